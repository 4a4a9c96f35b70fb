// Commands of the whole-vault operations: password change and erase here;
// the backups register from their own file.
#include <memory>

#include "core/command.h"
#include "core/error.h"
#include "core/path_text.h"
#include "core/secure_bytes.h"
#include "file_safety/location.h"
#include "platform/platform.h"
#include "vault_operations/erase.h"
#include "vault/hooks.h"
#include "vault_operations/operation_settlers.h"
#include "vault_operations/password_change.h"
#include "vault/signin.h"
#include "vault/state.h"

namespace lark::vault {

namespace {

// After a password change: the saved sign-in, when there is one, is written
// again with the new password, or forgotten when that cannot be done.
void rewrite_saved_signin(platform::Keyring* keyring, std::string_view new_password) {
  const auto app = get_app_folder();
  // Nothing is done when no sign-in is saved, so a password change without one never touches the
  // keyring.
  if (!has_saved_signin(app)) return;
  try {
    // A missing keyring is raised as an error so that it takes the same path as a failed write:
    // the saved sign-in is forgotten rather than left holding the old password.
    if (!keyring) throw core::internal_error("no system keyring is available");
    write_saved_signin(app, *keyring, new_password);
  } catch (const core::AppError&) {
    try {
      // A failure to forget is dropped too, so no AppError from this helper reaches the password
      // change.
      forget_saved_signin(app, keyring);
    } catch (const core::AppError&) {
    }
  }
}

}  // namespace

void register_backup_commands(core::Registry& reg);

void register_operation_commands(core::Registry& reg) {
  // The settlers go in before any command can run, so an erase or restore cut short by a crash can
  // still be finished or undone.
  install_operation_settlers();
  register_backup_commands(reg);

  reg.implement("change_master_password", [](const core::Args& a) {
    // Shared pointers let the body hold the secrets without copying their text, and the
    // ClearOnExit guards inside clear them however the body ends.
    auto current = std::make_shared<core::SecretText>(a.secret_text("currentPassword"));
    auto next = std::make_shared<core::SecretText>(a.secret_text("newPassword"));
    return core::Body([current, next](core::Ctx& ctx) -> core::Value {
      core::ClearOnExit wipe_current(*current);
      core::ClearOnExit wipe_next(*next);
      PasswordChangeHooks hooks;
      platform::Keyring* keyring = ctx.platform.keyring.get();
      // Only the keyring pointer is captured; the rewrite runs once the new key is in place.
      hooks.rewrite_saved_signin = [keyring](std::string_view pw) { rewrite_saved_signin(keyring, pw); };
      // The returned safety archive's path goes back as text, with any bytes that are not UTF-8
      // replaced.
      const auto archive = change_master_password(ctx.state, current->str(), next->str(), hooks, ctx.arrival);
      return core::Json(lossy_utf8(archive.native()));
    });
  });
  reg.implement("list_removable_items", [](const core::Args& a) {
    auto export_paths = a.text_list("exportPaths");
    return core::Body([export_paths](core::Ctx& ctx) -> core::Value {
      core::Json list = core::Json::array();
      for (const auto& item : list_removable_items(ctx.state, export_paths)) list.push_back(item.to_json());
      return list;
    });
  });
  reg.implement("erase_everything", [](const core::Args& a) {
    auto also_delete = a.text_list("alsoDelete");
    bool uninstall = a.boolean("uninstall");
    return core::Body([also_delete, uninstall](core::Ctx& ctx) -> core::Value {
      EraseEnvironment env;
      env.keyring = ctx.platform.keyring.get();
      // Both hooks capture ctx by reference, so they are valid only while erase_everything runs
      // inside this body.
      env.reset_session_ui = [&ctx] { reset_session_ui(ctx.platform); };
      env.cancel_pending_sync = [&ctx] { cancel_pending_sync(ctx.sync); };
      return erase_everything(ctx.state, also_delete, uninstall, env).to_json();
    });
  });
}

}  // namespace lark::vault
