// Noise_XX_25519_ChaChaPoly_BLAKE2s on OpenSSL 3 primitives.
//
// The handshake and transport states of the Noise protocol framework (revision
// 34) for the one pattern phone sync speaks:
//   -> e
//   <- e, ee, s, es
//   -> s, se
// with X25519 for Diffie-Hellman, ChaCha20-Poly1305 as the cipher and BLAKE2s as
// the hash (HMAC and HKDF as the framework defines them). Both roles are built:
// the desktop answers as the responder, the phone calls as the initiator.
//
// Every failure throws NoiseError with a short text of its own ("decrypt
// failed", "low-order public key", …); callers map it to their context word.
// A Diffie-Hellman result of all zeros (a peer that sent a low-order or zero
// public key) is refused.
//
// Not thread-safe: one state belongs to one connection and one thread at a time.
// Secret keys are overwritten with zeros when their owner goes away.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace lark::mobile {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view NOISE_PROTOCOL_NAME = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::size_t NOISE_KEY_LEN = 32;
inline constexpr std::size_t NOISE_HASH_LEN = 32;
inline constexpr std::size_t NOISE_TAG_LEN = 16;
// The longest Noise message, handshake or transport.
inline constexpr std::size_t NOISE_MAX_MESSAGE = 65535;

struct NoiseError : std::runtime_error {
  explicit NoiseError(const std::string& text) : std::runtime_error(text) {}
};

// 32 secret bytes that overwrite themselves with zeros on destruction.
class SecretKey {
 public:
  SecretKey() { bytes_.fill(0); }
  explicit SecretKey(std::span<const std::uint8_t> src);
  ~SecretKey();
  SecretKey(const SecretKey& o) : bytes_(o.bytes_) {}
  SecretKey& operator=(const SecretKey& o) {
    bytes_ = o.bytes_;
    return *this;
  }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  std::span<const std::uint8_t, NOISE_KEY_LEN> span() const { return bytes_; }

 private:
  std::array<std::uint8_t, NOISE_KEY_LEN> bytes_;
};

using PublicKey = std::array<std::uint8_t, NOISE_KEY_LEN>;
using HandshakeHash = std::array<std::uint8_t, NOISE_HASH_LEN>;

// An X25519 key pair.
struct Keypair {
  SecretKey private_key;
  PublicKey public_key{};

  // A new key pair from the operating system's secure random source.
  static Keypair generate();
  // The key pair of a known private key (test vectors, stored identities).
  static Keypair from_private(std::span<const std::uint8_t> private_key);
};

// X25519(private, public). Throws NoiseError("low-order public key") when the
// result is all zeros, as it is for the zero key and the other small-order points.
SecretKey x25519(const SecretKey& private_key, std::span<const std::uint8_t> public_key);

// One direction of a transport: a ChaCha20-Poly1305 key and its message counter.
class CipherState {
 public:
  CipherState() = default;
  explicit CipherState(const SecretKey& k) : key_(k) {}
  ~CipherState();
  // A copy has the key and the counter; its cipher context is its own.
  CipherState(const CipherState& o) : key_(o.key_), n_(o.n_) {}
  CipherState& operator=(const CipherState& o);
  CipherState(CipherState&& o) noexcept;
  CipherState& operator=(CipherState&& o) noexcept;

  bool has_key() const { return key_.has_value(); }
  std::uint64_t nonce() const { return n_; }

  // Plaintext + 16-byte tag (the plaintext unchanged while no key is set). The
  // counter advances only on success; the last counter value is reserved, so a
  // state that reached it refuses ("nonce exhausted").
  Bytes encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext);
  // Throws NoiseError("decrypt failed") for a short text or a tag that does not verify;
  // the counter then stays where it was.
  Bytes decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext);

  // The same without associated data, in place: encrypt_in_place seals the
  // first `len` bytes of `buf`, puts the tag after them (`buf` has room for
  // it) and gives the sealed length; decrypt_in_place opens a message
  // (ciphertext and tag) and gives the plaintext's length, its bytes at the
  // start of `message` (wiped when the tag fails). Without a key the bytes
  // stay as they are.
  std::size_t encrypt_in_place(std::span<std::uint8_t> buf, std::size_t len);
  std::size_t decrypt_in_place(std::span<std::uint8_t> message);

  // For tests: start the counter elsewhere.
  void set_nonce_for_testing(std::uint64_t n) { n_ = n; }

 private:
  std::optional<SecretKey> key_;
  std::uint64_t n_ = 0;
  // The keyed cipher context of the in-place operations, made at first use
  // and reused with a new nonce for each message (one direction uses one of
  // the two operations only).
  EVP_CIPHER_CTX* ctx_ = nullptr;
  bool ctx_seals_ = false;
  EVP_CIPHER_CTX* keyed_ctx(bool seal);
};

// The two cipher states after the handshake, named from this side's view.
struct TransportState {
  CipherState send;
  CipherState recv;

  // One transport message: ciphertext followed by the tag.
  Bytes encrypt(std::span<const std::uint8_t> plaintext) { return send.encrypt_with_ad({}, plaintext); }
  Bytes decrypt(std::span<const std::uint8_t> message) { return recv.decrypt_with_ad({}, message); }
};

enum class Role { Initiator, Responder };

// The XX handshake from one side.
class HandshakeState {
 public:
  // `fixed_ephemeral` replaces the random ephemeral key; only test vectors use it.
  HandshakeState(Role role, Keypair local_static, std::span<const std::uint8_t> prologue,
                 std::optional<Keypair> fixed_ephemeral = std::nullopt);
  ~HandshakeState();
  HandshakeState(HandshakeState&&) noexcept;
  HandshakeState& operator=(HandshakeState&&) noexcept;
  HandshakeState(const HandshakeState&) = delete;
  HandshakeState& operator=(const HandshakeState&) = delete;

  // Whose turn it is: true when the next step is write_message.
  bool is_my_turn() const;
  bool is_finished() const;

  // Writes the next handshake message carrying `payload`.
  Bytes write_message(std::span<const std::uint8_t> payload);
  // Reads the peer's next handshake message and returns its payload. A failure
  // leaves the state unusable (every later call throws).
  Bytes read_message(std::span<const std::uint8_t> message);

  // The peer's static public key, once its "s" token has been read.
  const std::optional<PublicKey>& remote_static() const;
  // The handshake hash h; final once is_finished().
  HandshakeHash handshake_hash() const;
  // Splits into the transport state; only after the last message.
  TransportState into_transport();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lark::mobile
