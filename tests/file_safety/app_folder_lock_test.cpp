// One process per application folder: the lock on "instance.lock" is held by
// the first taker, refused to every other open of the file (another process,
// or a second open in this one: flock belongs to the open file description),
// free again once its holder is gone, and never lost while the holder lives
// (an erase keeps it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/app_env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "file_safety/app_folder_lock.h"
#include "vault_operations/erase.h"
#include "file_safety/location.h"
#include "vault/pending_operation.h"
#include "vault/session.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using Outcome = AppFolderLock::Outcome;

TEST(AppFolderLock, TheFirstHoldsAndEveryOtherIsRefusedUntilItEnds) {
  testing::TempDir dir;
  const fs::path app = dir.path() / "data" / "app.tamrick.desktop";  // made on the way, private
  std::optional<AppFolderLock> first(AppFolderLock::take(app));
  ASSERT_TRUE(first->held()) << first->error();
  struct stat st {};
  ASSERT_EQ(::stat(app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((app / APP_FOLDER_LOCK_FILE).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(AppFolderLock::take(app).outcome(), Outcome::InUse);

  // A second process is refused too (the child only takes the lock and says
  // what it got).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(AppFolderLock::take(app).outcome() == Outcome::InUse ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process was not refused";

  // The refused opens are closed, and the holder's descriptor does not pass
  // to a program this one starts (an updated build started in its place
  // takes the lock again).
  int open_cloexec = 0, open_plain = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != app / APP_FOLDER_LOCK_FILE) continue;
    const int fd = std::stoi(e.path().filename().string());
    (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? ++open_cloexec : ++open_plain;
  }
  EXPECT_EQ(open_cloexec, 1);
  EXPECT_EQ(open_plain, 0);

  first.reset();
  EXPECT_TRUE(AppFolderLock::take(app).held()) << "the lock outlived its holder";
}

// A start while the copy before it is still ending (its window gone, its
// clean-up not yet done) waits for it rather than refusing.
TEST(AppFolderLock, AStartWaitsForACopyThatIsEnding) {
  testing::TempDir dir;
  const fs::path app = dir.path() / "app";
  std::optional<AppFolderLock> ending(AppFolderLock::take(app));
  ASSERT_TRUE(ending->held());
  std::atomic<pid_t> taker{0};
  std::optional<AppFolderLock> next;
  std::thread start([&] {
    taker = testing::this_thread_id();
    next.emplace(AppFolderLock::take(app, std::chrono::minutes(1)));
  });
  while (taker == 0) std::this_thread::yield();
  EXPECT_TRUE(testing::wait_until_asleep(taker));  // waiting its turn
  ending.reset();
  start.join();
  EXPECT_TRUE(next->held());
}

// What stands at the lock file's name and is not a regular file is removed
// (a link never followed) and a private file made in its place, which is
// then held.
TEST(AppFolderLock, ALockFileThatIsNotARegularFileIsReplaced) {
  const std::pair<const char*, std::function<void(const fs::path& at, const fs::path& elsewhere)>> odd[] = {
      {"a link", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }},
      {"a link to a file", [](const fs::path& at, const fs::path& elsewhere) {
         testing::spill(elsewhere, "kept");
         fs::create_symlink(elsewhere, at);
       }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"a pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& [what, make] : odd) {
    SCOPED_TRACE(what);
    testing::TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    const fs::path elsewhere = dir.path() / "elsewhere";
    make(app / APP_FOLDER_LOCK_FILE, elsewhere);
    std::optional<AppFolderLock> lock(AppFolderLock::take(app));
    EXPECT_TRUE(lock->held()) << lock->error();
    struct stat st {};
    ASSERT_EQ(::lstat((app / APP_FOLDER_LOCK_FILE).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing was made or changed through the link.
    if (std::string_view(what) == "a link to a file") {
      EXPECT_EQ(testing::slurp(elsewhere), "kept");
    } else {
      EXPECT_FALSE(fs::exists(elsewhere));
    }
    EXPECT_EQ(AppFolderLock::take(app).outcome(), Outcome::InUse);
  }
}

// A holder that ends removes the folder when only its lock file is left; a
// start waiting for it meanwhile takes a lock on a file that has the name,
// not on the one that lost it.
TEST(AppFolderLock, AHolderThatRemovesTheFolderHandsOverToTheWaitingStart) {
  testing::TempDir dir;
  const fs::path app = dir.path() / "app";
  std::optional<AppFolderLock> ending(AppFolderLock::take(app));
  ASSERT_TRUE(ending->held());
  testing::spill(app / "location.json", "kept");
  ending->remove_folder_if_only_the_lock_is_left(app);  // something else is there
  EXPECT_TRUE(fs::exists(app / APP_FOLDER_LOCK_FILE));
  fs::remove(app / "location.json");

  std::atomic<pid_t> taker{0};
  std::optional<AppFolderLock> next;
  std::thread start([&] {
    taker = testing::this_thread_id();
    next.emplace(AppFolderLock::take(app, std::chrono::minutes(1)));
  });
  while (taker == 0) std::this_thread::yield();
  EXPECT_TRUE(testing::wait_until_asleep(taker));  // waiting its turn
  ending->remove_folder_if_only_the_lock_is_left(app);
  EXPECT_FALSE(fs::exists(app / APP_FOLDER_LOCK_FILE));
  ending.reset();
  start.join();
  ASSERT_TRUE(next->held()) << next->error();
  // The lock is on the file named "instance.lock": a third start is refused.
  EXPECT_TRUE(fs::exists(app / APP_FOLDER_LOCK_FILE));
  EXPECT_EQ(AppFolderLock::take(app).outcome(), Outcome::InUse);
}

// The window erases everything and keeps running: the folder stays held, so
// a second copy started then is refused, before a new setup and after it.
TEST(AppFolderLock, AnEraseKeepsTheFolderHeldAgainstASecondProcess) {
  testing::TempDir root;
  const fs::path home = root.path() / "home";
  testing::ScopedEnv home_env("HOME", home.string());
  testing::ScopedEnv data_env("XDG_DATA_HOME", (home / ".local/share").string());
  testing::ScopedEnv cache_env("XDG_CACHE_HOME", (home / ".cache").string());
  testing::FastKdf kdf;
  EraseEnvironment erase_env;
  erase_env.places = [](const fs::path& h) {
    return protected_places_from(h, {h / "Documents"}, {h / ".config", h / ".local/share", h / ".cache"}, {});
  };
  const fs::path app = get_app_folder();
  std::optional<AppFolderLock> window(AppFolderLock::take(app));
  ASSERT_TRUE(window->held());
  auto second_process_is_refused = [&] {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(AppFolderLock::take(app).outcome() == Outcome::InUse ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "vault in a chosen folder" : "vault in the application folder");
    AppState state;
    const std::optional<std::string> dir =
        chosen ? std::optional<std::string>((home / "LarkVault").string()) : std::nullopt;
    setup_vault(state, "first password", dir);
    ASSERT_TRUE(second_process_is_refused());
    const EraseReport report = erase_everything(state, {}, false, erase_env);
    EXPECT_TRUE(report.failed.empty()) << report.to_json();
    EXPECT_FALSE(settle_and_find_vault().initialized);
    // Only the lock file is left, and it is still the one held.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(app)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{std::string(APP_FOLDER_LOCK_FILE)});
    EXPECT_TRUE(second_process_is_refused()) << "a second copy took the folder after the erase";
    // A new vault made by this window is still its own.
    AppState next;
    setup_vault(next, "second password", dir);
    EXPECT_TRUE(second_process_is_refused()) << "a second copy took the folder after a setup";
    erase_everything(next, {}, false, erase_env);
  }
  // The window closes: nothing is left.
  window->remove_folder_if_only_the_lock_is_left(app);
  EXPECT_FALSE(fs::exists(app));
}

}  // namespace
}  // namespace lark::vault
