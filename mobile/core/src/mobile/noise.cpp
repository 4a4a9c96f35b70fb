// Noise XX over OpenSSL: see noise.h.
#include "mobile/noise.h"

#include <cstring>
#include <limits>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace lark::mobile {

// A source of any length other than NOISE_KEY_LEN throws before anything is copied, so a SecretKey
// built from a span always holds a full key.
SecretKey::SecretKey(std::span<const std::uint8_t> src) {
  if (src.size() != NOISE_KEY_LEN) throw NoiseError("bad key length");
  std::memcpy(bytes_.data(), src.data(), NOISE_KEY_LEN);
}

// OPENSSL_cleanse wipes the bytes in a way the compiler may not drop as a dead store, which it
// could do with a plain memset before destruction.
SecretKey::~SecretKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

namespace {

// These deleters let the unique_ptr aliases below free OpenSSL objects on every path, including
// when a NoiseError is thrown halfway through a function.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The block length of BLAKE2s; HMAC pads or hashes its key to exactly this many bytes.
constexpr std::size_t BLAKE2S_BLOCK_LEN = 64;

// A null digest from the linked OpenSSL becomes a NoiseError here, so every hash below fails
// loudly instead of passing null on.
const EVP_MD* blake2s() {
  const EVP_MD* md = EVP_blake2s256();
  if (md == nullptr) throw NoiseError("BLAKE2s is not available");
  return md;
}

using Hash = std::array<std::uint8_t, NOISE_HASH_LEN>;

// BLAKE2s over the concatenation of the parts.
Hash blake2s_hash(std::initializer_list<std::span<const std::uint8_t>> parts) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), blake2s(), nullptr) != 1) throw NoiseError("hash failed");
  // Empty parts are skipped rather than sent to EVP_DigestUpdate; hashing {h, empty} gives the
  // same digest as hashing h alone.
  for (auto p : parts) {
    if (!p.empty() && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) throw NoiseError("hash failed");
  }
  Hash out{};
  unsigned int len = 0;
  // A digest of any length other than NOISE_HASH_LEN is refused rather than half-filling `out`.
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) throw NoiseError("hash failed");
  return out;
}

// HMAC-BLAKE2s, written out over the hash so it depends on nothing but the digest.
SecretKey hmac(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> data) {
  // The key is normalised to one block. A key longer than 64 bytes is replaced by its hash, and a
  // shorter one is zero-padded. For example, a 32-byte chaining key fills k[0..31] and leaves
  // k[32..63] zero.
  std::array<std::uint8_t, BLAKE2S_BLOCK_LEN> k{};
  if (key.size() > BLAKE2S_BLOCK_LEN) {
    Hash hk = blake2s_hash({key});
    std::memcpy(k.data(), hk.data(), hk.size());
    OPENSSL_cleanse(hk.data(), hk.size());
  } else if (!key.empty()) {
    std::memcpy(k.data(), key.data(), key.size());
  }
  // The block key is XORed with HMAC's inner and outer pad bytes. The result is H(opad || H(ipad
  // || data)), computed in two hashes.
  std::array<std::uint8_t, BLAKE2S_BLOCK_LEN> ipad{}, opad{};
  for (std::size_t i = 0; i < BLAKE2S_BLOCK_LEN; ++i) {
    ipad[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
    opad[i] = static_cast<std::uint8_t>(k[i] ^ 0x5c);
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), blake2s(), nullptr) != 1) throw NoiseError("hash failed");
  EVP_DigestUpdate(ctx.get(), ipad.data(), ipad.size());
  for (auto p : data) {
    if (!p.empty()) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
  }
  Hash inner{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), inner.data(), &len) != 1) throw NoiseError("hash failed");
  // The outer digest becomes the SecretKey. The constructor throws unless the digest length equals
  // NOISE_KEY_LEN.
  Hash outer = blake2s_hash({opad, inner});
  SecretKey result(outer);
  // The result has already been copied into `result`, so every intermediate holding key-derived
  // bytes can be wiped.
  OPENSSL_cleanse(k.data(), k.size());
  OPENSSL_cleanse(ipad.data(), ipad.size());
  OPENSSL_cleanse(opad.data(), opad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  OPENSSL_cleanse(outer.data(), outer.size());
  return result;
}

