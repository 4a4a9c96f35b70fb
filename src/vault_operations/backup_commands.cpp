// Commands of the backups (automatic backup settings and status, manual
// backup, verify, restore).
#include "core/command.h"
#include "core/error.h"
#include "core/path_text.h"
#include "core/secure_bytes.h"
#include "platform/platform.h"
#include "vault_operations/archive.h"
#include "vault_operations/auto_backup.h"
#include "vault/schema.h"
#include "vault_operations/backup.h"
#include "vault/hooks.h"
#include "file_safety/location.h"
#include "vault/signin.h"

namespace lark::vault {

void register_backup_commands(core::Registry& reg) {
  install_auto_backup();
  // Returns null both when no folder is stored and when the stored text is only whitespace, so the
  // empty text that set_auto_backup_dir stores to clear it reads back as null.
  reg.implement("get_auto_backup_dir", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      auto stored = get_meta(ctx.vault().db(), "auto_backup_dir");
      if (!stored || trim_white(*stored).empty()) return core::Json(nullptr);
      return core::Json(*stored);
    });
  });
  reg.implement("set_auto_backup_dir", [](const core::Args& a) {
    auto dir = a.opt_text("dir");
    return core::Body([dir](core::Ctx& ctx) -> core::Value {
      // A missing "dir" and a blank one both become empty text, which skips the folder checks
      // below and clears the setting.
      std::string stored = dir ? std::string(trim_white(*dir)) : std::string();
      core::check_storable_folder(stored);
      if (!stored.empty()) {
        // A non-empty folder is checked against the vault's data folder, so that data folder must
        // be known first.
        if (!ctx.vault().data_dir) throw core::internal_error("Data dir unknown.");
        check_auto_backup_folder(stored, *ctx.vault().data_dir);
      }
      set_meta(ctx.vault().db(), "auto_backup_dir", stored);
      return core::null_value();
    });
  });
  reg.implement("get_auto_backup_status", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      auto status = read_backup_status(*ctx.vault().data_dir);
      // Null when no automatic backup status has been recorded yet.
      if (!status) return core::Json(nullptr);
      core::Json j = core::Json::object();
      j["ok"] = status->ok;
      j["at"] = status->at;
      j["message"] = status->message;
      return j;
    });
  });
  reg.implement("create_backup", [](const core::Args& a) {
    std::string dest = a.path("destPath");
    return core::Body([dest = std::move(dest)](core::Ctx& ctx) -> core::Value {
      // ctx.arrival is the cancel token, so a lock or quit ends the backup with `dest` as it was.
      create_backup(ctx.state, dest, ctx.arrival);
      return core::null_value();
    });
  });
  reg.implement("verify_backup", [](const core::Args& a) {
    std::string path = a.path("archivePath");
    return core::Body([path = std::move(path)](core::Ctx& ctx) -> core::Value {
      return verify_backup_file(path, ctx.arrival).to_json();
    });
  });
  reg.implement("restore_backup", [](const core::Args& a) {
    std::string path = a.path("archivePath");
    return core::Body([path = std::move(path)](core::Ctx& ctx) -> core::Value {
      // The hooks capture ctx by reference. This holds only because restore_backup calls them
      // before this body returns.
      RestoreHooks hooks;
      hooks.cancel_pending_sync = [&ctx] { cancel_pending_sync(ctx.sync); };
      hooks.reset_session_ui = [&ctx] { reset_session_ui(ctx.platform); };
      hooks.forget_saved_signin = [&ctx] { forget_saved_signin(get_app_folder(), ctx.platform.keyring.get()); };
      auto aside = restore_backup(ctx.state, path, hooks, ctx.arrival);
      // Gives the folder now holding the previous vault as lossy UTF-8 text, or null when there
      // was no previous vault.
      return aside ? core::Json(lossy_utf8(aside->native())) : core::Json(nullptr);
    });
  });
}

}  // namespace lark::vault
