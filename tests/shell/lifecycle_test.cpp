// The lock, close, quit and terminate paths over fake ports: which of them
// back up, clear the staging copies, lock, reset the native views and exit.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/fake/fake_desktop.h"
#include "shell/lifecycle.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "vault/hooks.h"

namespace lark::shell {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Records exit requests instead of exiting, and runs posted work inline, so a test can count how
// often work was sent to the main thread.
class FakeApp : public platform::AppHandle {
 public:
  void request_exit(int code) override { exits.push_back(code); }
  void run_on_main(std::function<void()> fn) override {
    ++posted;
    // Because fn runs synchronously, work posted to the main thread has already run when the path
    // under test returns.
    fn();
  }
  std::vector<int> exits;
  int posted = 0;
};

// What one path did.
struct Outcome {
  int backups = 0;                  // automatic-backup runs
  int backups_with_lock_held = 0;   // ... while AppState was locked
  int backups_of_open_vault = 0;    // ... while the vault was open
  int views_closed = 0;
  std::vector<int> exits;
  bool vault_open_after = false;
  bool badge_cleared = false;
};

// Wires the fake ports into an open test vault. The constructor installs hooks that count backups
// and view closes into out, and the destructor removes them so the next test starts without them.
class Lifecycle : public ::testing::Test {
 protected:
  Lifecycle() {
    v.services.platform.app = app;
    v.services.platform.desktop = desktop;
    // Quit clean-up is kept as done across calls; resetting it lets this test see the clean-up run
    // again.
    reset_quit_cleanup_for_testing();
    vault::set_auto_backup_runner([this](vault::VaultSession& s, vault::AfterAutoBackup) {
      ++out.backups;
      bool held = false;
      // The check runs on a second thread, so it does not depend on which thread holds the state
      // lock; a failed try_lock there means the lock was held while the backup ran.
      std::thread([&] {
        held = !v.services.state.mu.try_lock();
        // A successful try_lock is undone at once; otherwise the path under test would block on
        // its next lock.
        if (!held) v.services.state.mu.unlock();
      }).join();
      if (held) ++out.backups_with_lock_held;
      if (s.is_open()) ++out.backups_of_open_vault;
    });
    add_session_view_closer([this] { ++out.views_closed; });
  }
  ~Lifecycle() override {
    vault::set_auto_backup_runner(nullptr);
    clear_session_view_closers_for_testing();
    reset_quit_cleanup_for_testing();
  }

  Outcome finish() {
    out.exits = app->exits;
    out.vault_open_after = v.session().is_open();
    // Cleared means the last badge call set no value; with no badge call at all, it counts as not
    // cleared.
    out.badge_cleared = !desktop->badges.empty() && !desktop->badges.back().has_value();
    return out;
  }

  // Puts something in the staging folder, as a staged copy would.
  void fill_staging() {
    fs::create_directories(staging.root() / "doc-1");
    testing::spill(staging.root() / "doc-1" / "scan.pdf", "plain");
  }
  // symlink_status is used so that a dangling symlink left at the root still counts as present.
  bool staging_removed() const { return !fs::exists(fs::symlink_status(staging.root())); }

