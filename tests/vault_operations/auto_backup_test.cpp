// Automatic backups: names, the staging archive and its copy, pruning, the
// status file, the three commands, and the waits of quit and unlock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/durable_file.h"
#include "shell/dispatcher.h"
#include "shell/lifecycle.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "support/threads.h"
#include "file_safety/location.h"
#include "vault_operations/archive.h"
#include "vault_operations/auto_backup.h"
#include "vault/backup_status.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace lark::vault {
namespace {

// The real path of the folder held open as `fd`.
std::filesystem::path folder_of(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
}

namespace fs = std::filesystem;
using lark::testing::slurp;
using lark::testing::spill;

// What a backup file begins with, then `rest`.
std::string archive_like(std::string_view rest) { return std::string(ARCHIVE_MAGIC) + std::string(rest); }

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

class AutoBackupTest : public ::testing::Test {
 protected:
  AutoBackupTest() { spill(vault.dir / "vault.meta.json", "{}"); }
  ~AutoBackupTest() override { wait_for_auto_backup_copies(std::chrono::seconds(30)); }
  // Outside the vault folder, which may not hold automatic backups.
  fs::path backups() const { return elsewhere.path() / "backups"; }
  void lock_and_wait() {
    vault.ok("lock");
    ASSERT_TRUE(wait_for_auto_backup_copies(std::chrono::seconds(30)));
  }
  std::vector<std::string> auto_backups() {
    std::vector<std::string> out;
    for (auto& n : names_in(backups())) {
      if (auto_backup_order(n)) out.push_back(n);
    }
    return out;
  }
  bool staging_left() {
    for (auto& n : names_in(vault.dir.path())) {
      if (n.find(AUTO_BACKUP_STAGING_PREFIX) != std::string::npos) return true;
    }
    return false;
  }

  testing::OpenVault vault;
  testing::TempDir elsewhere;
};

TEST(AutoBackupNames, PatternOrderAndNumbering) {
  EXPECT_EQ(auto_backup_name("2024-05-01T10-20-30Z", 2), "larkspindle-auto-2024-05-01T10-20-30Z-002.larkspindle");
  EXPECT_EQ(auto_backup_name("2024-05-01T10-20-30Z", 1000), "larkspindle-auto-2024-05-01T10-20-30Z-1000.larkspindle");
  for (const char* yes : {"larkspindle-auto-x.larkspindle", "tamrick-auto-y.tamrick", "larkspindle-auto-.tamrick"}) {
    EXPECT_TRUE(is_auto_backup_name(yes)) << yes;
  }
  for (const char* no : {"larkspindle-auto-x.zip", "backup.larkspindle", "Larkspindle-auto-x.larkspindle",
                         "larkspindle-auto-\xff.larkspindle"}) {
    EXPECT_FALSE(is_auto_backup_name(no)) << no;
  }
  auto a = auto_backup_order("tamrick-auto-2024-05-01T10-20-30Z-007.tamrick");
  auto b = auto_backup_order("larkspindle-auto-2024-05-01T10-20-30Z-010.larkspindle");
  ASSERT_TRUE(a && b);
  EXPECT_LT(*a, *b);  // the stamp, then the number: the prefix plays no part
  EXPECT_FALSE(auto_backup_order("larkspindle-auto-x.larkspindle"));
  EXPECT_FALSE(auto_backup_order("larkspindle-auto-2024-05-01T10-20-30Z-.larkspindle"));
}

TEST(AutoBackupOff, LockWritesNothing) {
  for (std::optional<std::string> setting : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("   \t")}) {
    testing::OpenVault vault;
    spill(vault.dir / "vault.meta.json", "{}");
    if (setting) set_meta(vault.db(), "auto_backup_dir", *setting);
    spill(vault.dir / AUTO_BACKUP_STATUS_FILE, "ok\tbefore\t");
    auto before = names_in(vault.dir.path());
    vault.ok("lock");
    ASSERT_TRUE(wait_for_auto_backup_copies(std::chrono::seconds(30)));
    EXPECT_EQ(slurp(vault.dir / AUTO_BACKUP_STATUS_FILE), "ok\tbefore\t");
    for (auto& n : names_in(vault.dir.path())) EXPECT_TRUE(before.count(n)) << n;
  }
}

