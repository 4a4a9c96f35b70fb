// The passwords the page seals for the frame: sealed here as the page seals
// them (ECDH P-256, SHA-256 of the shared secret, AES-256-GCM), opened by
// the frame once per key.
#include "frame/sealed_secrets.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <string_view>
#include <vector>

#include "core/args.h"
#include "core/base64.h"

namespace lark::frame {
namespace {

using core::Json;

// Builds a public-only P-256 key from an encoded point, and the caller frees it. EXPECT is used
// instead of ASSERT because the helper returns a value.
EVP_PKEY* point_key(const std::vector<std::uint8_t>& point) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EXPECT_GT(EVP_PKEY_fromdata_init(ctx), 0);
  EXPECT_GT(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params), 0);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// What the page sends for `text` under the frame's key `given` ({"id", "key"}).
Json seal(const Json& given, std::string_view text) {
  // new_key hands out the frame's public point as base64 under "key" and its identifier under
  // "id".
  const auto frame_point = core::base64_decode(given["key"].get<std::string>());
  EVP_PKEY* theirs = point_key(*frame_point);
  EVP_PKEY* mine = EVP_EC_gen("P-256");
  // An uncompressed P-256 point is 65 bytes: a prefix byte and two 32-byte coordinates.
  std::vector<std::uint8_t> my_point(65);
  std::size_t n = 0;
  EVP_PKEY_get_octet_string_param(mine, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, my_point.data(), my_point.size(), &n);
  std::uint8_t shared[32], key[SHA256_DIGEST_LENGTH];
  std::size_t shared_len = sizeof shared;
  EVP_PKEY_CTX* d = EVP_PKEY_CTX_new(mine, nullptr);
  EVP_PKEY_derive_init(d);
  EVP_PKEY_derive_set_peer(d, theirs);
  // The 32-byte ECDH secret is hashed with SHA-256 to give the AES-256 key on both sides.
  EVP_PKEY_derive(d, shared, &shared_len);
  EVP_PKEY_CTX_free(d);
  SHA256(shared, sizeof shared, key);
  // GCM ciphertext is as long as the text, and the 16-byte tag follows it in the same buffer.
  std::vector<std::uint8_t> iv(12), out(text.size() + 16);
  RAND_bytes(iv.data(), static_cast<int>(iv.size()));
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, iv.data());
  EVP_EncryptUpdate(c, out.data(), &len, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EVP_EncryptFinal_ex(c, out.data() + len, &tail);
  // The tag is stored right after the ciphertext, which is the layout open_body reads back.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + text.size());
  EVP_CIPHER_CTX_free(c);
  EVP_PKEY_free(mine);
  EVP_PKEY_free(theirs);
  Json sealed = Json::object();
  sealed["id"] = given["id"];
  sealed["key"] = core::base64_encode(my_point);
  sealed["iv"] = core::base64_encode(iv);
  sealed["sealed"] = core::base64_encode(out);
  return sealed;
}

// The field names open_body is allowed to open in one call.
constexpr std::string_view kPassword[] = {"password"};
constexpr std::string_view kChange[] = {"currentPassword", "newPassword"};

TEST(SealedSecrets, OpensEachKeyOnceAndLeavesPlainBodies) {
  SealedSecrets secrets;
  const Json key = secrets.new_key();
  Json body = Json::object();
  body["password"] = seal(key, "Quill-Marsh-Lantern-7294 ü");
  const std::string text = core::dump_compact(body);
  // open_body replaces each listed sealed field with its plaintext and returns compact JSON, and
  // the key is used up once it opens.
  EXPECT_EQ(secrets.open_body(text, kPassword), R"({"password":"Quill-Marsh-Lantern-7294 ü"})");
  // The key is gone: the same text (as the engine may still hold it) no longer opens.
  EXPECT_THROW(secrets.open_body(text, kPassword), core::ArgError);
  // Plain texts and other keys are left alone.
  EXPECT_EQ(secrets.open_body(R"({"password":"plain"})", kPassword), R"({"password":"plain"})");
  // A sealed object under a field that is not listed is returned untouched.
  const Json other = secrets.new_key();
  Json named = Json::object();
  named["note"] = seal(other, "not a secret key");
  EXPECT_EQ(secrets.open_body(core::dump_compact(named), kPassword), core::dump_compact(named));
}

TEST(SealedSecrets, BothPasswordsOfAChangeOpenWithOneKey) {
  SealedSecrets secrets;
  const Json key = secrets.new_key();
  Json body = Json::object();
  body["currentPassword"] = seal(key, "old one");
  body["newPassword"] = seal(key, "new one");
  EXPECT_EQ(secrets.open_body(core::dump_compact(body), kChange), R"({"currentPassword":"old one","newPassword":"new one"})");
}

TEST(SealedSecrets, RefusesWhatDoesNotOpen) {
  SealedSecrets secrets;
  const Json key = secrets.new_key();
  const Json good = seal(key, "secret words");
  // Copies the good sealed object, replaces one of its fields and wraps it under "password".
  const auto with = [](Json arg, const char* field, Json value) {
    arg[field] = std::move(value);
    Json body = Json::object();
    body["password"] = std::move(arg);
    return core::dump_compact(body);
  };
  std::string flipped = good["sealed"].get<std::string>();
  // Changing one base64 character of the ciphertext makes the GCM tag check fail.
  flipped[2] = flipped[2] == 'A' ? 'B' : 'A';
  const Json stranger = SealedSecrets().new_key();
  // Tampered ciphertext, an unknown id, a short iv, another frame's public key (which gives
  // another shared secret), a non-text sealed value and invalid base64 must each throw.
  for (const std::string& body : {with(good, "sealed", flipped), with(good, "id", 99), with(good, "iv", "AAAA"),
                                  with(good, "key", stranger["key"]), with(good, "sealed", 5), with(good, "iv", "not base64!")}) {
    EXPECT_THROW(secrets.open_body(body, kPassword), core::ArgError) << body;
  }
  // None of the refusals used the key up.
  Json body = Json::object();
  // The untouched sealed value still opens, so a failed open does not consume the key.
  body["password"] = good;
  EXPECT_EQ(secrets.open_body(core::dump_compact(body), kPassword), R"({"password":"secret words"})");
}

// After kKeysHeld newer keys the oldest one is dropped, so at most kKeysHeld keys can open at
// once.
TEST(SealedSecrets, HoldsOnlyTheNewestKeys) {
  SealedSecrets secrets;
  const Json oldest = secrets.new_key();
  for (std::size_t i = 0; i < SealedSecrets::kKeysHeld; ++i) secrets.new_key();
  Json body = Json::object();
  body["password"] = seal(oldest, "too late");
  EXPECT_THROW(secrets.open_body(core::dump_compact(body), kPassword), core::ArgError);
}

}  // namespace
}  // namespace lark::frame
