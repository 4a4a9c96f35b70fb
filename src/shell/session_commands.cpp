// Session and desktop commands: lock, quit, status, settings, service
// periods, reveal, badge and the queue of files to open.
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "core/command.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/platform.h"
#include "shell/lifecycle.h"
#include "shell/open_queue.h"
#include "sync/pairing.h"
#include "vault/hooks.h"
#include "file_safety/location.h"
#include "vault/pending_operation.h"
#include "vault/schema.h"
#include "vault/state.h"

namespace lark::shell {

namespace {

using core::Json;

// Upper bound for the auto-lock setting: set_auto_lock_minutes clamps any request to it, so a
// request of 5000 stores 1440.
constexpr std::uint32_t kMaxAutoLockMinutes = 1440;
// Returned by get_settings when no "auto_lock_minutes" entry has been stored yet.
constexpr std::uint32_t kDefaultAutoLockMinutes = 10;

// Answers whether a vault has been set up, whether its session is open right now, and its folder,
// with null for the folder when none is found.
Json app_status(core::Ctx& ctx) {
  // The page's first call: an operation a crash cut short is finished or
  // undone before the page decides between setup and the lock screen.
  vault::SettleEnvironment env;
  env.keyring = ctx.platform.keyring.get();
  const auto found = vault::settle_and_find_vault(env);
  const auto& dir = found.dir;
  const bool initialized = found.initialized;
  // Never waits for a command that holds the vault (a password change does
  // for minutes): the page asks while one runs.
  const bool unlocked = vault::session_open_now(ctx.state);
  Json j = Json::object();
  j["initialized"] = initialized;
  j["unlocked"] = unlocked;
  // The folder path is converted lossily, so a name that is not valid UTF-8 still gives a JSON
  // string, though perhaps not the exact bytes on disk.
  j["dataDir"] = dir ? Json(vault::lossy_utf8(dir->native())) : Json(nullptr);
  return j;
}

// A missing auto-lock entry gives the default of 10 minutes, but a stored value that does not
// parse fails the whole call with a Database error instead of falling back.
Json get_settings(core::Ctx& ctx) {
  auto& db = ctx.vault().db();
  std::uint32_t minutes = kDefaultAutoLockMinutes;
  if (auto stored = vault::get_meta(db, "auto_lock_minutes")) {
    auto parsed = vault::parse_schema_version(*stored);  // the same unsigned 32-bit decimal form
    if (!parsed) throw core::app_error(core::ErrorKind::Database, "Invalid auto-lock setting.");
    minutes = *parsed;
  }
  auto last = vault::get_meta(db, "last_backup_at");
  Json j = Json::object();
  j["autoLockMinutes"] = minutes;
  // Null until a backup time has been recorded in the vault.
  j["lastBackupAt"] = last ? Json(*last) : Json(nullptr);
  return j;
}

// Throws Validation when the path is empty, cannot be stat'ed or is not a directory. Throws Io
// when no desktop port is wired or when the port throws, with the cause appended.
void reveal_path(platform::Platform& platform, const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes this check.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw core::app_error(core::ErrorKind::Validation, "That export folder no longer exists.");
  }
  if (!platform.desktop) {
    throw core::app_error(core::ErrorKind::Io, "Couldn't open the folder: no file manager is available");
  }
  try {
    platform.desktop->reveal(path);
  } catch (const std::exception& e) {
    throw core::app_error(core::ErrorKind::Io, std::string("Couldn't open the folder: ") + e.what());
  }
}

}  // namespace

void register_session_commands(core::Registry& reg) {
  // Gives vault code the shell's reset_session_ui, so a session closed from the vault side also
  // closes the preview and share chooser and clears the badge.
  vault::set_session_ui_reset([](platform::Platform& platform) { reset_session_ui(platform); });
  // The dispatcher has already asked for the lock when this call arrived. This body only drops the
  // pairing and finishes the lock without waiting for the AppState lock.
  reg.implement("lock", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      // A phone that paired before the lock must pair again after the unlock.
      sync::cancel_pairing(ctx.sync);
      finish_asked_lock(ctx.state, ctx.platform);
      return core::null_value();
    });
  });
  reg.implement("quit_app", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      // Only asks for the exit and returns null at once.
      exit_app(ctx.platform);
      return core::null_value();
    });
  });
  reg.implement("app_status", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value { return app_status(ctx); });
  });
  reg.implement("get_settings", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value { return get_settings(ctx); });
  });
  reg.implement("set_auto_lock_minutes", [](const core::Args& a) {
    // The minutes are read and clamped before the body runs, so a bad argument fails before any
    // lock is taken. A request of 0 is stored as 0.
    std::uint32_t minutes = std::min(a.u32("minutes"), kMaxAutoLockMinutes);
    return core::Body([minutes](core::Ctx& ctx) -> core::Value {
      vault::set_meta(ctx.vault().db(), "auto_lock_minutes", std::to_string(minutes));
      return core::null_value();
    });
  });
  reg.implement("get_service_periods", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      // Null when nothing is stored, otherwise the stored text as it is.
      return core::optional_text_value(vault::get_meta(ctx.vault().db(), "service_periods"));
    });
  });
  reg.implement("set_service_periods", [](const core::Args& a) {
    // The text is stored exactly as given: it is not parsed or checked here.
    std::string json = a.text("json");
    return core::Body([json = std::move(json)](core::Ctx& ctx) -> core::Value {
      vault::set_meta(ctx.vault().db(), "service_periods", json);
      return core::null_value();
    });
  });
  reg.implement("reveal_path", [](const core::Args& a) {
    std::string path = a.path("path");
    return core::Body([path = std::move(path)](core::Ctx& ctx) -> core::Value {
      reveal_path(ctx.platform, path);
      return core::null_value();
    });
  });
  reg.implement("set_dock_badge", [](const core::Args& a) {
    // When the count is absent, zero or negative, the badge is cleared.
    auto count = a.opt_i64("count");
    return core::Body([count](core::Ctx& ctx) -> core::Value {
      apply_dock_badge(ctx.platform, count);
      return core::null_value();
    });
  });
  reg.implement("take_pending_open_files", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      Json list = Json::array();
      // take() swaps the list out under the queue's mutex, so each path is handed over once and
      // the next call returns an empty array.
      for (auto& p : ctx.queue.take()) list.push_back(std::move(p));
      return list;
    });
  });
}

}  // namespace lark::shell