TEST_F(AutoBackupTest, LockMakesABackupInANewFolder) {
  vault.ok("set_auto_backup_dir", {{"dir", "  " + backups().string() + "  "}});
  EXPECT_EQ(vault.ok("get_auto_backup_dir"), backups().string());
  lock_and_wait();
  auto made = auto_backups();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(verify_backup_file(backups() / made[0]).ok);
  struct stat st {};
  ASSERT_EQ(::stat((backups() / made[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "an archive is readable by its owner only";
  EXPECT_FALSE(staging_left());
  auto status = vault.ok("get_auto_backup_status");  // works with the vault locked
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["message"], "");
  EXPECT_EQ(status.begin().key(), "ok");
}

TEST_F(AutoBackupTest, PruningKeepsTheFiveNewestByTimeNotByName) {
  fs::create_directories(backups());
  // Older-prefix files from the future of their stamps' order must not make the
  // new backup delete itself.
  const char* earlier[] = {
      "tamrick-auto-2020-01-01T00-00-00Z-000.tamrick",          "tamrick-auto-2020-01-02T00-00-00Z-000.tamrick",
      "tamrick-auto-2021-01-01T00-00-00Z-000.tamrick",          "tamrick-auto-2022-01-01T00-00-00Z-000.tamrick",
      "larkspindle-auto-2023-01-01T00-00-00Z-000.larkspindle", "larkspindle-auto-2023-01-01T00-00-00Z-001.larkspindle",
      "larkspindle-auto-2023-01-01T00-00-00Z-002.larkspindle",
  };
  for (auto n : earlier) spill(backups() / n, archive_like("old"));
  const char* kept[] = {"notes.txt", "larkspindle-auto-x.zip", "larkspindle-auto-mine.larkspindle"};
  for (auto n : kept) spill(backups() / n, "mine");
  const std::string stale = ".larkspindle-auto-2022-06-01T00-00-00Z-004.larkspindle.0011223344556677.tmp";
  const std::string fresh = ".larkspindle-auto-2022-06-01T00-00-00Z-005.larkspindle.8899aabbccddeeff.tmp";
  spill(backups() / stale, archive_like("partial"));
  spill(backups() / fresh, archive_like("partial"));
  struct utimbuf old_times {1000000000, 1000000000};
  ASSERT_EQ(::utime((backups() / stale).c_str(), &old_times), 0);

  set_meta(vault.db(), "auto_backup_dir", backups().string());
  lock_and_wait();
  auto names = names_in(backups());
  for (auto n : kept) EXPECT_TRUE(names.count(n)) << n;
  EXPECT_FALSE(names.count(stale));
  EXPECT_TRUE(names.count(fresh));  // may still be written by someone
  auto made = auto_backups();
  ASSERT_EQ(made.size(), 5u);
  std::set<std::string> remaining(made.begin(), made.end());
  EXPECT_EQ(std::count_if(made.begin(), made.end(), [&](auto& n) { return !std::count(std::begin(earlier), std::end(earlier), n); }),
            1);  // the new one survived
  EXPECT_TRUE(remaining.count("tamrick-auto-2022-01-01T00-00-00Z-000.tamrick"));
  EXPECT_FALSE(remaining.count("tamrick-auto-2021-01-01T00-00-00Z-000.tamrick"));
}

TEST_F(AutoBackupTest, FutureDatedNamesNeverMakeTheNewBackupDeleteItself) {
  fs::create_directories(backups());
  // Five backups from a clock that was years ahead, and five from one a few
  // hours ahead (within a day: they are ranked by their names).
  std::vector<std::string> far, near;
  for (int i = 0; i < 5; ++i) {
    far.push_back(auto_backup_name("2099-01-0" + std::to_string(i + 1) + "T00-00-00Z", 7));
    spill(backups() / far.back(), archive_like("far"));
  }
  std::string soon = core::iso8601_utc(core::unix_seconds_now() + 6 * 60 * 60);
  std::replace(soon.begin(), soon.end(), ':', '-');
  for (int i = 0; i < 5; ++i) {
    near.push_back(auto_backup_name(soon, 900 + i));
    spill(backups() / near.back(), archive_like("near"));
  }
  set_meta(vault.db(), "auto_backup_dir", backups().string());
  lock_and_wait();
  auto names = names_in(backups());
  for (auto& n : far) EXPECT_TRUE(names.count(n)) << "not ranked, so never deleted: " << n;
  // The new one is kept with the four newest of the near ones.
  std::vector<std::string> made;
  for (auto& n : auto_backups()) {
    if (slurp(backups() / n) != archive_like("far") && slurp(backups() / n) != archive_like("near")) made.push_back(n);
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(verify_backup_file(backups() / made[0]).ok);
  EXPECT_FALSE(names.count(near[0]));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(names.count(near[i])) << near[i];
  auto status = read_backup_status(vault.dir.path());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok) << status->message;
}

// A backup folder shared with others: files under backups' names that are not
// archives, or not this user's, or not regular files, are neither counted nor
// removed, so planting newer names never makes a lock delete the real backups.
TEST_F(AutoBackupTest, PruningCountsOnlyTheUsersOwnArchives) {
  fs::create_directories(backups());
  std::vector<std::string> real;
  for (int i = 1; i <= 3; ++i) {
    real.push_back(auto_backup_name("2020-01-0" + std::to_string(i) + "T00-00-00Z", 0));
    spill(backups() / real.back(), archive_like("real"));
  }
  std::vector<std::string> planted;
  for (int i = 1; i <= 5; ++i) {
    planted.push_back(auto_backup_name("2024-01-0" + std::to_string(i) + "T00-00-00Z", 0));
    spill(backups() / planted.back(), "not an archive");
  }
  planted.push_back(auto_backup_name("2024-02-01T00-00-00Z", 0));
  fs::create_directory(backups() / planted.back());
  planted.push_back(auto_backup_name("2024-02-02T00-00-00Z", 0));
  fs::create_symlink(backups() / real[0], backups() / planted.back());
  planted.push_back(auto_backup_name("2024-02-03T00-00-00Z", 0));
  spill(backups() / planted.back(), std::string(ARCHIVE_MAGIC.substr(0, 4)));  // cut short: not a whole beginning
  if (::geteuid() == 0) {
    // Another user's archive (only root can give a file away).
    planted.push_back(auto_backup_name("2024-02-04T00-00-00Z", 0));
    spill(backups() / planted.back(), archive_like("theirs"));
    ASSERT_EQ(::chown((backups() / planted.back()).c_str(), 4242, 4242), 0);
  }
  // A copy cut short that is not an archive's beginning, long forgotten.
  const std::string stale = "." + auto_backup_name("2021-06-01T00-00-00Z", 4) + ".0011223344556677.tmp";
  spill(backups() / stale, "not a copy");
  struct utimbuf old_times {1000000000, 1000000000};
  ASSERT_EQ(::utime((backups() / stale).c_str(), &old_times), 0);

  set_meta(vault.db(), "auto_backup_dir", backups().string());
  lock_and_wait();
  const auto names = names_in(backups());
  for (const auto& n : real) EXPECT_TRUE(names.count(n)) << "a real backup was deleted: " << n;
  for (const auto& n : planted) EXPECT_TRUE(names.count(n)) << n;
  EXPECT_TRUE(names.count(stale));
  const auto status = read_backup_status(vault.dir.path());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok) << status->message;
}

TEST_F(AutoBackupTest, ABackupRemovedAfterItWasWrittenIsReportedAsAFailure) {
  // Whatever removes the new backup right after the copy (here: every rename
  // into the folder succeeds, then the file is taken away), the status says so.
  class TakeAway : public core::FileOps {
   public:
    explicit TakeAway(fs::path dir) : dir_(std::move(dir)), scope_(*this) {}
    int rename(const char* from, const char* to) override {
      int rc = core::FileOps::rename(from, to);
      if (rc == 0 && fs::path(to).parent_path() == dir_) ::unlink(to);
      return rc;
    }
    int renameat(int from_dir, const char* from, int to_dir, const char* to) override {
      int rc = core::FileOps::renameat(from_dir, from, to_dir, to);
      if (rc == 0 && folder_of(to_dir) == dir_) ::unlinkat(to_dir, to, 0);
      return rc;
    }

   private:
    fs::path dir_;
    core::ScopedFileOps scope_;
  };
  fs::create_directories(backups());
  set_meta(vault.db(), "auto_backup_dir", backups().string());
  {
    TakeAway fault(backups());
    lock_and_wait();
  }
  auto status = read_backup_status(vault.dir.path());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->ok);
  EXPECT_NE(status->message.find("could not be kept"), std::string::npos) << status->message;
}

// "get_auto_backup_status" sent the moment the new archive appears under its
// name answers that backup's outcome: never none (the first backup) and never
// the attempt before it.
TEST_F(AutoBackupTest, TheStatusAskedAsTheArchiveAppearsIsThatBackups) {
  // Sends the status command from the copy thread right after the rename
  // that puts the archive in place, without waiting for its answer.
  class AskOnArrival : public core::FileOps {
   public:
    AskOnArrival(fs::path dir, shell::Dispatcher& dispatcher)
        : dir_(std::move(dir)), dispatcher_(dispatcher), scope_(*this) {}
    int renameat(int from_dir, const char* from, int to_dir, const char* to) override {
      const int rc = core::FileOps::renameat(from_dir, from, to_dir, to);
      if (rc == 0 && folder_of(to_dir) == dir_ && auto_backup_order(to)) {
        auto done = std::make_shared<std::promise<shell::Reply>>();
        answer = done->get_future();
        dispatcher_.dispatch("get_auto_backup_status", shell::CallBody::json_text("{}"),
                             [done](shell::Reply r) { done->set_value(std::move(r)); });
      }
      return rc;
    }
    std::future<shell::Reply> answer;

   private:
    fs::path dir_;
    shell::Dispatcher& dispatcher_;
    core::ScopedFileOps scope_;
  };
  fs::create_directories(backups());
  vault.ok("set_auto_backup_dir", {{"dir", backups().string()}});
  const bool earlier_status[] = {false, true};
  for (bool earlier : earlier_status) {
    SCOPED_TRACE(earlier ? "after a failed attempt" : "the first backup");
    if (earlier) {
      vault.reopen();
      write_auto_backup_status(vault.dir.path(), false, "the disk was full");
    }
    shell::Reply r;
    {
      AskOnArrival ask(backups(), *vault.dispatcher);
      lock_and_wait();
      ASSERT_TRUE(ask.answer.valid()) << "the archive never appeared";
      r = ask.answer.get();
    }
    ASSERT_TRUE(r.ok) << r.json;
    const auto status = core::Json::parse(r.json);
    ASSERT_TRUE(status.is_object()) << status;
    EXPECT_EQ(status["ok"], true) << status;
    EXPECT_EQ(status["message"], "") << status;
  }
  EXPECT_EQ(auto_backups().size(), 2u);
}

TEST_F(AutoBackupTest, TheFolderMustBeAbsoluteAndOutsideTheVaultAndApplicationFolders) {
  testing::AppFolderEnv env;
  fs::create_directories(env.app_folder());
  fs::create_directories(elsewhere / "real");
  fs::create_symlink(vault.dir.path(), elsewhere / "link-to-vault");
  const std::string refused[] = {
      "backups",                                              // relative: would land in the working folder
      "./backups",                                            //
      (vault.dir / "aux").string(),                           // inside the vault: each backup holds the last
      (vault.dir / "blobs" / "new").string(),                 //
      vault.dir.path().string(),                              // the vault folder itself
      (elsewhere / "real" / ".." / "link-to-vault" / "x").string(),  // through ".." and a link
      (elsewhere / "link-to-vault").string(),                 //
      (env.app_folder() / "backups").string(),                // the application folder
  };
  for (const auto& dir : refused) {
    SCOPED_TRACE(dir);
    auto e = vault.err("set_auto_backup_dir", {{"dir", dir}});
    EXPECT_EQ(e["kind"], "validation");
    EXPECT_FALSE(get_meta(vault.db(), "auto_backup_dir").has_value());
  }
  // A folder whose name is not text arrives as a file URI: it can't be stored
  // as a setting, and the answer says how to fix it.
  auto unreadable = vault.err("set_auto_backup_dir", {{"dir", "file:///media/usb/caf%E9"}});
  EXPECT_EQ(unreadable["kind"], "validation");
  EXPECT_EQ(unreadable["message"],
            "That folder's name can't be read as text, so it can't be kept as a setting. Rename the folder (in the "
            "file manager) and choose it again.");
  vault.ok("set_auto_backup_dir", {{"dir", backups().string()}});
  EXPECT_EQ(get_meta(vault.db(), "auto_backup_dir"), backups().string());

  // A folder stored before the check (or by an older version) is refused when
  // a backup runs, and the status says why; nothing is written there.
  for (const auto& dir : {std::string("relative/backups"), (vault.dir / "aux").string()}) {
    SCOPED_TRACE(dir);
    set_meta(vault.db(), "auto_backup_dir", dir);
    {
      std::lock_guard g(vault.services.state.mu);
      run_auto_backup_now(vault.session());
    }
    ASSERT_TRUE(wait_for_auto_backup_copies(std::chrono::seconds(30)));
    auto status = read_backup_status(vault.dir.path());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->ok);
    EXPECT_FALSE(status->message.empty());
    EXPECT_FALSE(fs::exists(vault.dir / "aux"));
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_FALSE(staging_left());
  }
}