// HKDF(chaining_key, input_key_material, 2) of the framework.
std::pair<SecretKey, SecretKey> hkdf2(std::span<const std::uint8_t> ck, std::span<const std::uint8_t> ikm) {
  // temp = HMAC(ck, ikm), output1 = HMAC(temp, 0x01) and output2 = HMAC(temp, output1 || 0x02).
  // mix_key takes output1 as the new chaining key and output2 as a cipher key. For an empty ikm,
  // as into_transport passes, the data loop in hmac adds nothing.
  SecretKey temp = hmac(ck, {ikm});
  const std::uint8_t one = 0x01, two = 0x02;
  SecretKey o1 = hmac(temp.span(), {std::span<const std::uint8_t>(&one, 1)});
  SecretKey o2 = hmac(temp.span(), {o1.span(), std::span<const std::uint8_t>(&two, 1)});
  return {o1, o2};
}

// The raw scalar is wrapped as an X25519 key; a failure in OpenSSL is reported as a bad private
// key.
Pkey private_pkey(const SecretKey& k) {
  Pkey p(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), NOISE_KEY_LEN));
  if (!p) throw NoiseError("bad private key");
  return p;
}

// Reads back the public key OpenSSL computed from the private scalar; any other length is refused.
PublicKey public_of(EVP_PKEY* p) {
  PublicKey pub{};
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(p, pub.data(), &len) != 1 || len != pub.size()) throw NoiseError("bad key");
  return pub;
}

// ORs every byte instead of returning at the first nonzero one, so the time taken does not depend
// on where a nonzero byte sits.
bool all_zero(std::span<const std::uint8_t> b) {
  std::uint8_t acc = 0;
  for (auto x : b) acc |= x;
  return acc == 0;
}

}  // namespace

// RAND_priv_bytes draws from OpenSSL's generator for private values. A failure throws instead of
// returning a key built from unfilled bytes.
Keypair Keypair::generate() {
  SecretKey priv;
  if (RAND_priv_bytes(priv.data(), static_cast<int>(NOISE_KEY_LEN)) != 1) throw NoiseError("no secure random source");
  return from_private(priv.span());
}

// The public half is computed from the private key, so the pair always matches. A wrong length
// throws in SecretKey's constructor.
Keypair Keypair::from_private(std::span<const std::uint8_t> private_key) {
  Keypair kp;
  kp.private_key = SecretKey(private_key);
  Pkey p = private_pkey(kp.private_key);
  kp.public_key = public_of(p.get());
  return kp;
}

// The length is checked first because EVP_PKEY_new_raw_public_key is given public_key.size()
// directly.
SecretKey x25519(const SecretKey& private_key, std::span<const std::uint8_t> public_key) {
  if (public_key.size() != NOISE_KEY_LEN) throw NoiseError("bad public key length");
  Pkey mine = private_pkey(private_key);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), public_key.size()));
  if (!peer) throw NoiseError("bad public key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    throw NoiseError("key agreement failed");
  }
  SecretKey out;
  std::size_t len = NOISE_KEY_LEN;
  // OpenSSL itself refuses an all-zero result; the check below keeps that promise
  // independent of the library version.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != NOISE_KEY_LEN || all_zero(out.span())) {
    // Every derive failure, a short result and an all-zero secret all end here with the same
    // message.
    throw NoiseError("low-order public key");
  }
  return out;
}

namespace {

// The nonce is four zero bytes followed by the 64-bit counter, little-endian. For example, n = 1
// gives 00 00 00 00 01 00 00 00 00 00 00 00.
void chacha_nonce(std::uint64_t n, std::uint8_t out[12]) {
  std::memset(out, 0, 4);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// One-shot AEAD on a fresh context, used by the handshake, where h is the associated data. It
// returns the ciphertext followed by the tag.
Bytes aead_encrypt(const SecretKey& k, std::uint64_t n, std::span<const std::uint8_t> ad,
                   std::span<const std::uint8_t> pt) {
  std::uint8_t nonce[12];
  chacha_nonce(n, nonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, k.data(), nonce) != 1) {
    throw NoiseError("cipher setup failed");
  }
  int len = 0;
  // OpenSSL takes associated data through an update call with a null output buffer; empty data is
  // skipped.
  if (!ad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
    throw NoiseError("cipher failed");
  }
  Bytes out(pt.size() + NOISE_TAG_LEN);
  int written = 0;
  if (!pt.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, pt.data(), static_cast<int>(pt.size())) != 1) {
      throw NoiseError("cipher failed");
    }
    written = len;
  }
  // ChaCha20-Poly1305 is a stream cipher, so `written` must equal pt.size(), and the tag is
  // written right after the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) throw NoiseError("cipher failed");
  written += len;
  if (static_cast<std::size_t>(written) != pt.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(NOISE_TAG_LEN), out.data() + written) != 1) {
    throw NoiseError("cipher failed");
  }
  return out;
}

