// The saved sign-in over the keyring and quick-unlock ports.
#include "vault/signin.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/path_text.h"
#include "core/secure_bytes.h"
#include "file_safety/backup_temporaries.h"
#include "file_safety/file_steps.h"
#include "file_safety/location.h"
#include "vault/session.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr int kCheckTimeoutSeconds = 300;

constexpr const char* kKeyringLocked =
    "The system keyring is locked or the request was cancelled. Your saved sign-in is untouched; unlock with your "
    "password instead.";

// Any failure of stat, not only a missing file, counts here as absent.
bool file_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Removes `p`; an absent file is no error.
void remove_file(const fs::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw core::file_error_errno(errno);
}

// The keyring service name for every item this file reads, stores or removes.
std::string service_name() { return std::string(APP_ID); }

// Frees the context on every return path of seal and open_sealed. The context pointer is null when
// allocation fails, and both callers check for that before use.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// nonce || ciphertext || tag of `plain` under `key`; nullopt when the cipher fails.
std::optional<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key, std::string_view plain) {
  // The output layout is a 12-byte nonce, then the ciphertext of the same length as `plain`, then
  // a 16-byte tag. For example, a 10-byte password gives 38 bytes, with the tag at offset 22.
  std::vector<std::uint8_t> out(kNonceLen + plain.size() + kTagLen);
  CipherCtx c;
  int n = 0;
  int fin = 0;
  // Each call draws a fresh random nonce into the first 12 bytes. The IV length is set before the
  // key and nonce are given. GCM adds no padding, so Update writes `plain.size()` bytes and Final
  // writes none. That is why the tag lands right after the ciphertext.
  if (!c.ctx || RAND_bytes(out.data(), kNonceLen) != 1 ||
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, out.data() + kNonceLen, &n, reinterpret_cast<const std::uint8_t*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceLen + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + kNonceLen + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

// Decrypts nonce || ciphertext || tag into `out` (its buffer sized once, so no
// copy is left behind); false when the tag fails, `out` then cleared.
bool open_sealed(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed, core::SecretText& out) {
  // Fewer than 28 bytes cannot hold a nonce and a tag. Exactly 28 bytes decrypts to an empty
  // password.
  if (sealed.size() < kNonceLen + kTagLen) return false;
  std::size_t len = sealed.size() - kNonceLen - kTagLen;
  // The extra byte of capacity lets `assign` fill the buffer in place without growing it.
  out = core::SecretText::with_capacity(len + 1);
  std::string& plain = out.buffer();
  plain.assign(len, '\0');
  CipherCtx c;
  int n = 0;
  int fin = 0;
  std::uint8_t tag[kTagLen];
  std::memcpy(tag, sealed.data() + kNonceLen + len, kTagLen);
  // The expected tag is handed over before Final, and Final does the authentication. A wrong key,
  // a wrong nonce or any changed byte fails there.
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), sealed.data()) == 1 &&
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<std::uint8_t*>(plain.data()), &n, sealed.data() + kNonceLen,
                              static_cast<int>(len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<std::uint8_t*>(plain.data()) + n, &fin) == 1;
  if (!ok) {
    out.clear();
    return false;
  }
  return true;
}

// Every outcome maps to the internal kind, never wrongPassword, so a failed check never makes
// unlock_remembered forget the saved sign-in. Outcomes not listed, including Confirmed, get the
// generic message.
core::AppError check_error(platform::BiometricOutcome outcome) {
  using O = platform::BiometricOutcome;
  switch (outcome) {
    case O::Unavailable:
      return core::internal_error(
          "The fingerprint or system password check isn't available on this computer. Unlock with your master "
          "password instead.");
    case O::Cancelled:
      return core::internal_error(
          "The fingerprint or system password check was cancelled. Unlock with your master password instead.");
    case O::TimedOut:
      return core::internal_error(
          "The fingerprint or system password check timed out. Unlock with your master password instead.");
    default:
      return core::internal_error(
          "The fingerprint or system password check didn't work. Unlock with your master password instead.");
  }
}