TEST_F(AutoBackupTest, AFolderThatCannotBeMadeRecordsTheSystemsError) {
  spill(elsewhere / "blocker", "a file, not a folder");
  set_meta(vault.db(), "auto_backup_dir", (elsewhere / "blocker" / "sub").string());
  lock_and_wait();
  auto status = read_backup_status(vault.dir.path());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->ok);
  EXPECT_NE(status->message.find("os error"), std::string::npos) << status->message;
  EXPECT_FALSE(staging_left());
}

TEST(AutoBackupStatus, ReadingTheFile) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::optional<AutoBackupStatus> want;
  };
  const Case cases[] = {
      {"ok\t2024-01-01T00:00:00Z", AutoBackupStatus{true, "2024-01-01T00:00:00Z", ""}},
      {"err\tT\tdisk\tfull", AutoBackupStatus{false, "T", "disk\tfull"}},
      {"ok", std::nullopt},
      {"ok\t\xff\t", std::nullopt},
  };
  for (const auto& c : cases) {
    spill(dir / AUTO_BACKUP_STATUS_FILE, c.text);
    auto got = read_backup_status(dir.path());
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->ok, c.want->ok);
      EXPECT_EQ(got->at, c.want->at);
      EXPECT_EQ(got->message, c.want->message);
    }
  }
  write_auto_backup_status(dir.path(), false, "a\tb\nc\rd");
  auto line = slurp(dir / AUTO_BACKUP_STATUS_FILE);
  EXPECT_TRUE(line.starts_with("err\t"));
  EXPECT_TRUE(line.ends_with("\ta b c\rd"));
}