// Verification failures return nullopt instead of throwing, so the caller picks the error. A text
// shorter than a tag cannot verify.
std::optional<Bytes> aead_decrypt(const SecretKey& k, std::uint64_t n, std::span<const std::uint8_t> ad,
                                  std::span<const std::uint8_t> ct) {
  if (ct.size() < NOISE_TAG_LEN) return std::nullopt;
  std::uint8_t nonce[12];
  chacha_nonce(n, nonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, k.data(), nonce) != 1) {
    throw NoiseError("cipher setup failed");
  }
  int len = 0;
  if (!ad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
    return std::nullopt;
  }
  // The last NOISE_TAG_LEN bytes are the tag. With a 16-byte tag, for example, a 48-byte text has
  // a 32-byte body.
  const std::size_t body = ct.size() - NOISE_TAG_LEN;
  Bytes out(body);
  int written = 0;
  if (body > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ct.data(), static_cast<int>(body)) != 1) return std::nullopt;
    written = len;
  }
  std::array<std::uint8_t, NOISE_TAG_LEN> tag{};
  std::memcpy(tag.data(), ct.data() + body, NOISE_TAG_LEN);
  // The tag must be set before DecryptFinal_ex, which is where it is checked. On a mismatch the
  // already decrypted body is wiped, so unverified plaintext never reaches the caller.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(NOISE_TAG_LEN), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// Transport messages in place (no associated data), on a context keyed
// once: `buf` holds the plaintext of `len` bytes and room for the tag after it.
void aead_seal_in_place(EVP_CIPHER_CTX* ctx, std::uint64_t n, std::span<std::uint8_t> buf, std::size_t len) {
  // The context is already keyed by keyed_ctx. Passing a null cipher and key re-initialises it
  // with only the new nonce, so the key is not set up again for each message.
  std::uint8_t nonce[12];
  chacha_nonce(n, nonce);
  int out = 0;
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
      (len > 0 && EVP_EncryptUpdate(ctx, buf.data(), &out, buf.data(), static_cast<int>(len)) != 1) ||
      EVP_EncryptFinal_ex(ctx, buf.data() + len, &out) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(NOISE_TAG_LEN), buf.data() + len) != 1) {
    throw NoiseError("cipher failed");
  }
}

// Opens `msg` (ciphertext and tag) in place; false (the bytes wiped) when it
// does not verify.
bool aead_open_in_place(EVP_CIPHER_CTX* ctx, std::uint64_t n, std::span<std::uint8_t> msg) {
  // A message shorter than a tag fails here without touching the context; decrypt_in_place reports
  // it as "decrypt failed".
  if (msg.size() < NOISE_TAG_LEN) return false;
  std::uint8_t nonce[12];
  chacha_nonce(n, nonce);
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) throw NoiseError("cipher setup failed");
  const std::size_t body = msg.size() - NOISE_TAG_LEN;
  std::array<std::uint8_t, NOISE_TAG_LEN> tag{};
  std::memcpy(tag.data(), msg.data() + body, NOISE_TAG_LEN);
  int len = 0;
  if ((body > 0 && EVP_DecryptUpdate(ctx, msg.data(), &len, msg.data(), static_cast<int>(body)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(NOISE_TAG_LEN), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx, msg.data() + body, &len) != 1) {
    OPENSSL_cleanse(msg.data(), msg.size());
    return false;
  }
  return true;
}

}  // namespace

// CipherState owns ctx_ as a raw pointer and frees it here.
CipherState::~CipherState() { EVP_CIPHER_CTX_free(ctx_); }

// The copy takes the key and counter but not the OpenSSL context. It drops its own context, and
// keyed_ctx builds a new one from the copied key on first use, so two states never share one
// context.
CipherState& CipherState::operator=(const CipherState& o) {
  if (this != &o) {
    EVP_CIPHER_CTX_free(std::exchange(ctx_, nullptr));
    key_ = o.key_;
    n_ = o.n_;
  }
  return *this;
}

// The source's ctx_ is set to null, so only one object ever frees the context.
CipherState::CipherState(CipherState&& o) noexcept
    : key_(std::move(o.key_)), n_(o.n_), ctx_(std::exchange(o.ctx_, nullptr)), ctx_seals_(o.ctx_seals_) {}

