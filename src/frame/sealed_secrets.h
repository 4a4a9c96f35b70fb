// Passwords sealed by the page for the frame alone.
//
// Everything a page call carries passes through the web engine's own memory
// in this process (the request as the engine received it, the body stream it
// hands over), and the engine frees it without wiping. A password typed into
// the page is therefore sealed there first: the frame gives out a one-use
// public key (P-256), the page agrees a key with it from a key pair of its own
// (ECDH), hashes the shared secret with SHA-256 into an AES-256-GCM key and
// sends only the ciphertext. The frame opens it into wiped memory and forgets
// the private key at once, so what the engine keeps cannot be opened again.
//
// A sealed argument is the object {"id": N, "key": B64, "iv": B64, "sealed": B64}:
// the key's number, the page's public key (an uncompressed point), the
// 12-byte nonce and the ciphertext followed by its 16-byte tag.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lark::frame {

class SealedSecrets {
 public:
  SealedSecrets();
  ~SealedSecrets();
  SealedSecrets(const SealedSecrets&) = delete;
  SealedSecrets& operator=(const SealedSecrets&) = delete;

  // A new one-use key: {"id": N, "key": base64 of its public point}. At most
  // kKeysHeld are held at once; a newer one pushes out the oldest.
  core::Json new_key();

  // Replaces, in the JSON call body `body`, each argument named by `keys`
  // that is a sealed object with the text it seals; the keys used are
  // forgotten. Plain texts are left as they are. Returns the new body, or the
  // body unchanged when nothing in it is sealed; throws core::ArgError when a
  // sealed argument cannot be opened (an unknown or used key, a damaged text).
  std::string open_body(std::string body, std::span<const std::string_view> keys);

  static constexpr std::size_t kKeysHeld = 4;

 private:
  struct Key;
  std::map<std::int64_t, std::unique_ptr<Key>> keys_;
  std::int64_t next_id_ = 1;
};

}  // namespace lark::frame