  testing::StagingEnv staging;  // first, so it outlives the vault folder inside it
  testing::OpenVault v;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<platform::FakeDesktop> desktop = std::make_shared<platform::FakeDesktop>();
  Outcome out;
};

struct PathCase {
  const char* name;
  std::function<void(testing::OpenVault&)> run;
  int backups;           // all with the lock held and the vault open
  bool staging_removed;
  bool vault_open_after;
  bool views_reset;      // views closed and badge cleared
  std::vector<int> exits;
};

// Example: "quit_app command" expects no backup, the staging folder kept, the vault still open, no
// view reset and one exit with code 0.
TEST_F(Lifecycle, WhichPathsRunWhat) {
  const PathCase cases[] = {
      {"lock command", [](testing::OpenVault& vv) { EXPECT_EQ(vv.ok("lock"), Json(nullptr)); }, 1, true,
       false, true, {}},
      {"quit menu", [](testing::OpenVault& vv) { on_quit_menu(vv.services); }, 1, true, true, false, {0}},
      {"terminate request", [](testing::OpenVault& vv) { on_terminate(vv.services); }, 1, true, true, false,
       {}},
      {"main window close", [](testing::OpenVault& vv) { on_close_requested(vv.services); }, 1, true, true,
       false, {}},
      {"quit_app command", [](testing::OpenVault& vv) { EXPECT_EQ(vv.ok("quit_app"), Json(nullptr)); },
       0, false, true, false, {0}},
      // Quit from the menu stops the loop, whose shutdown reports a terminate:
      // the clean-up still runs once.
      {"quit menu then terminate",
       [](testing::OpenVault& vv) {
         on_quit_menu(vv.services);
         on_terminate(vv.services);
       },
       1, true, true, false, {0}},
      {"close then terminate",
       [](testing::OpenVault& vv) {
         on_close_requested(vv.services);
         on_terminate(vv.services);
       },
       1, true, true, false, {}},
  };
  // Each case builds its own vault, fakes and hooks, because the fixture's hooks count into out
  // and its ports belong to v. Only the fixture's staging folder is shared, and it is refilled
  // each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh vault and fresh fakes.
    testing::OpenVault fresh;
    auto fapp = std::make_shared<FakeApp>();
    auto fdesk = std::make_shared<platform::FakeDesktop>();
    fresh.services.platform.app = fapp;
    fresh.services.platform.desktop = fdesk;
    // Without this reset, the later quit or terminate cases would find the clean-up already done
    // and skip it.
    reset_quit_cleanup_for_testing();
    Outcome o;
    vault::set_auto_backup_runner([&](vault::VaultSession& s, vault::AfterAutoBackup) {
      ++o.backups;
      bool held = false;
      std::thread([&] {
        held = !fresh.services.state.mu.try_lock();
        if (!held) fresh.services.state.mu.unlock();
      }).join();
      if (held) ++o.backups_with_lock_held;
      if (s.is_open()) ++o.backups_of_open_vault;
    });
    fill_staging();
    // Drops the fixture's closer, so that view closes are counted only into this case's o.
    clear_session_view_closers_for_testing();
    add_session_view_closer([&] { ++o.views_closed; });

    c.run(fresh);

    EXPECT_EQ(o.backups, c.backups);
    EXPECT_EQ(o.backups_with_lock_held, c.backups);
    EXPECT_EQ(o.backups_of_open_vault, c.backups);
    EXPECT_EQ(staging_removed(), c.staging_removed);
    EXPECT_EQ(fresh.session().is_open(), c.vault_open_after);
    EXPECT_EQ(o.views_closed, c.views_reset ? 1 : 0);
    // One post exactly when views are reset shows that the reset is the only work sent to the main
    // thread.
    EXPECT_EQ(fapp->posted, c.views_reset ? 1 : 0);  // views are closed on the main thread
    // The resetting paths make a single badge call that clears the badge; the other paths make
    // none.
    EXPECT_EQ(fdesk->badges, c.views_reset ? std::vector<std::optional<std::int64_t>>{std::nullopt}
                                           : std::vector<std::optional<std::int64_t>>{});
    EXPECT_EQ(fapp->exits, c.exits);
  }
}

TEST_F(Lifecycle, LockOnALockedVaultStillClearsStagingAndBadge) {
  v.ok("lock");
  // The first lock already ran its backup, closed the views and set a badge. Zeroing out and the
  // badges makes the checks count only the second lock.
  out = Outcome{};
  desktop->badges.clear();
  fill_staging();
  EXPECT_EQ(v.ok("lock"), Json(nullptr));
  auto o = finish();
  EXPECT_TRUE(staging_removed());
  EXPECT_EQ(o.backups_of_open_vault, 0);
  EXPECT_TRUE(o.badge_cleared);
  EXPECT_EQ(o.views_closed, 1);
}

TEST_F(Lifecycle, AfterLockTheFolderStaysKnown) {
  auto dir = v.session().data_dir;
  v.ok("lock");
  EXPECT_EQ(v.err("get_settings")["kind"], "locked");
  // The key is wiped but data_dir is kept, so a later unlock reopens the same folder.
  EXPECT_TRUE(v.session().key.empty());
  EXPECT_EQ(v.session().data_dir, dir);
}

TEST_F(Lifecycle, FailingPortsAreIgnored) {
  // Desktop calls now fail and the added closer throws, yet the lock must still answer null and
  // close the vault.
  desktop->fail_with = "no bus";
  add_session_view_closer([] { throw std::runtime_error("view gone"); });
  EXPECT_EQ(v.ok("lock"), Json(nullptr));
  EXPECT_FALSE(v.session().is_open());
  // Without any ports the paths still run.
  v.services.platform = platform::Platform{};
  on_quit_menu(v.services);
  EXPECT_TRUE(quit_cleanup_done());
}

}  // namespace
}  // namespace lark::shell