CipherState& CipherState::operator=(CipherState&& o) noexcept {
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctx_);
    key_ = std::move(o.key_);
    n_ = o.n_;
    ctx_ = std::exchange(o.ctx_, nullptr);
    ctx_seals_ = o.ctx_seals_;
  }
  return *this;
}

// One context is kept, keyed for either sealing or opening. A state used in only one direction
// keys it once, while changing direction frees it and builds another.
EVP_CIPHER_CTX* CipherState::keyed_ctx(bool seal) {
  if (ctx_ && ctx_seals_ == seal) return ctx_;
  EVP_CIPHER_CTX_free(std::exchange(ctx_, nullptr));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // key_ is dereferenced only after the encrypt_in_place and decrypt_in_place callers have
  // returned early when there is no key.
  const int ok = !ctx ? 0
                 : seal ? EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_->data(), nullptr)
                        : EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_->data(), nullptr);
  if (ok != 1) throw NoiseError("cipher setup failed");
  ctx_ = ctx.release();
  ctx_seals_ = seal;
  return ctx_;
}

// Without a key, the bytes pass through unchanged and the counter does not move. Otherwise the
// sealed length is returned; for example, len = 100 gives 100 + NOISE_TAG_LEN.
std::size_t CipherState::encrypt_in_place(std::span<std::uint8_t> buf, std::size_t len) {
  if (!key_) return len;
  // The maximum counter value is never used as a nonce. Encryption stops there instead of wrapping
  // around and reusing a nonce.
  if (n_ == std::numeric_limits<std::uint64_t>::max()) throw NoiseError("nonce exhausted");
  if (len + NOISE_TAG_LEN > NOISE_MAX_MESSAGE) throw NoiseError("message longer than 65535 bytes");
  if (buf.size() < len + NOISE_TAG_LEN) throw NoiseError("no room for the tag");
  aead_seal_in_place(keyed_ctx(true), n_, buf, len);
  // The counter advances only after a successful seal; a throw leaves n_ as it was.
  ++n_;
  return len + NOISE_TAG_LEN;
}

// The plaintext is left at the front of `message` and its length is returned. On failure the bytes
// are wiped and n_ is unchanged.
std::size_t CipherState::decrypt_in_place(std::span<std::uint8_t> message) {
  if (!key_) return message.size();
  if (n_ == std::numeric_limits<std::uint64_t>::max()) throw NoiseError("nonce exhausted");
  if (message.size() > NOISE_MAX_MESSAGE || !aead_open_in_place(keyed_ctx(false), n_, message)) {
    throw NoiseError("decrypt failed");
  }
  ++n_;
  return message.size() - NOISE_TAG_LEN;
}

// Follows the same key, counter and size rules as encrypt_in_place, but allocates and
// authenticates `ad`; the handshake uses this path.
Bytes CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext) {
  if (!key_) return Bytes(plaintext.begin(), plaintext.end());
  if (n_ == std::numeric_limits<std::uint64_t>::max()) throw NoiseError("nonce exhausted");
  if (plaintext.size() + NOISE_TAG_LEN > NOISE_MAX_MESSAGE) throw NoiseError("message longer than 65535 bytes");
  Bytes out = aead_encrypt(*key_, n_, ad, plaintext);
  ++n_;
  return out;
}

Bytes CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext) {
  if (!key_) return Bytes(ciphertext.begin(), ciphertext.end());
  if (n_ == std::numeric_limits<std::uint64_t>::max()) throw NoiseError("nonce exhausted");
  // An oversized text gets the same error as a bad tag.
  if (ciphertext.size() > NOISE_MAX_MESSAGE) throw NoiseError("decrypt failed");
  auto out = aead_decrypt(*key_, n_, ad, ciphertext);
  if (!out) throw NoiseError("decrypt failed");
  ++n_;
  return std::move(*out);
}

// ---------------------------------------------------------------------------
// Handshake

