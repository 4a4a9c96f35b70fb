// Vault commands: creation, unlock and the saved sign-in. The whole-vault
// operations (backups, password change, erase) register from
// vault_operations/operation_commands.cpp.
#include <memory>

#include "core/command.h"
#include "core/path_text.h"
#include "core/secure_bytes.h"
#include "platform/platform.h"
#include "vault/hooks.h"
#include "file_safety/location.h"
#include "vault/session.h"
#include "vault/signin.h"
#include "vault/state.h"

namespace lark::vault {

namespace {

// The commands of the saved sign-in.
void register_signin_commands(core::Registry& reg) {
  reg.implement("remember_status", [](const core::Args&) {
    // Answers true or false for whether a saved sign-in exists in the application folder.
    return core::Body([](core::Ctx&) -> core::Value { return core::Json(has_saved_signin(get_app_folder())); });
  });
  reg.implement("get_remember_touchid", [](const core::Args&) {
    // Answers whether the saved sign-in requires Touch ID, read from the application folder.
    return core::Body([](core::Ctx&) -> core::Value { return core::Json(touchid_required(get_app_folder())); });
  });
  reg.implement("biometry_available", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      // Answers the text that biometry_available gives for the platform's biometric service, or
      // the optional-text value for none.
      return core::optional_text_value(biometry_available(ctx.platform.biometric.get()));
    });
  });
  reg.implement("set_remember_signin", [](const core::Args& a) {
    // The secret is read when the request is parsed, before the body runs. The shared pointer lets
    // the copied body reach the same SecretText and wipe that one instance.
    auto password = std::make_shared<core::SecretText>(a.secret_text("password"));
    bool enabled = a.boolean("enabled");
    return core::Body([password, enabled](core::Ctx& ctx) -> core::Value {
      core::ClearOnExit wipe(*password);
      // `enabled` decides whether the sign-in is saved or removed; the password passes to the
      // platform keyring.
      set_remember_signin(ctx.state, ctx.platform.keyring.get(), password->str(), enabled);
      return core::null_value();
    });
  });
  reg.implement("unlock_remembered", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      // Unlocks from the keyring entry, with the biometric service for a Touch ID check and the
      // request's arrival passed through.
      unlock_remembered(ctx.state, ctx.platform.keyring.get(), ctx.platform.biometric.get(), ctx.arrival);
      return core::null_value();
    });
  });
  reg.implement("set_remember_touchid", [](const core::Args& a) {
    bool on = a.boolean("on");
    return core::Body([on](core::Ctx& ctx) -> core::Value {
      // Sets through the biometric service whether the saved sign-in needs Touch ID.
      set_remember_touchid(ctx.platform.biometric.get(), on);
      return core::null_value();
    });
  });
}

}  // namespace

void register_commands(core::Registry& reg) {
  // Sign-in commands are registered first, then "setup" and "unlock".
  register_signin_commands(reg);

  // The password lives in a SecretText taken out of the request text by the
  // dispatcher; it is overwritten as soon as the body is done with it.
  reg.implement("setup", [](const core::Args& a) {
    auto password = std::make_shared<core::SecretText>(a.secret_text("password"));
    // "dataDir" is optional; without it, setup_vault gets none.
    auto data_dir = a.opt_text("dataDir");
    return core::Body([password, data_dir](core::Ctx& ctx) -> core::Value {
      core::ClearOnExit wipe(*password);
      // A chosen folder is checked before setup_vault runs, so a folder that cannot be stored is
      // refused before any vault is created.
      if (data_dir) core::check_storable_folder(*data_dir);
      setup_vault(ctx.state, password->str(), data_dir, ctx.arrival);
      return core::null_value();
    });
  });
  reg.implement("unlock", [](const core::Args& a) {
    auto password = std::make_shared<core::SecretText>(a.secret_text("password"));
    return core::Body([password](core::Ctx& ctx) -> core::Value {
      core::ClearOnExit wipe(*password);
      // The password is passed as plain text for the duration of the call only; the arrival is
      // passed along with it.
      unlock_with_password(ctx.state, password->str(), ctx.arrival);
      return core::null_value();
    });
  });
}

}  // namespace lark::vault