// The saved-sign-in key from the keyring; the kind "wrongPassword" failures
// mean the saved sign-in can never work again.
core::SecureBytes read_signin_key(platform::Keyring* keyring) {
  // A missing keyring is treated like a locked one. The error is of the internal kind, so the
  // saved sign-in is kept.
  if (!keyring) throw core::internal_error(kKeyringLocked);
  auto r = keyring->lookup(service_name(), SIGNIN_KEY_ACCOUNT);
  switch (r.status) {
    case platform::KeyringStatus::Ok:
      // A key of any length other than 32 bytes is reported as wrongPassword, which leads
      // unlock_remembered to delete the saved sign-in.
      if (r.secret.size() != kKeyLen) {
        throw core::app_error(core::ErrorKind::WrongPassword, "The saved sign-in key on this computer is unreadable.");
      }
      return std::move(r.secret);
    case platform::KeyringStatus::NotFound:
      throw core::app_error(core::ErrorKind::WrongPassword,
                            "There is no saved sign-in key on this computer account.");
    case platform::KeyringStatus::Locked:
      throw core::internal_error(kKeyringLocked);
    default:
      throw core::internal_error("Keyring read failed (" + r.detail + ").");
  }
}

}  // namespace

bool has_saved_signin(const fs::path& app_folder) { return file_exists(app_folder / SIGNIN_FILE); }

bool touchid_required(const fs::path& app_folder) {
  return has_saved_signin(app_folder) && file_exists(app_folder / SIGNIN_CHECK_MARKER);
}

void delete_signin_key(platform::Keyring& keyring) {
  auto r = keyring.remove(service_name(), SIGNIN_KEY_ACCOUNT);
  if (r.status == platform::KeyringStatus::Ok || r.status == platform::KeyringStatus::NotFound) return;
  // An empty detail is shown as "keyring locked".
  throw core::internal_error("Keyring delete failed (" + (r.detail.empty() ? "keyring locked" : r.detail) + ").");
}

void forget_saved_signin(const fs::path& app_folder, platform::Keyring* keyring) {
  // A failure here throws before the marker and the keyring item are touched. The later two
  // removals swallow their errors.
  remove_file(app_folder / SIGNIN_FILE);
  try {
    remove_file(app_folder / SIGNIN_CHECK_MARKER);
  } catch (const core::AppError&) {
  }
  if (keyring) {
    try {
      delete_signin_key(*keyring);
    } catch (const core::AppError&) {
    }
  }
}

void write_saved_signin(const fs::path& app_folder, platform::Keyring& keyring, std::string_view password) {
  // Steps in order: a fresh random key, removal of any old keyring item, storing the new key,
  // sealing, wiping the local key copy, then writing the file.
  core::SecureBytes key(kKeyLen);
  if (RAND_bytes(key.data(), static_cast<int>(kKeyLen)) != 1) {
    throw core::internal_error("Could not protect the saved sign-in on this computer.");
  }
  try {
    // Failures of this removal are ignored. Only the status of the store below decides whether
    // saving goes on.
    delete_signin_key(keyring);
  } catch (const core::AppError&) {
  }
  auto stored = keyring.store(service_name(), SIGNIN_KEY_ACCOUNT, key.span());
  if (stored.status != platform::KeyringStatus::Ok) {
    throw core::internal_error("Keyring write failed (" +
                               (stored.detail.empty() ? std::string("keyring locked") : stored.detail) + ").");
  }
  auto sealed = seal(key.span(), password);
  // The key is wiped whether or not sealing worked, before any file work can throw.
  key.clear();
  if (!sealed) throw core::internal_error("Could not protect the saved sign-in on this computer.");

  std::error_code ec;
  fs::create_directories(app_folder, ec);
  if (ec) throw core::file_error(ec);
  std::optional<RecordedTemporary> recorded;  // a crash before the rename leaves nothing after the next start
  // Written with mode 0600. The callback records the temporary's absolute path with the
  // SavedSignIn kind, and `recorded` lives until this function returns.
  core::write_file_durably(app_folder / SIGNIN_FILE,
                           std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()), 0600,
                           [&](const fs::path& temp) { recorded.emplace(app_folder, fs::absolute(temp), TemporaryKind::SavedSignIn); });
}

void set_touchid_marker(const fs::path& app_folder, bool on) {
  if (!on) {
    remove_file(app_folder / SIGNIN_CHECK_MARKER);
    return;
  }
  std::error_code ec;
  fs::create_directories(app_folder, ec);
  if (ec) throw core::file_error(ec);
  std::optional<RecordedTemporary> recorded;  // as the saved sign-in's
  // The marker is empty; only whether it exists is ever checked.
  core::write_file_durably(app_folder / SIGNIN_CHECK_MARKER, "", 0600,
                           [&](const fs::path& temp) { recorded.emplace(app_folder, fs::absolute(temp), TemporaryKind::SavedSignIn); });
}

