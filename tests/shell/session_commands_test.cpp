// Session and desktop commands through the real dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/fake/fake_desktop.h"
#include "support/app_env.h"
#include "support/test_vault.h"
#include "file_safety/location.h"
#include "vault/pending_operation.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace lark::shell {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Fixture over an open test vault whose desktop port is swapped for a fake, so desktop commands
// record what they were asked to do and can be made to fail. Members are built in declaration
// order, so env exists before v and is destroyed after it.
class SessionCommands : public ::testing::Test {
 protected:
  SessionCommands() { v.services.platform.desktop = desktop; }
  // The session is shared state guarded by mu, so the lock is taken before lock_vault changes it,
  // as a command would.
  void lock() {
    std::lock_guard g(v.services.state.mu);
    vault::lock_vault(v.session());
  }

  testing::AppFolderEnv env;
  testing::OpenVault v;
  std::shared_ptr<platform::FakeDesktop> desktop = std::make_shared<platform::FakeDesktop>();
};

TEST_F(SessionCommands, AutoLockMinutesAreCappedAndReadBack) {
  struct Case {
    std::int64_t sent;
    const char* stored;
    std::uint32_t read;
  };
  // Sent values above 1440 are stored as 1440, including the largest u32; 0 and values in range
  // are kept. Each case is checked in storage and in get_settings.
  const Case cases[] = {{5000, "1440", 1440}, {0, "0", 0}, {1440, "1440", 1440}, {15, "15", 15},
                        {4294967295, "1440", 1440}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(v.ok("set_auto_lock_minutes", {{"minutes", c.sent}}), Json(nullptr));
    EXPECT_EQ(vault::get_meta(v.db(), "auto_lock_minutes"), c.stored);
    EXPECT_EQ(v.ok("get_settings")["autoLockMinutes"], c.read);
  }
  // Not a u32: an argument error, nothing stored.
  auto r = v.call("set_auto_lock_minutes", {{"minutes", -1}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(Json::parse(r.json).is_string()) << r.json;
  EXPECT_EQ(vault::get_meta(v.db(), "auto_lock_minutes"), "1440");
}

TEST_F(SessionCommands, StoredAutoLockValues) {
  struct Case {
    std::optional<std::string> stored;  // none: no row
    std::optional<std::uint32_t> read;  // none: refused
  };
  // Stored text is read as an unsigned number: no row reads as 10, a leading plus and leading
  // zeros are accepted, and 4294967295 comes back uncapped because the cap applies only when
  // setting. A trailing space, a sign, an empty value and 4294967296 are all refused.
  const Case cases[] = {
      {std::nullopt, 10}, {"+15", 15}, {"007", 7}, {"4294967295", 4294967295u},
      {"15 ", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"4294967296", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    if (c.stored) {
      vault::set_meta(v.db(), "auto_lock_minutes", *c.stored);
    } else {
      // Deleting the row directly reaches the no-row case, which set_meta cannot produce.
      v.db().exec("DELETE FROM app_meta WHERE key = 'auto_lock_minutes'");
    }
    if (c.read) {
      EXPECT_EQ(core::dump_compact(v.ok("get_settings")),
                "{\"autoLockMinutes\":" + std::to_string(*c.read) + ",\"lastBackupAt\":null}");
    } else {
      EXPECT_EQ(core::dump_compact(v.err("get_settings")),
                R"({"kind":"database","message":"Invalid auto-lock setting."})");
    }
  }
  vault::set_meta(v.db(), "auto_lock_minutes", "5");
  // lastBackupAt is echoed as the stored text; with no row it is null, as in the cases above.
  vault::set_meta(v.db(), "last_backup_at", "2024-01-02T03:04:05Z");
  EXPECT_EQ(core::dump_compact(v.ok("get_settings")),
            R"({"autoLockMinutes":5,"lastBackupAt":"2024-01-02T03:04:05Z"})");
}

TEST_F(SessionCommands, ServicePeriodsAreStoredAsSent) {
  EXPECT_EQ(v.ok("get_service_periods"), Json(nullptr));
  // The text is kept verbatim, never parsed: malformed JSON and the empty string read back
  // unchanged, while nothing stored reads as null.
  for (const char* text : {"not json at all {", "[{\"branch\":\"Army\"}]", ""}) {
    v.ok("set_service_periods", {{"json", text}});
    EXPECT_EQ(v.ok("get_service_periods"), Json(text));
  }
}

TEST_F(SessionCommands, VaultCommandsAreRefusedWhileLocked) {
  lock();
  const std::pair<const char*, Json> calls[] = {
      {"get_settings", Json::object()},
      {"set_auto_lock_minutes", {{"minutes", 5}}},
      {"get_service_periods", Json::object()},
      {"set_service_periods", {{"json", "[]"}}},
  };
  // Every call gets the same locked error, so the lock check runs before any argument use or
  // database access.
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(core::dump_compact(v.err(name, args)), R"({"kind":"locked","message":"The vault is locked."})")
        << name;
  }
}

TEST_F(SessionCommands, AppStatus) {
  // Nothing recorded yet.
  EXPECT_EQ(core::dump_compact(v.ok("app_status")), R"({"initialized":false,"unlocked":true,"dataDir":null})");
  lock();
  EXPECT_EQ(core::dump_compact(v.ok("app_status")), R"({"initialized":false,"unlocked":false,"dataDir":null})");

  // A pointer to an emptied folder names it but is not a vault.
  fs::path emptied = env.root() / "emptied";
  // The pointer names a folder that was never created: dataDir reports it, but it does not count
  // as initialized.
  vault::write_location_pointer(env.app_folder(), emptied);
  Json st = v.ok("app_status");
  EXPECT_EQ(st["initialized"], false);
  EXPECT_EQ(st["dataDir"], emptied.string());

  // A real vault, locked and then open.
  vault::AppState fresh;
  {
    testing::FastKdf kdf;
    // A setup with no chosen folder, on a separate state, leaves a vault in the app folder. The
    // fixture's session stays locked, so the status shows initialized but not unlocked.
    vault::setup_vault(fresh, "password1", std::nullopt);
  }
  st = v.ok("app_status");
  EXPECT_EQ(core::dump_compact(st), "{\"initialized\":true,\"unlocked\":false,\"dataDir\":" +
                                        Json(env.app_folder().string()).dump() + "}");

  // A damaged pointer is answered with its error.
  std::ofstream(env.app_folder() / "location.json") << "{}";
  EXPECT_EQ(v.err("app_status")["message"], "Data format error: missing field `dataDir`");
}

TEST_F(SessionCommands, AppStatusSettlesASetupACrashCutShort) {
  lock();
  // A setup killed after it wrote the metadata, before the pointer.
  const fs::path dir = env.root() / "chosen";
  fs::create_directories(dir);
  std::ofstream(dir / "vault.meta.json") << "{}";
  vault::PendingOperation record{"setup", Json::object()};
  record.details["vaultDir"] = dir.string();
  record.details["madeFolders"] = Json::array({dir.string()});
  record.details["newFiles"] = Json::array({"vault.meta.json", "vault.db"});
  record.details["ready"] = false;
  // The record marks the setup as not ready and lists what it made, so app_status can undo it.
  vault::write_pending_operation(env.app_folder(), record);

  // app_status settles the record first: the folder it lists is removed, the status is
  // uninitialized, and a new setup into the same path then succeeds.
  EXPECT_EQ(core::dump_compact(v.ok("app_status")), R"({"initialized":false,"unlocked":false,"dataDir":null})");
  EXPECT_FALSE(fs::exists(dir));
  testing::FastKdf kdf;
  v.ok("setup", Json{{"password", "password1"}, {"dataDir", dir.string()}});
  EXPECT_EQ(v.ok("app_status")["initialized"], true);
}

TEST_F(SessionCommands, RevealPath) {
  fs::path folder = v.dir.path() / "exports";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, v.dir.path() / "link");
  std::ofstream(v.dir.path() / "file.txt") << "x";

  EXPECT_EQ(v.ok("reveal_path", {{"path", folder.string()}}), Json(nullptr));
  EXPECT_EQ(v.ok("reveal_path", {{"path", (v.dir.path() / "link").string()}}), Json(nullptr));
  // A folder and a symlink to it are both revealed, in call order.
  EXPECT_EQ(desktop->revealed, (std::vector<fs::path>{folder, v.dir.path() / "link"}));

  const auto gone = R"({"kind":"validation","message":"That export folder no longer exists."})";
  // A regular file, a missing path and an empty path all get the same validation error, and none
  // reaches the desktop.
  for (fs::path p : {v.dir.path() / "file.txt", v.dir.path() / "missing", fs::path()}) {
    EXPECT_EQ(core::dump_compact(v.err("reveal_path", {{"path", p.string()}})), gone) << p;
  }
  desktop->fail_with = "No such file or directory (os error 2)";
  // A desktop failure is an io error carrying the port's message. The revealed list stays at two.
  EXPECT_EQ(core::dump_compact(v.err("reveal_path", {{"path", folder.string()}})),
            R"j({"kind":"io","message":"Couldn't open the folder: No such file or directory (os error 2)"})j");
  EXPECT_EQ(desktop->revealed.size(), 2u);
}

TEST_F(SessionCommands, DockBadge) {
  const std::pair<Json, std::optional<std::int64_t>> cases[] = {
      {Json(3), 3}, {Json(0), std::nullopt}, {Json(-2), std::nullopt}, {Json(nullptr), std::nullopt}};
  for (const auto& [sent, shown] : cases) {
    desktop->badges.clear();
    EXPECT_EQ(v.ok("set_dock_badge", {{"count", sent}}), Json(nullptr)) << sent;
    EXPECT_EQ(desktop->badges, std::vector<std::optional<std::int64_t>>{shown}) << sent;
  }
  desktop->fail_with = "no session bus";
  EXPECT_EQ(core::dump_compact(v.err("set_dock_badge", {{"count", 1}})),
            R"({"kind":"internal","message":"Launcher badge: no session bus"})");
  // Without a desktop port there is nothing to badge: success.
  v.services.platform.desktop.reset();
  // With no desktop port the call is a no-op success, not an error.
  EXPECT_EQ(v.ok("set_dock_badge", {{"count", 1}}), Json(nullptr));
}

TEST_F(SessionCommands, PendingOpenFilesAreTakenOnce) {
  v.services.queue.push({"/a/one.pdf", "/b/two.png"});
  EXPECT_EQ(v.ok("take_pending_open_files"), Json::array({"/a/one.pdf", "/b/two.png"}));
  // Taking empties the queue, so a second call returns an empty array.
  EXPECT_EQ(v.ok("take_pending_open_files"), Json::array());
}

}  // namespace
}  // namespace lark::shell
