// One process per application folder: the lock on "instance.lock" is held by
// the first taker, refused to every other open of the file (another process,
// or a second open in this one: flock belongs to the open file description),
// and free again once its holder is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/temp_dir.h"
#include "support/threads.h"
#include "vault/app_folder_lock.h"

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

TEST(AppFolderLock, ALockFileThatIsNotARegularFileIsNotUsed) {
  testing::TempDir dir;
  const fs::path app = dir.path() / "app";
  fs::create_directories(app);
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_symlink(elsewhere, app / APP_FOLDER_LOCK_FILE);
  const AppFolderLock through_link = AppFolderLock::take(app);
  EXPECT_EQ(through_link.outcome(), Outcome::Unavailable);
  EXPECT_FALSE(fs::exists(elsewhere)) << "the lock file was made through a symbolic link";

  fs::remove(app / APP_FOLDER_LOCK_FILE);
  fs::create_directory(app / APP_FOLDER_LOCK_FILE);
  EXPECT_EQ(AppFolderLock::take(app).outcome(), Outcome::Unavailable);
}

}  // namespace
}  // namespace lark::vault
