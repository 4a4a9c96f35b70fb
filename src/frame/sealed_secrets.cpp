// Opening the passwords the page sealed (see sealed_secrets.h).
#include "frame/sealed_secrets.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

#include "core/args.h"
#include "core/base64.h"
#include "core/secure_bytes.h"

namespace lark::frame {

// Owns the private key. Erasing an entry from keys_ frees it through this destructor.
struct SealedSecrets::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// The uncompressed encoding: one prefix byte, then the 32-byte x and y coordinates.
constexpr std::size_t kPointBytes = 65;  // an uncompressed P-256 point
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

[[noreturn]] void refuse(std::string_view key) {
  // Every failure gives the same message, naming only the argument, so the reply never says which
  // step failed.
  throw core::ArgError("invalid args `" + std::string(key) + "` for command: the sealed text cannot be opened");
}

// The page's public key as OpenSSL holds it; null when it is no P-256 point.
EVP_PKEY* peer_key(const std::vector<std::uint8_t>& point) {
  // Any other length, such as a compressed 33-byte point, is refused before OpenSSL sees it.
  if (point.size() != kPointBytes) return nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* peer = nullptr;
  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  // Null when the context cannot be made or the bytes do not form a public key. A non-null result
  // belongs to the caller, who must free it.
  if (!ctx || EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &peer, EVP_PKEY_PUBLIC_KEY, params) <= 0) peer = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return peer;
}

// The AES key both sides derive: SHA-256 of the ECDH shared secret (the x
// coordinate, 32 bytes). Empty on failure.
core::SecureBytes agreed_key(EVP_PKEY* mine, EVP_PKEY* theirs) {
  // key stays empty unless every step succeeds, and open_text then refuses it through its size
  // check of 32.
  core::SecureBytes shared(32), key;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  std::size_t n = shared.size();
  if (ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, theirs) > 0 &&
      EVP_PKEY_derive(ctx, shared.data(), &n) > 0 && n == shared.size()) {
    key = core::SecureBytes(SHA256_DIGEST_LENGTH);
    SHA256(shared.data(), shared.size(), key.data());
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// AES-256-GCM: the text `sealed` (ciphertext then tag) opens into `out`, whose
// capacity is reserved first so it never moves. False when it does not open.
bool open_text(const core::SecureBytes& key, const std::vector<std::uint8_t>& nonce, const std::vector<std::uint8_t>& sealed,
               std::string& out) {
  if (key.size() != 32 || nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return false;
  // The last 16 bytes are the tag. A 40-byte sealed text gives 24 bytes of plain text and a tag
  // starting at offset 24.
  const std::size_t n = sealed.size() - kTagBytes;
  // The extra byte leaves room for the terminator, so resize never reallocates and no copy of the
  // plain text is left behind.
  out.reserve(n + 1);
  out.resize(n);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  // The && chain stops at the first failing step. EVP_DecryptFinal_ex is where the GCM tag is
  // checked, so a changed ciphertext, nonce or key fails there.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) > 0 &&
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) > 0 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, sealed.data(), static_cast<int>(n)) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<std::uint8_t*>(sealed.data() + n)) > 0 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) > 0;
  EVP_CIPHER_CTX_free(ctx);
  // On failure, any plain text already written into out is wiped.
  if (!ok) core::cleanse_string(out);
  return ok;
}

}  // namespace

SealedSecrets::SealedSecrets() = default;
SealedSecrets::~SealedSecrets() = default;

core::Json SealedSecrets::new_key() {
  auto key = std::make_unique<Key>();
  // Each call makes a fresh P-256 key pair, and only the private key is kept.
  key->pkey = EVP_EC_gen("P-256");
  std::array<std::uint8_t, kPointBytes> point{};
  std::size_t n = 0;
  if (!key->pkey ||
      EVP_PKEY_get_octet_string_param(key->pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &n) <= 0 ||
      n != point.size())
    throw core::ArgError("a key for sealing could not be made");
  const std::int64_t id = next_id_++;
  keys_.emplace(id, std::move(key));
  while (keys_.size() > kKeysHeld) keys_.erase(keys_.begin());
  core::Json out = core::Json::object();
  out["id"] = id;
  // The page receives the id and the base64 of the 65-byte public point. It echoes the id back in
  // each sealed argument.
  out["key"] = core::base64_encode(point);
  return out;
}

std::string SealedSecrets::open_body(std::string body, std::span<const std::string_view> keys) {
  // A cheap text test skips parsing bodies that cannot hold a sealed argument. Bodies that are not
  // JSON objects are also returned unchanged.
  if (body.find("\"sealed\"") == std::string::npos) return body;
  core::Json root = core::Json::parse(body, nullptr, false);
  if (!root.is_object()) return body;
  std::vector<std::int64_t> used;
  // Only the argument names in keys are opened. A listed name that is missing or is not an object
  // is left as it is.
  for (std::string_view name : keys) {
    const auto it = root.find(std::string(name));
    if (it == root.end() || !it->is_object()) continue;
    const core::Json& arg = *it;
    const auto text = [&](const char* field) -> std::vector<std::uint8_t> {
      const auto f = arg.find(field);
      if (f == arg.end() || !f->is_string()) refuse(name);
      auto bytes = core::base64_decode(f->get_ref<const std::string&>());
      if (!bytes) refuse(name);
      return std::move(*bytes);
    };
    const auto id = arg.find("id");
    // The id must be an integer naming a held key. One already used or trimmed away is refused.
    if (id == arg.end() || !id->is_number_integer()) refuse(name);
    const auto held = keys_.find(id->get<std::int64_t>());
    if (held == keys_.end()) refuse(name);
    EVP_PKEY* theirs = peer_key(text("key"));
    if (!theirs) refuse(name);
    const core::SecureBytes aes = agreed_key(held->second->pkey, theirs);
    EVP_PKEY_free(theirs);
    std::string plain;
    if (!open_text(aes, text("iv"), text("sealed"), plain)) refuse(name);
    // Keys are erased only after the loop, so two arguments sealed with the same key both open in
    // the same call.
    used.push_back(held->first);
    *it = std::move(plain);  // moved: the characters stay where they were opened
  }
  // Each key opens one call: what the engine keeps of this one stays sealed.
  for (std::int64_t id : used) keys_.erase(id);
  // Serialized again in compact form, with each opened argument now a plain string in place of its
  // sealed object.
  return core::dump_compact(root);
}

}  // namespace lark::frame