struct HandshakeState::Impl {
  // `s` is the local static keypair; `e` is the ephemeral made by write_e, and fixed_e replaces a
  // freshly generated one when given. rs and re are the peer's keys, filled in by read_s and
  // read_e.
  Role role;
  Keypair s;
  std::optional<Keypair> e;
  std::optional<Keypair> fixed_e;
  std::optional<PublicKey> rs;
  std::optional<PublicKey> re;
  // SymmetricState
  SecretKey ck;
  // h starts from the protocol name and is mixed with the prologue, each public key and each
  // handshake ciphertext; ck is the chaining key that every DH result passes through.
  Hash h{};
  // Replaced on each mix_key. Before the first mix_key it has no key, so message 0's payload
  // travels in clear.
  CipherState cipher;
  int step = 0;  // messages done: 0, 1, 2, 3
  // Set by any throw in write_message or read_message, and by into_transport. check_usable then
  // refuses every further step.
  bool failed = false;

  void mix_hash(std::span<const std::uint8_t> data) { h = blake2s_hash({h, data}); }
  // Each DH result yields a new chaining key and a fresh CipherState whose counter starts at zero.
  void mix_key(const SecretKey& ikm) {
    auto [new_ck, temp_k] = hkdf2(ck.span(), ikm.span());
    ck = new_ck;
    cipher = CipherState(temp_k);
  }
  // The ciphertext is hashed, not the plaintext. Without a key the two are the same bytes.
  Bytes encrypt_and_hash(std::span<const std::uint8_t> pt) {
    Bytes c = cipher.encrypt_with_ad(h, pt);
    mix_hash(c);
    return c;
  }
  // The decrypt uses h from before the ciphertext is mixed in, matching the writer, which hashed
  // its output after encrypting.
  Bytes decrypt_and_hash(std::span<const std::uint8_t> c) {
    Bytes p = cipher.decrypt_with_ad(h, c);
    mix_hash(c);
    return p;
  }
  bool my_turn() const {
    // Initiator writes messages 0 and 2, the responder message 1.
    return (role == Role::Initiator) == (step % 2 == 0);
  }
  // Checks run in this order: failure, then finished, then whose turn it is; each reports its own
  // text.
  void check_usable(bool writing) const {
    if (failed) throw NoiseError("handshake state is unusable after a failure");
    if (step >= 3) throw NoiseError("handshake already finished");
    if (my_turn() != writing) throw NoiseError(writing ? "not our turn to write" : "not our turn to read");
  }
  // DH tokens: "ee", "es", "se" from this side's view.
  void dh_ee() { mix_key(x25519(e->private_key, *re)); }
  // The initiator combines its ephemeral key with the responder's static key, and the responder
  // its static key with the initiator's ephemeral key; both compute the same secret.
  void dh_es() {
    if (role == Role::Initiator) mix_key(x25519(e->private_key, *rs));
    else mix_key(x25519(s.private_key, *re));
  }
  void dh_se() {
    if (role == Role::Initiator) mix_key(x25519(s.private_key, *re));
    else mix_key(x25519(e->private_key, *rs));
  }
  // With fixed_e, every call uses a copy of the same keypair. The public key is sent in clear and
  // hashed.
  void write_e(Bytes& out) {
    e = fixed_e ? Keypair(*fixed_e) : Keypair::generate();
    out.insert(out.end(), e->public_key.begin(), e->public_key.end());
    mix_hash(e->public_key);
  }
  // Consumes the first NOISE_KEY_LEN bytes by advancing `in` for the tokens that follow.
  void read_e(std::span<const std::uint8_t>& in) {
    if (in.size() < NOISE_KEY_LEN) throw NoiseError("handshake message too short");
    PublicKey k{};
    std::memcpy(k.data(), in.data(), k.size());
    in = in.subspan(NOISE_KEY_LEN);
    re = k;
    mix_hash(k);
  }
  void write_s(Bytes& out) {
    Bytes c = encrypt_and_hash(s.public_key);
    out.insert(out.end(), c.begin(), c.end());
  }
  // The static key is followed by a tag when a key is present. At steps 1 and 2, mix_key has
  // already run, so NOISE_KEY_LEN + NOISE_TAG_LEN bytes are read.
  void read_s(std::span<const std::uint8_t>& in) {
    const std::size_t len = NOISE_KEY_LEN + (cipher.has_key() ? NOISE_TAG_LEN : 0);
    if (in.size() < len) throw NoiseError("handshake message too short");
    Bytes k = decrypt_and_hash(in.first(len));
    in = in.subspan(len);
    PublicKey pk{};
    std::memcpy(pk.data(), k.data(), pk.size());
    rs = pk;
  }
};

