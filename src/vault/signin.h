// The saved sign-in: the master password kept encrypted in "remember.bin" in
// the application folder under a random 32-byte key that lives only in the
// user's login keyring, optionally behind a quick-unlock check
// ("remember.touchid" marker).
//
// "remember.bin" is the 12-byte nonce, then the AES-256-GCM ciphertext of the
// password with its 16-byte tag; no associated data. It is written durably
// (unique temporary name, sync, rename, folder sync), mode 0600. Every copy of the key and of the
// decrypted password is zeroed before its owner returns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/biometric.h"
#include "platform/keyring.h"
#include "file_safety/file_names.h"
#include "vault/state.h"

namespace lark::vault {

// SIGNIN_FILE and SIGNIN_CHECK_MARKER: file_safety/file_names.h.
inline constexpr std::string_view SIGNIN_KEY_ACCOUNT = "skip-sign-in-key";

// "remember.bin" exists.
bool has_saved_signin(const std::filesystem::path& app_folder);
// "remember.bin" and the marker both exist.
bool touchid_required(const std::filesystem::path& app_folder);

// Deletes "remember.bin" (a failure is file_error and stops here), then the
// marker and the keyring item, ignoring their failures. Absent files are no
// error. `keyring` may be null (no keyring wired).
void forget_saved_signin(const std::filesystem::path& app_folder, platform::Keyring* keyring);

// Deletes the keyring item; not found counts as success. Throws internal_error.
void delete_signin_key(platform::Keyring& keyring);

// Saves `password`: a new key into the keyring, the encrypted file beside it.
void write_saved_signin(const std::filesystem::path& app_folder, platform::Keyring& keyring,
                        std::string_view password);

// Creates (on) or deletes (off) the quick-unlock marker.
void set_touchid_marker(const std::filesystem::path& app_folder, bool on);

// The quick-unlock check with `reason`; throws kind "internal" with the
// message for the user when it does not confirm.
void prompt_touch_id(platform::Biometric* biometric, std::string_view reason);

// "set_remember_signin": with `enabled`, proves `password` against the vault
// (counting failures towards the lock-out) and saves it; else forgets.
void set_remember_signin(AppState& state, platform::Keyring* keyring, std::string_view password, bool enabled);

// "unlock_remembered": the check when required, then decrypts the saved
// password and unlocks with it. Forgets the saved sign-in only when it is
// proven unusable (the kind "wrongPassword" failures of reading it). A lock
// that cancels `asked` (the call's arrival) before the session is installed
// wins, as for unlock_with_password.
void unlock_remembered(AppState& state, platform::Keyring* keyring, platform::Biometric* biometric,
                       const core::CancelToken& asked = {});

// "set_remember_touchid".
void set_remember_touchid(platform::Biometric* biometric, bool on);

// "biometry_available": "fingerprint" or none.
std::optional<std::string> biometry_available(platform::Biometric* biometric);

}  // namespace lark::vault
