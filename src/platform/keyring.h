// The keyring port: one secret per (service, account) in the user's default
// login keyring (the Secret Service on Linux). Reads and deletes never show a
// prompt; a keyring that would need one reports Locked instead.
//
// Implementations may be called from any thread, one call at a time or
// concurrently.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/secure_bytes.h"

namespace lark::platform {

enum class KeyringStatus {
  Ok,        // done (for a lookup: `secret` holds the stored bytes)
  NotFound,  // no such item
  Locked,    // the keyring is locked, or the user cancelled a prompt
  Failed,    // anything else; `detail` says what
};

struct KeyringResult {
  KeyringStatus status = KeyringStatus::Failed;
  core::SecureBytes secret;  // lookups only
  std::string detail;        // the system's text for Failed (and Locked, when it has one)
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  // Finds the secret stored for (service, account).
  virtual KeyringResult lookup(std::string_view service, std::string_view account) = 0;
  // Stores `secret` for (service, account), replacing an earlier one.
  virtual KeyringResult store(std::string_view service, std::string_view account,
                              std::span<const std::uint8_t> secret) = 0;
  // Deletes the item; NotFound when there was none.
  virtual KeyringResult remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace lark::platform