// h starts as the protocol name, zero-padded when it fits in NOISE_HASH_LEN and otherwise hashed,
// and ck starts equal to it. Different prologues give different h values, so message 1's encrypted
// static key then fails to verify.
HandshakeState::HandshakeState(Role role, Keypair local_static, std::span<const std::uint8_t> prologue,
                               std::optional<Keypair> fixed_ephemeral)
    : impl_(std::make_unique<Impl>()) {
  impl_->role = role;
  impl_->s = std::move(local_static);
  impl_->fixed_e = std::move(fixed_ephemeral);
  const auto* name = reinterpret_cast<const std::uint8_t*>(NOISE_PROTOCOL_NAME.data());
  if (NOISE_PROTOCOL_NAME.size() <= NOISE_HASH_LEN) {
    impl_->h.fill(0);
    std::memcpy(impl_->h.data(), name, NOISE_PROTOCOL_NAME.size());
  } else {
    impl_->h = blake2s_hash({std::span<const std::uint8_t>(name, NOISE_PROTOCOL_NAME.size())});
  }
  impl_->ck = SecretKey(impl_->h);
  impl_->mix_hash(prologue);
}

HandshakeState::~HandshakeState() = default;
HandshakeState::HandshakeState(HandshakeState&&) noexcept = default;
HandshakeState& HandshakeState::operator=(HandshakeState&&) noexcept = default;

// Returns false once all three messages are done.
bool HandshakeState::is_my_turn() const { return impl_->step < 3 && impl_->my_turn(); }
// into_transport sets failed, so this also returns false after the keys have been split.
bool HandshakeState::is_finished() const { return impl_->step >= 3 && !impl_->failed; }

// Tokens are written first and the payload last. step advances only on success, and any throw
// marks the state unusable.
Bytes HandshakeState::write_message(std::span<const std::uint8_t> payload) {
  Impl& st = *impl_;
  st.check_usable(true);
  try {
    Bytes out;
    switch (st.step) {
      case 0:  // -> e
        st.write_e(out);
        break;
      case 1:  // <- e, ee, s, es
        st.write_e(out);
        st.dh_ee();
        st.write_s(out);
        st.dh_es();
        break;
      case 2:  // -> s, se
        st.write_s(out);
        st.dh_se();
        break;
    }
    Bytes c = st.encrypt_and_hash(payload);
    out.insert(out.end(), c.begin(), c.end());
    // An oversized result is refused only after h has been mixed, so the catch below marks the
    // state failed.
    if (out.size() > NOISE_MAX_MESSAGE) throw NoiseError("message longer than 65535 bytes");
    ++st.step;
    return out;
  } catch (...) {
    st.failed = true;
    throw;
  }
}

// The size is checked before any token is read. Whatever the tokens leave is taken as the payload.
Bytes HandshakeState::read_message(std::span<const std::uint8_t> message) {
  Impl& st = *impl_;
  st.check_usable(false);
  try {
    if (message.size() > NOISE_MAX_MESSAGE) throw NoiseError("message longer than 65535 bytes");
    std::span<const std::uint8_t> in = message;
    switch (st.step) {
      case 0:
        st.read_e(in);
        break;
      case 1:
        st.read_e(in);
        st.dh_ee();
        st.read_s(in);
        st.dh_es();
        break;
      case 2:
        st.read_s(in);
        st.dh_se();
        break;
    }
    // At step 0 there is no key yet, so the remaining bytes are returned as they arrived.
    Bytes payload = st.decrypt_and_hash(in);
    ++st.step;
    return payload;
  } catch (...) {
    st.failed = true;
    throw;
  }
}

// Empty until read_s has run: at step 1 for the initiator and at step 2 for the responder.
const std::optional<PublicKey>& HandshakeState::remote_static() const { return impl_->rs; }

// Returns a copy of the current h; once finished, it covers the whole transcript.
HandshakeHash HandshakeState::handshake_hash() const { return impl_->h; }

// With empty input, the HKDF yields k1, which the initiator sends with, and k2, which the
// responder sends with. Both counters start at zero.
TransportState HandshakeState::into_transport() {
  if (!is_finished()) throw NoiseError("handshake not finished");
  auto [k1, k2] = hkdf2(impl_->ck.span(), {});
  TransportState t;
  if (impl_->role == Role::Initiator) {
    t.send = CipherState(k1);
    t.recv = CipherState(k2);
  } else {
    t.send = CipherState(k2);
    t.recv = CipherState(k1);
  }
  // Marking the state failed makes later writes, reads and into_transport calls throw, so the keys
  // are split only once.
  impl_->failed = true;  // the handshake state is spent
  return t;
}

}  // namespace lark::mobile