void prompt_touch_id(platform::Biometric* biometric, std::string_view reason) {
  // A null biometric port gives the same "isn't available" message as the Unavailable outcome.
  if (!biometric) throw check_error(platform::BiometricOutcome::Unavailable);
  auto r = biometric->confirm(reason, kCheckTimeoutSeconds);
  if (r.outcome != platform::BiometricOutcome::Confirmed) throw check_error(r.outcome);
}

void set_remember_signin(AppState& state, platform::Keyring* keyring, std::string_view password, bool enabled) {
  fs::path app = get_app_folder();
  // Turning the saved sign-in off asks for no password and no check.
  if (!enabled) {
    forget_saved_signin(app, keyring);
    return;
  }
  {
    // A failure of prove_password propagates from here, so nothing is saved. On success, the
    // failure count and any lock-out end are cleared under `state.mu`.
    ProvenPassword proven = prove_password(state, password);
    std::lock_guard g(state.mu);
    state.session.failed_attempts = 0;
    state.session.locked_until.reset();
  }  // the proving connection closes and the derived keys are zeroed here
  // The keyring is checked only after the password has been proved.
  if (!keyring) throw core::internal_error("Keyring write failed (no system keyring is available).");
  write_saved_signin(app, *keyring, password);
}

void unlock_remembered(AppState& state, platform::Keyring* keyring, platform::Biometric* biometric,
                       const core::CancelToken& asked) {
  fs::path app = get_app_folder();
  if (!has_saved_signin(app)) throw core::internal_error("No saved sign-in on this device.");
  // has_saved_signin already holds here, so the marker alone decides whether the check runs. A
  // refused check throws before the file is read.
  if (file_exists(app / SIGNIN_CHECK_MARKER)) prompt_touch_id(biometric, "unlock your Larkspindle");

  std::vector<std::uint8_t> sealed;
  {
    // Reads up to the file's size as reported when it was opened. The loop retries on EINTR and
    // stops early at end of file. The final resize keeps only the bytes actually read.
    InFile in(app / SIGNIN_FILE);
    sealed.resize(static_cast<std::size_t>(in.size()));
    std::size_t got = 0;
    while (got < sealed.size()) {
      ssize_t r = ::read(in.fd(), sealed.data() + got, sealed.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw core::file_error_errno(errno);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    sealed.resize(got);
  }

  core::SecretText password;
  // The decrypted password is wiped on every exit, including when an exception is thrown.
  core::ClearOnExit wipe(password);
  try {
    core::SecureBytes key = read_signin_key(keyring);
    // A file of 11 bytes or fewer is reported as unreadable before the keyring key is used to
    // decrypt it.
    if (sealed.size() <= 11) {
      throw core::app_error(core::ErrorKind::WrongPassword, "The saved sign-in on this computer is unreadable.");
    }
    if (!open_sealed(key.span(), sealed, password)) {
      throw core::app_error(core::ErrorKind::WrongPassword,
                            "The saved sign-in could not be read on this computer account.");
    }
    // A plaintext that is not valid UTF-8 is treated as proof that the saved sign-in cannot be
    // used.
    if (!core::is_valid_utf8(password.str())) {
      throw core::app_error(core::ErrorKind::WrongPassword, "The saved sign-in on this device is unreadable.");
    }
  } catch (const core::AppError& e) {
    // Only wrongPassword failures forget the saved sign-in. A locked keyring or another internal
    // error keeps it. Errors from forgetting are swallowed, so the original error is rethrown.
    if (e.kind == core::ErrorKind::WrongPassword) {
      try {
        forget_saved_signin(app, keyring);
      } catch (const core::AppError&) {
      }
    }
    throw;
  }
  // This call sits outside the try block, so its failures never forget the saved sign-in.
  unlock_with_password(state, password.str(), asked);
}

void set_remember_touchid(platform::Biometric* biometric, bool on) {
  fs::path app = get_app_folder();
  if (!on) {
    set_touchid_marker(app, false);
    return;
  }
  // The marker is refused without a saved sign-in, because has_saved_signin has to be true before
  // the marker counts.
  if (!has_saved_signin(app)) throw core::app_error(core::ErrorKind::Validation, "Turn on skip sign-in first.");
  // The check must confirm before the marker is written. A refusal throws and leaves the marker
  // absent.
  prompt_touch_id(biometric, "turn on fingerprint unlock for Larkspindle");
  set_touchid_marker(app, true);
}

std::optional<std::string> biometry_available(platform::Biometric* biometric) {
  if (!biometric) return std::nullopt;
  return biometric->kind();
}

}  // namespace lark::vault