TEST_F(AutoBackupTest, SettingCommands) {
  EXPECT_EQ(vault.ok("get_auto_backup_dir"), nullptr);
  vault.ok("set_auto_backup_dir", {{"dir", nullptr}});
  EXPECT_EQ(get_meta(vault.db(), "auto_backup_dir"), "");
  EXPECT_EQ(vault.ok("get_auto_backup_dir"), nullptr);
  EXPECT_EQ(vault.ok("get_auto_backup_status"), nullptr);
  spill(vault.dir / AUTO_BACKUP_STATUS_FILE, "ok");
  EXPECT_EQ(vault.ok("get_auto_backup_status"), nullptr);
}

// Holds every file creation in the backup folder until released.
class HoldCopies : public core::FileOps {
 public:
  explicit HoldCopies(fs::path dir) : dir_(std::move(dir)), scope_(*this) {}
  int open(const char* path, int flags, mode_t mode) override {
    if (fs::path(path).parent_path() == dir_) {
      std::unique_lock g(mu_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(g, [&] { return released_; });
    }
    return core::FileOps::open(path, flags, mode);
  }
  int openat(int dir, const char* name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) && folder_of(dir) == dir_) hold();
    return core::FileOps::openat(dir, name, flags, mode);
  }
  void hold() {
    std::unique_lock g(mu_);
    held_ = true;
    cv_.notify_all();
    cv_.wait(g, [&] { return released_; });
  }
  void wait_held() {
    std::unique_lock g(mu_);
    cv_.wait(g, [&] { return held_; });
  }
  void release() {
    std::lock_guard g(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  fs::path dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
  core::ScopedFileOps scope_;
};

TEST_F(AutoBackupTest, UnlockTidyUpSparesARunningCopyAndQuitWaitsForIt) {
  fs::create_directories(backups());
  set_meta(vault.db(), "auto_backup_dir", backups().string());
  spill(vault.dir / ".auto-backup-staging-999999.tmp", "left by a process that ended");
  HoldCopies hold(backups());
  {
    const pid_t quitting = testing::this_thread_id();
    std::thread releaser([&] {
      hold.wait_held();
      // The copy is running: the after-unlock tidy-up must leave its staging file.
      sync_backup_status(vault.db(), vault.dir.path());
      EXPECT_TRUE(staging_left());
      EXPECT_FALSE(fs::exists(vault.dir / ".auto-backup-staging-999999.tmp"));
      EXPECT_TRUE(testing::wait_until_asleep(quitting));  // quit is waiting for the copy
      hold.release();
    });
    shell::quit_from_menu(vault.services.state);  // waits for the copy
    EXPECT_EQ(auto_backups().size(), 1u);
    EXPECT_FALSE(staging_left());
    releaser.join();
  }
}

TEST_F(AutoBackupTest, FailedStepsLeaveNoHalfBackupAndTheVaultOpens) {
  set_meta(vault.db(), "auto_backup_dir", backups().string());
  class FailNth : public core::FileOps {
   public:
    explicit FailNth(int n) : n_(n), scope_(*this) {}
    ssize_t write(int fd, const void* d, std::size_t len) override { return fail() ? -1 : core::FileOps::write(fd, d, len); }
    int fsync(int fd) override { return fail() ? -1 : core::FileOps::fsync(fd); }
    int rename(const char* a, const char* b) override { return fail() ? -1 : core::FileOps::rename(a, b); }
    int mkdir(const char* p, mode_t m) override { return fail() ? -1 : core::FileOps::mkdir(p, m); }

   private:
    bool fail() {
      // Only the steps this test's thread runs count: the copy thread's own
      // steps go through untouched, so each run fails at one known step.
      if (std::this_thread::get_id() != owner_) return false;
      if (++seen_ != n_) return false;
      errno = EIO;
      return true;
    }
    std::atomic<int> seen_{0};
    int n_;
    std::thread::id owner_ = std::this_thread::get_id();
    core::ScopedFileOps scope_;
  };
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    std::size_t before = auto_backups().size();
    {
      // The fault outlives the copy thread, which reaches the file operations
      // through it until the copy ends.
      FailNth fault(n);
      {
        std::lock_guard g(vault.services.state.mu);
        run_auto_backup_now(vault.session());
      }
      ASSERT_TRUE(wait_for_auto_backup_copies(std::chrono::seconds(30)));
    }
    EXPECT_FALSE(staging_left());
    auto status = read_backup_status(vault.dir.path());
    ASSERT_TRUE(status);
    for (auto& name : auto_backups()) EXPECT_TRUE(verify_backup_file(backups() / name).ok) << name;
    EXPECT_EQ(auto_backups().size(), std::min<std::size_t>(before + (status->ok ? 1 : 0), 5));
    EXPECT_EQ(get_meta(vault.db(), "schema_version").has_value(), true);  // still readable
  }
}

}  // namespace
}  // namespace lark::vault
