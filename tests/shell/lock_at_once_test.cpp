// "lock" answers at once whatever the command worker is held in. A source on a
// file system that stops answering (a hung network share) holds an import, a
// preview, a backup check or a restore inside read(); the lock must not wait
// for it: it answers while the read still hangs, no later command finds the
// vault open, the vault key is gone from the process once the read returns,
// and the held command's answer is "The vault is locked." instead of what it
// read. And a lock that arrives while a saved sign-in's unlock is under way
// wins over it, whether the vault was open or locked before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/json.h"
#include "platform/fake/fake_keyring.h"
#include "shell/dispatcher.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/memory_scan.h"
#include "vault_operations/auto_backup.h"
#include "file_safety/backup_temporaries.h"
#include "vault/db.h"
#include "vault/hooks.h"
#include "vault/kdf.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault_operations/password_change.h"
#include "vault_operations/snapshot.h"

namespace lark::shell {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// Only ends a hang; every wait below ends on the state it waits for.
constexpr auto kHang = 60s;

const Json kLocked = {{"kind", "locked"}, {"message", "The vault is locked."}};

// Holds every read of one file, once armed, until released, as on a share
// that stopped answering; counts the reads of that file after the release.
class HeldReads : public core::FileOps {
 public:
  HeldReads() { scope_.emplace(*this); }
  // Armed from the start on `file`.
  explicit HeldReads(const fs::path& file) : file_(fs::canonical(file)) { scope_.emplace(*this); }
  // Lets the held reads go, and waits until no read is inside this object.
  ~HeldReads() override {
    release();
    scope_.reset();
    while (inside_ > 0) std::this_thread::yield();
  }
  void arm(const fs::path& file) {
    std::lock_guard lock(mu_);
    file_ = fs::canonical(file);
  }
  ssize_t read(int fd, void* data, std::size_t n) override {
    Inside in(inside_);
    hold_or_count(fd);
    return core::FileOps::read(fd, data, n);
  }
  ssize_t pread(int fd, void* data, std::size_t n, off_t at) override {
    Inside in(inside_);
    hold_or_count(fd);
    return core::FileOps::pread(fd, data, n, at);
  }
  bool wait_held() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  int reads_after_release() {
    std::lock_guard lock(mu_);
    return after_;
  }

 private:
  void hold_or_count(int fd) {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    std::unique_lock lock(mu_);
    if (file_.empty() || p != file_) return;
    if (released_) {
      ++after_;
      return;
    }
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  struct Inside {
    explicit Inside(std::atomic<int>& n) : n_(n) { ++n_; }
    ~Inside() { --n_; }
    std::atomic<int>& n_;
  };
  std::mutex mu_;
  std::condition_variable changed_;
  fs::path file_;
  bool held_ = false, released_ = false;
  int after_ = 0;
  std::atomic<int> inside_{0};
  std::optional<core::ScopedFileOps> scope_;
};

// A key derivation (the tests' fast one, testing::fast_kdf_key) that, once
// armed, holds each derivation until released; `started` counts the
// derivations that reached it since it was armed.
class GatedKdf {
 public:
  GatedKdf() {
    vault::set_kdf_for_testing([this](std::string_view pw, std::span<const std::uint8_t> salt, std::uint32_t,
                                      std::uint32_t, std::uint32_t) {
      {
        std::unique_lock lock(mu_);
        if (armed_) {
          ++started_;
          changed_.notify_all();
          changed_.wait(lock, [&] { return released_; });
        }
      }
      return testing::fast_kdf_key(pw, salt);
    });
  }
  ~GatedKdf() {
    release();
    vault::set_kdf_for_testing(nullptr);
  }
  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
    released_ = false;
    started_ = 0;
  }
  bool wait_started() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return started_ > 0; });
  }
  // Lets held derivations go on, and disarms.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    armed_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  bool armed_ = false, released_ = false;
};

class LockAtOnce : public ::testing::Test {
 protected:
  LockAtOnce() { services_.platform.keyring = std::make_shared<platform::FakeKeyring>(); }

  std::future<Reply> send(const char* name, const Json& args = Json::object()) {
    auto done = std::make_shared<std::promise<Reply>>();
    auto reply = done->get_future();
    EXPECT_TRUE(dispatcher_.dispatch(name, CallBody::json_text(core::dump_compact(args)),
                                     [done](Reply r) { done->set_value(std::move(r)); }));
    return reply;
  }
  static Reply got(std::future<Reply>& f) {
    if (f.wait_for(kHang) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return Reply::error("\"no answer\"");
    }
    return f.get();
  }
  Json ok(const char* name, const Json& args = Json::object()) {
    auto f = send(name, args);
    Reply r = got(f);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return r.ok && !r.is_bytes ? Json::parse(r.json) : Json();
  }
  bool vault_open() {
    std::lock_guard g(services_.state.mu);
    return services_.state.session.is_open();
  }
  // The session's vault key, masked as it is copied: the test never holds it plain.
  testing::MaskedText vault_key() {
    testing::MaskedText m;
    std::lock_guard g(services_.state.mu);
    for (auto b : services_.state.session.key.span()) m.masked.push_back(static_cast<std::uint8_t>(b ^ m.mask));
    return m;
  }

  testing::AppFolderEnv env_;
  testing::StagingEnv staging_;
  GatedKdf kdf_;
  Services services_;
  Dispatcher dispatcher_{build_registry(), services_};
};

// For each command that reads a source: the read hangs, "lock" answers while
// it hangs, a later command is refused, and once the read returns the held
// command answers "locked", the vault key is nowhere in the process, and the
// vault is as it was (the import, the restore did not happen).
TEST_F(LockAtOnce, LockAnswersWhileASourceReadHangs) {
  const fs::path letter = env_.root() / "letter.txt";
  testing::spill(letter, std::string(300 * 1024, 'x'));
  const fs::path archive = env_.root() / "empty.larkspindle";

  struct Case {
    const char* command;
    Json args;
    const fs::path* source;
    bool keeps_key_while_reading;  // holds a copy of the vault key (to encrypt what it reads)
    bool file_work = false;        // runs off the command worker: later commands do not wait for it
  };
  const Case cases[] = {
      {"import_document",
       {{"srcPath", letter.string()}, {"new", {{"title", "Letter"}, {"category", "Other"}}}},
       &letter, true},
      {"read_source_preview", {{"srcPath", letter.string()}}, &letter, false},
      {"verify_backup", {{"archivePath", archive.string()}}, &archive, false, true},
      {"restore_backup", {{"archivePath", archive.string()}}, &archive, false},
  };

  ok("setup", {{"password", "correct horse battery"}});
  ok("create_backup", {{"destPath", archive.string()}});  // of the vault without documents
  ok("import_document", {{"srcPath", letter.string()}, {"new", {{"title", "Kept"}, {"category", "Other"}}}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    if (!vault_open()) ok("unlock", {{"password", "correct horse battery"}});
    const testing::MaskedText key = vault_key();
    ASSERT_EQ(key.masked.size(), 32u);

    std::future<Reply> held, lock, later;
    {
      HeldReads hung(*c.source);
      held = send(c.command, c.args);
      ASSERT_TRUE(hung.wait_held()) << "the source was never read: "
                                     << (held.wait_for(0s) == std::future_status::ready ? held.get().json : "");

      lock = send("lock");
      const Reply locked = got(lock);
      EXPECT_TRUE(locked.ok) << locked.json;
      EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << "the read should still hang";
      // The session's key is wiped at once; the held command's own copy, if
      // it has one, only when its read returns.
      const auto copies = testing::find_in_memory(key);
      if (c.keeps_key_while_reading) {
        EXPECT_FALSE(copies.empty()) << "the scan should see the held command's copy";
      } else {
        EXPECT_TRUE(copies.empty()) << copies.size() << " copies of the vault key while the read hangs";
      }
      EXPECT_FALSE(vault_open());
      later = send("list_documents", {{"filter", Json::object()}});
      if (c.file_work) {
        const Reply l = got(later);  // answered while the read still hangs
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
        std::promise<Reply> answered;
        answered.set_value(l);
        later = answered.get_future();
      } else {
        EXPECT_EQ(later.wait_for(0s), std::future_status::timeout);
      }
    }  // the read returns

    const Reply r = got(held);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.is_bytes);
    EXPECT_TRUE(r.bytes.empty());
    if (!r.ok) {
      EXPECT_EQ(Json::parse(r.json), kLocked);
    }
    const Reply l = got(later);
    EXPECT_FALSE(l.ok);
    if (!l.ok) {
      EXPECT_EQ(Json::parse(l.json), kLocked);
    }
    dispatcher_.drain();

    std::string error;
    const auto copies = testing::find_in_memory(key, &error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_TRUE(copies.empty()) << copies.size() << " copies of the vault key, the first at " << copies.front();

    ok("unlock", {{"password", "correct horse battery"}});
    EXPECT_EQ(ok("document_count"), 1) << "the vault changed behind the lock";
  }
}

// Holds a backup at given steps of its snapshot (vault_operations/snapshot.h) until each
// is released, and notes every step reached. The probe shares its state, so a
// backup thread still waking from a hold after this object is gone touches
// nothing freed.
class HeldSnapshot {
 public:
  explicit HeldSnapshot(std::initializer_list<std::string> steps) : state_(std::make_shared<State>()) {
    state_->holds.assign(steps.begin(), steps.end());
    vault::set_snapshot_probe_for_testing([state = state_](std::string_view at, const fs::path& dir) {
      std::unique_lock lock(state->mu);
      state->seen.emplace(std::string(at), dir);
      state->changed.notify_all();
      if (std::find(state->holds.begin(), state->holds.end(), at) == state->holds.end()) return;
      const std::string step(at);
      state->changed.wait(lock, [&] { return state->all_released || state->released.count(step) > 0; });
    });
  }
  explicit HeldSnapshot(std::string step) : HeldSnapshot({std::move(step)}) {}
  ~HeldSnapshot() {
    release();
    vault::set_snapshot_probe_for_testing(nullptr);
  }
  // The snapshot's folder once `step` is reached.
  std::optional<fs::path> wait_seen(const std::string& step) {
    std::unique_lock lock(state_->mu);
    state_->changed.wait_for(lock, kHang, [&] { return state_->seen.count(step) > 0; });
    const auto it = state_->seen.find(step);
    return it == state_->seen.end() ? std::nullopt : std::optional<fs::path>(it->second);
  }
  // The snapshot's folder once the backup is held at the first step.
  std::optional<fs::path> wait_held() { return wait_seen(state_->holds.front()); }
  void release(const std::string& step) {
    std::lock_guard lock(state_->mu);
    state_->released.insert(step);
    state_->changed.notify_all();
  }
  void release() {
    std::lock_guard lock(state_->mu);
    state_->all_released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::vector<std::string> holds;
    std::mutex mu;
    std::condition_variable changed;
    std::map<std::string, fs::path> seen;
    std::set<std::string> released;
    bool all_released = false;
  };
  std::shared_ptr<State> state_;
};

// "lock" with an automatic-backup folder answers while the automatic backup
// is still under way: under the lock only the snapshot's folder is made and
// the database and the settings file linked; the document files are linked,
// and the archive written, by the backup thread. The session's key is gone
// meanwhile (the archive holds the encrypted files as they are). An unlock
// waits until every file is linked and the archive writer has read the
// database, then opens the vault while the rest is still written, and what
// it then changes, a document deleted and one imported, even written into
// the database file itself, is not in the archive: the archive holds the
// vault as it was at the lock.
TEST_F(LockAtOnce, LockAnswersWhileTheAutomaticBackupIsStillWritten) {
  const fs::path letter = env_.root() / "letter.txt";
  testing::spill(letter, std::string(64 * 1024, 'x'));
  const fs::path backups = env_.root() / "auto";
  ok("setup", {{"password", "correct horse battery"}});
  const Json before =
      ok("import_document", {{"srcPath", letter.string()}, {"new", {{"title", "Before the lock"}, {"category", "Other"}}}});
  ok("set_auto_backup_dir", {{"dir", backups.string()}});
  const testing::MaskedText key = vault_key();
  {
    HeldSnapshot hold({"linking", "archive", "database read"});
    auto lock = send("lock");
    const auto snapshot = hold.wait_held();
    ASSERT_TRUE(snapshot) << "the automatic backup never began to link the documents";
    const Reply locked = got(lock);
    EXPECT_TRUE(locked.ok) << locked.json;
    EXPECT_FALSE(vault_open());
    EXPECT_EQ(fs::hard_link_count(*snapshot / "vault.db"), 2u) << "the database should be linked, not copied";
    EXPECT_TRUE(fs::exists(*snapshot / "vault.meta.json"));
    EXPECT_FALSE(fs::exists(*snapshot / "blobs")) << "the documents should be linked after the lock";
    const auto copies = testing::find_in_memory(key);
    EXPECT_TRUE(copies.empty()) << copies.size() << " copies of the vault key while the archive is written";

    auto unlock = send("unlock", {{"password", "correct horse battery"}});
    EXPECT_EQ(hold.wait_seen("links wait"), snapshot) << "the unlock should wait for the documents to be linked";
    EXPECT_EQ(unlock.wait_for(0s), std::future_status::timeout);
    hold.release("linking");
    ASSERT_TRUE(hold.wait_seen("archive"));
    EXPECT_EQ(hold.wait_seen("database wait"), snapshot) << "the unlock should wait for the database to be read";
    EXPECT_EQ(unlock.wait_for(0s), std::future_status::timeout);
    EXPECT_FALSE(vault_open());

    hold.release("archive");
    ASSERT_TRUE(hold.wait_seen("database read"));
    const Reply unlocked = got(unlock);  // the rest of the archive is still to be written
    EXPECT_TRUE(unlocked.ok) << unlocked.json;
    ok("delete_document", {{"id", before["id"]}});
    ok("import_document", {{"srcPath", letter.string()}, {"new", {{"title", "After the lock"}, {"category", "Other"}}}});
    {
      std::lock_guard g(services_.state.mu);
      vault::checkpoint_wal(services_.state.session.db());  // the change written into the database file itself
    }
    EXPECT_EQ(ok("document_count"), 1);
  }
  ASSERT_TRUE(vault::wait_for_auto_backup_copies(kHang));
  std::vector<fs::path> made;
  for (auto& e : fs::directory_iterator(backups)) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(ok("verify_backup", {{"archivePath", made[0].string()}})["ok"]);
  ok("restore_backup", {{"archivePath", made[0].string()}});
  ok("unlock", {{"password", "correct horse battery"}});
  const Json docs = ok("list_documents", {{"filter", Json::object()}});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["title"], "Before the lock");
  const Reply blob = dispatcher_.call("read_document_blob", CallBody::json_text(core::dump_compact(Json{{"id", docs[0]["id"]}})));
  ASSERT_TRUE(blob.ok && blob.is_bytes) << blob.json;
  EXPECT_EQ(blob.bytes.size(), 64u * 1024u);
}

// A restore and an erase run without an open session. Sent while the
// automatic backup of a lock is still linking the vault's files, each waits
// until the links are all taken, then does its work; the automatic backup
// holds the whole vault as it was at the lock (both documents, with their
// files), not a database beside the files the restore or erase left.
TEST_F(LockAtOnce, ARestoreOrAnEraseSentWhileTheLockLinksTheFilesWaitsForThem) {
  const fs::path letter = env_.root() / "letter.txt";
  testing::spill(letter, std::string(64 * 1024, 'x'));
  const fs::path memo = env_.root() / "memo.txt";
  testing::spill(memo, std::string(3000, 'm'));
  const fs::path backups = env_.root() / "auto";
  const fs::path older = env_.root() / "older.larkspindle";
  const auto import = [&](const fs::path& src, const char* title) {
    ok("import_document", {{"srcPath", src.string()}, {"new", {{"title", title}, {"category", "Other"}}}});
  };
  // The titles and file sizes of the open vault's documents.
  const auto documents = [&] {
    std::map<std::string, std::size_t> out;
    for (const auto& d : ok("list_documents", {{"filter", Json::object()}})) {
      const Reply blob = dispatcher_.call("read_document_blob", CallBody::json_text(core::dump_compact(Json{{"id", d["id"]}})));
      EXPECT_TRUE(blob.ok && blob.is_bytes) << d["title"] << ": " << blob.json;
      out[d["title"].get<std::string>()] = blob.bytes.size();
    }
    return out;
  };
  const std::map<std::string, std::size_t> at_lock = {{"Letter", 64u * 1024u}, {"Memo", 3000u}};
  ok("setup", {{"password", "correct horse battery"}});
  import(letter, "Older");
  ok("create_backup", {{"destPath", older.string()}});
  ok("delete_document", {{"id", ok("list_documents", {{"filter", Json::object()}})[0]["id"]}});
  ok("set_auto_backup_dir", {{"dir", backups.string()}});

  const std::pair<const char*, Json> commands[] = {
      {"restore_backup", {{"archivePath", older.string()}}},
      {"erase_everything", {{"alsoDelete", Json::array()}, {"uninstall", false}}},
  };
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    import(letter, "Letter");
    import(memo, "Memo");
    ASSERT_EQ(documents(), at_lock);
    {
      HeldSnapshot hold("linking");
      auto lock = send("lock");
      const auto snapshot = hold.wait_held();
      ASSERT_TRUE(snapshot);
      const Reply locked = got(lock);
      EXPECT_TRUE(locked.ok) << locked.json;
      auto sent = send(command, args);
      EXPECT_EQ(hold.wait_seen("links wait"), snapshot);
      EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout) << "it should wait for the links";
      hold.release();
      const Reply r = got(sent);
      EXPECT_TRUE(r.ok) << r.json;
    }
    ASSERT_TRUE(vault::wait_for_auto_backup_copies(kHang));
    if (std::string_view(command) == "restore_backup") {
      ok("unlock", {{"password", "correct horse battery"}});
      EXPECT_EQ(documents(), (std::map<std::string, std::size_t>{{"Older", 64u * 1024u}}));
    } else {
      EXPECT_FALSE(fs::exists(env_.app_folder() / "vault.db")) << "the erase should remove the vault";
    }
    std::vector<fs::path> made;
    for (auto& e : fs::directory_iterator(backups)) made.push_back(e.path());
    ASSERT_FALSE(made.empty());
    std::sort(made.begin(), made.end());
    ok("restore_backup", {{"archivePath", made.back().string()}});
    ok("unlock", {{"password", "correct horse battery"}});
    EXPECT_EQ(documents(), at_lock) << "the automatic backup should hold the vault at the lock";
    for (const auto& d : ok("list_documents", {{"filter", Json::object()}})) ok("delete_document", {{"id", d["id"]}});
  }
}

// The document files cannot all be linked (here: the step after the first
// folder fails): the automatic backup is dropped, its folder removed, the
// unlock no longer waits, and its failure is reported as automatic backups
// report theirs.
TEST_F(LockAtOnce, AnAutomaticBackupThatCannotLinkTheFilesIsDroppedAndReported) {
  const fs::path letter = env_.root() / "letter.txt";
  testing::spill(letter, std::string(4096, 'x'));
  const fs::path backups = env_.root() / "auto";
  ok("setup", {{"password", "correct horse battery"}});
  ok("import_document", {{"srcPath", letter.string()}, {"new", {{"title", "Letter"}, {"category", "Other"}}}});
  ok("set_auto_backup_dir", {{"dir", backups.string()}});
  auto failed_in = std::make_shared<std::optional<fs::path>>();
  vault::set_snapshot_probe_for_testing([failed_in](std::string_view at, const fs::path& dir) {
    if (at != "folder linked" || *failed_in) return;
    *failed_in = dir;
    throw core::file_error("No space left on device");
  });
  ok("lock");
  ASSERT_TRUE(vault::wait_for_auto_backup_copies(kHang));
  vault::set_snapshot_probe_for_testing(nullptr);
  ASSERT_TRUE(*failed_in);
  EXPECT_FALSE(fs::exists(**failed_in));
  EXPECT_FALSE(fs::exists(env_.app_folder() / "backup-temporaries.json"));
  EXPECT_TRUE(!fs::exists(backups) || fs::is_empty(backups));
  ok("unlock", {{"password", "correct horse battery"}});
  EXPECT_EQ(ok("document_count"), 1);
  const Json status = ok("get_auto_backup_status");
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["message"], "couldn't create the local snapshot");
  EXPECT_EQ(fs::hard_link_count((**failed_in).parent_path() / "vault.db"), 1u);
}

// Quitting takes the automatic backup with the session still open, and
// its commands may still write: the snapshot copies the database, so no later
// opener waits for it.
TEST_F(LockAtOnce, TheAutomaticBackupOfAQuitCopiesTheDatabase) {
  const fs::path backups = env_.root() / "auto";
  ok("setup", {{"password", "correct horse battery"}});
  ok("set_auto_backup_dir", {{"dir", backups.string()}});
  HeldSnapshot hold("archive");
  std::optional<fs::path> snapshot;
  {
    std::lock_guard g(services_.state.mu);
    vault::run_auto_backup(services_.state.session, vault::AfterAutoBackup::StaysOpen);
  }
  snapshot = hold.wait_held();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(fs::hard_link_count(*snapshot / "vault.db"), 1u);
  EXPECT_TRUE(vault_open());
  hold.release();
  ASSERT_TRUE(vault::wait_for_auto_backup_copies(kHang));
}

// A page of rows answers while a manual backup is held after its snapshot,
// and while a verification is held in a read: neither keeps the command
// worker. "lock" still answers at once and ends the backup, which leaves
// neither its snapshot nor a file behind.
TEST_F(LockAtOnce, ReadsAnswerWhileABackupOrAVerificationIsHeld) {
  const fs::path letter = env_.root() / "letter.txt";
  testing::spill(letter, std::string(64 * 1024, 'x'));
  const fs::path archive = env_.root() / "claim.larkspindle";
  ok("setup", {{"password", "correct horse battery"}});
  ok("import_document", {{"srcPath", letter.string()}, {"new", {{"title", "Letter"}, {"category", "Other"}}}});
  ok("create_backup", {{"destPath", archive.string()}});

  {
    HeldReads hung(archive);
    auto verify = send("verify_backup", {{"archivePath", archive.string()}});
    ASSERT_TRUE(hung.wait_held());
    EXPECT_EQ(ok("list_documents", {{"filter", Json::object()}}).size(), 1u);
    EXPECT_EQ(verify.wait_for(0s), std::future_status::timeout);
    hung.release();
    const Reply v = got(verify);
    EXPECT_TRUE(v.ok && Json::parse(v.json)["ok"]) << v.json;
  }
  const fs::path dest = env_.root() / "second.larkspindle";
  std::optional<fs::path> snapshot;
  {
    HeldSnapshot hold("archive");
    auto backup = send("create_backup", {{"destPath", dest.string()}});
    snapshot = hold.wait_held();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(fs::exists(*snapshot / "vault.db"));
    EXPECT_EQ(ok("list_documents", {{"filter", Json::object()}}).size(), 1u);
    EXPECT_EQ(ok("document_count"), 1);
    EXPECT_EQ(backup.wait_for(0s), std::future_status::timeout);
    auto lock = send("lock");
    const Reply locked = got(lock);
    EXPECT_TRUE(locked.ok) << locked.json;
    EXPECT_FALSE(vault_open());
    hold.release();
    const Reply r = got(backup);
    EXPECT_FALSE(r.ok) << r.json;
    if (!r.ok) {
      EXPECT_EQ(Json::parse(r.json), kLocked);
    }
  }
  dispatcher_.drain();
  EXPECT_FALSE(fs::exists(*snapshot));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(env_.app_folder() / "backup-temporaries.json"));
}

// An export of several documents, or of one, is held while it reads a
// document's file: a page of rows and "app_status" answer meanwhile (the
// export does not keep the command worker), "lock" answers at once and ends
// the export, and nothing of it is left hidden in the folder or recorded.
TEST_F(LockAtOnce, ReadsAnswerWhileAnExportIsHeldAndLockEndsIt) {
  const fs::path letter = env_.root() / "letter.txt";
  testing::spill(letter, std::string(64 * 1024, 'x'));
  ok("setup", {{"password", "correct horse battery"}});
  std::vector<std::int64_t> ids;
  for (const char* title : {"First", "Second", "Third"}) {
    ids.push_back(ok("import_document", {{"srcPath", letter.string()}, {"new", {{"title", title}, {"category", "Other"}}}})
                      ["id"]
                          .get<std::int64_t>());
  }
  fs::path held_blob;
  {
    std::lock_guard g(services_.state.mu);
    auto st = services_.state.session.db().prepare("SELECT file_blob_path FROM documents WHERE id = ?1");
    st.bind(1, ids[1]);
    ASSERT_TRUE(st.step());
    held_blob = *services_.state.session.data_dir / st.text(0);
  }
  const fs::path dest = env_.root() / "exported";
  fs::create_directories(dest);
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"export_documents", {{"ids", ids}, {"destDir", dest.string()}}},
      {"export_document", {{"id", ids[1]}, {"destPath", (dest / "second.txt").string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    if (!vault_open()) ok("unlock", {{"password", "correct horse battery"}});
    Reply r;
    {
      HeldReads hung(held_blob);
      auto exported = send(c.command, c.args);
      ASSERT_TRUE(hung.wait_held()) << "the export never read the document: "
                                    << (exported.wait_for(0s) == std::future_status::ready ? exported.get().json : "");
      const Json rows = ok("list_documents", {{"filter", {{"limit", 2}}}});
      EXPECT_EQ(rows.size(), 2u);
      const Json status = ok("app_status");
      EXPECT_EQ(status["unlocked"], true) << status;
      EXPECT_EQ(ok("document_count"), 3);
      EXPECT_EQ(exported.wait_for(0s), std::future_status::timeout) << "the export should still be held";

      auto lock = send("lock");
      const Reply locked = got(lock);
      EXPECT_TRUE(locked.ok) << locked.json;
      EXPECT_FALSE(vault_open());
      EXPECT_EQ(ok("app_status")["unlocked"], false);
      hung.release();  // the read returns; the export answers before the seam goes
      r = got(exported);
    }
    EXPECT_FALSE(r.ok) << r.json;
    if (!r.ok) {
      EXPECT_EQ(Json::parse(r.json), kLocked);
    }
    dispatcher_.drain();
    for (auto& e : fs::directory_iterator(dest)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
      EXPECT_NE(e.path().filename(), "second.txt") << "the held document was written after the lock";
    }
    EXPECT_FALSE(fs::exists(env_.app_folder() / "backup-temporaries.json"));
  }
}

// Holds a password change at one of its named points until released, and
// notes every point reached. Shared state, as HeldSnapshot's.
class HeldChange {
 public:
  explicit HeldChange(std::string point) : state_(std::make_shared<State>()) {
    state_->hold = std::move(point);
    vault::set_password_change_probe_for_testing([state = state_](std::string_view at) {
      std::unique_lock lock(state->mu);
      state->seen.emplace_back(at);
      state->changed.notify_all();
      if (at != state->hold || state->held) return;
      state->held = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  ~HeldChange() {
    release();
    vault::set_password_change_probe_for_testing(nullptr);
  }
  bool wait_held() {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, kHang, [&] { return state_->held; });
  }
  void release() {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    state_->changed.notify_all();
  }
  // The points reached after the held one.
  std::vector<std::string> after_hold() {
    std::lock_guard lock(state_->mu);
    auto it = std::find(state_->seen.begin(), state_->seen.end(), state_->hold);
    return it == state_->seen.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, state_->seen.end());
  }

 private:
  struct State {
    std::string hold;
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> seen;
    bool held = false, released = false;
  };
  std::shared_ptr<State> state_;
};

// Every file a change leaves only while it runs: the new document files and
// metadata, and temporaries of any kind; plus the record of temporaries.
std::vector<std::string> change_leftovers(const fs::path& vault_dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(vault_dir)) {
    const std::string n = e.path().filename().string();
    if (n.ends_with(".new") || n.ends_with(".tmp")) out.push_back(e.path().lexically_relative(vault_dir).string());
  }
  if (fs::exists(vault::get_app_folder() / vault::BACKUP_TEMPORARIES_FILE)) out.push_back("backup-temporaries.json");
  return out;
}

// "lock" sent while a master-password change is held at one of its steps:
// the lock and "app_status" answer while the change is still held (the
// status also while a read waits for the vault behind the change); once let
// go, a change held before its re-key stops at its next step, and one held
// at or after the re-key runs to its end. Either way, once it has answered,
// neither the old nor the new vault key is in the process, nothing the
// change writes only while it runs is left, the refused unlock names the
// password that opens the vault, and that password opens it with every
// document readable.
TEST_F(LockAtOnce, ALockStopsAPasswordChangeAtItsNextStep) {
  const std::string kOld = "correct horse battery", kNew = "staple tongue river";
  struct Case {
    const char* hold;
    bool goes_through;  // the new password opens the vault afterwards
  };
  const Case cases[] = {
      {"checked", false}, {"archived", false}, {"reencrypt", false}, {"copy", false},
      {"copying", false},  // inside the engine's copy of the database under the new key
      {"rekey", true},     {"rekeyed", true},
  };
  const fs::path letter = env_.root() / "letter.txt";
  testing::spill(letter, std::string(64 * 1024, 'x'));
  ok("setup", {{"password", kOld}});
  for (const char* title : {"First", "Second"}) {
    ok("import_document", {{"srcPath", letter.string()}, {"new", {{"title", title}, {"category", "Other"}}}});
  }
  const fs::path dir = ok("app_status")["dataDir"].get<std::string>();
  std::string current = kOld;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold);
    const std::string next = current == kOld ? kNew : kOld;
    const testing::MaskedText old_key = vault_key();
    ASSERT_EQ(old_key.masked.size(), 32u);

    std::future<Reply> change, waiting_read;
    {
      HeldChange held(c.hold);
      change = send("change_master_password", {{"currentPassword", current}, {"newPassword", next}});
      ASSERT_TRUE(held.wait_held()) << (change.wait_for(0s) == std::future_status::ready ? change.get().json : "");

      // A read waits for the vault; the status does not.
      waiting_read = send("document_count");
      const Json during = ok("app_status");
      EXPECT_EQ(during["unlocked"], true);
      EXPECT_EQ(during["initialized"], true);
      EXPECT_EQ(waiting_read.wait_for(0s), std::future_status::timeout);

      auto lock = send("lock");
      const Reply locked = got(lock);
      EXPECT_TRUE(locked.ok) << locked.json;
      EXPECT_EQ(ok("app_status")["unlocked"], false);
      EXPECT_EQ(change.wait_for(0s), std::future_status::timeout) << "the change should still be held";
      held.release();

      const Reply r = got(change);
      if (c.goes_through) {
        EXPECT_TRUE(r.ok) << r.json;
      } else {
        EXPECT_FALSE(r.ok);
        if (!r.ok) {
          EXPECT_EQ(Json::parse(r.json), kLocked);
        }
        // It stopped at its next step: no file was re-encrypted after the
        // hold, nor the database's copy finished.
        for (const auto& at : held.after_hold()) {
          EXPECT_NE(at, "copied") << "ran on after the lock";
          EXPECT_NE(at, "rekeyed") << "ran on after the lock";
        }
        if (std::string_view(c.hold) != "reencrypt") {
          for (const auto& at : held.after_hold()) EXPECT_NE(at, "reencrypt") << "ran on after the lock";
        } else {
          EXPECT_TRUE(held.after_hold().empty());
        }
      }
    }
    const Reply read = got(waiting_read);
    EXPECT_FALSE(read.ok);
    dispatcher_.drain();
    EXPECT_FALSE(vault_open());

    const std::string opens = c.goes_through ? next : current;
    const std::string refused = c.goes_through ? current : next;
    // Neither key stays: the old one the session held, nor the new one
    // (derived here from the metadata in force, then wiped).
    testing::MaskedText new_key;
    if (c.goes_through) {
      const auto meta = vault::read_vault_meta(dir);
      const core::SecureBytes derived = vault::derive_vault_key(opens, core::hex_decode(meta.kdf.salt_hex),
                                                                meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost);
      for (auto b : vault::vault_key_of(derived)) new_key.masked.push_back(static_cast<std::uint8_t>(b ^ new_key.mask));
    }
    const std::vector<const testing::MaskedText*> keys = {&old_key, &new_key};
    for (const testing::MaskedText* key : keys) {
      if (key->masked.empty()) continue;
      std::string error;
      const auto copies = testing::find_in_memory(*key, &error);
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_TRUE(copies.empty()) << copies.size() << " copies of a vault key, the first at " << copies.front();
    }
    EXPECT_EQ(change_leftovers(dir), std::vector<std::string>{});

    // The lock screen's refusal says which password opens the vault.
    auto refusal = send("unlock", {{"password", refused}});
    const Reply no = got(refusal);
    ASSERT_FALSE(no.ok);
    const std::string message = Json::parse(no.json)["message"].get<std::string>();
    EXPECT_NE(message.find(c.goes_through ? "opens with your new password" : "still opens with your previous password"),
              std::string::npos)
        << message;
    ok("unlock", {{"password", opens}});
    EXPECT_EQ(change_leftovers(dir), std::vector<std::string>{});
    const Json docs = ok("list_documents", {{"filter", Json::object()}});
    ASSERT_EQ(docs.size(), 2u);
    for (const auto& d : docs) {
      auto f = send("read_document_blob", {{"id", d["id"]}});
      const Reply blob = got(f);
      EXPECT_TRUE(blob.ok && blob.is_bytes && blob.bytes.size() == 64 * 1024) << blob.json;
    }
    // Once opened, a refused unlock no longer mentions the change.
    ok("lock");
    auto again = send("unlock", {{"password", refused}});
    const Reply no_again = got(again);
    ASSERT_FALSE(no_again.ok);
    EXPECT_EQ(Json::parse(no_again.json)["message"], "Incorrect master password.");
    ok("unlock", {{"password", opens}});
    current = opens;
  }
}

// A lock that arrives while a large document is re-encrypted stops the
// change within that file, at its next chunk, not once the whole file is done.
TEST_F(LockAtOnce, ALockStopsAPasswordChangeWithinALargeFile) {
  const std::string kOld = "correct horse battery";
  const fs::path big = env_.root() / "big.bin";
  testing::spill(big, std::string(6 * 1024 * 1024, 'b'));  // six chunks
  ok("setup", {{"password", kOld}});
  ok("import_document", {{"srcPath", big.string()}, {"new", {{"title", "Big"}, {"category", "Other"}}}});
  const fs::path dir = ok("app_status")["dataDir"].get<std::string>();
  fs::path blob;
  for (auto& e : fs::recursive_directory_iterator(dir / "blobs")) {
    if (e.is_regular_file()) blob = e.path();
  }
  ASSERT_FALSE(blob.empty());

  std::future<Reply> change;
  int after = 0;
  {
    HeldReads reads;
    vault::set_password_change_probe_for_testing([&](std::string_view at) {
      if (at == "reencrypt") reads.arm(blob);
    });
    change = send("change_master_password", {{"currentPassword", kOld}, {"newPassword", "staple tongue river"}});
    ASSERT_TRUE(reads.wait_held());
    ok("lock");
    reads.release();
    const Reply r = got(change);
    EXPECT_FALSE(r.ok);
    if (!r.ok) {
      EXPECT_EQ(Json::parse(r.json), kLocked);
    }
    after = reads.reads_after_release();
    vault::set_password_change_probe_for_testing(nullptr);
  }
  EXPECT_LE(after, 1) << "read on through the file after the lock";
  EXPECT_EQ(change_leftovers(dir), std::vector<std::string>{});
  ok("unlock", {{"password", kOld}});
  EXPECT_EQ(ok("document_count"), 1);
}

// A saved sign-in's unlock is under way (inside its key derivation) when a
// "lock" arrives: the lock answers at once and wins, whether the vault was
// open or locked when the unlock began.
TEST_F(LockAtOnce, LockWinsOverAnUnlockAskedBeforeIt) {
  ok("setup", {{"password", "correct horse battery"}});
  ok("set_remember_signin", {{"password", "correct horse battery"}, {"enabled", true}});
  for (const bool open_before : {true, false}) {
    SCOPED_TRACE(open_before ? "open before" : "locked before");
    if (!open_before) ok("lock");
    ASSERT_EQ(vault_open(), open_before);
    kdf_.arm();
    auto unlock = send("unlock_remembered");
    ASSERT_TRUE(kdf_.wait_started()) << "the unlock never reached its key derivation";
    auto lock = send("lock");
    const Reply locked = got(lock);
    EXPECT_TRUE(locked.ok) << locked.json;
    EXPECT_FALSE(vault_open());
    kdf_.release();
    const Reply r = got(unlock);
    EXPECT_FALSE(r.ok) << r.json;
    if (!r.ok) {
      EXPECT_EQ(Json::parse(r.json), kLocked);
    }
    EXPECT_FALSE(vault_open());
  }
  // An unlock asked for after the lock opens the vault as usual.
  ok("unlock_remembered");
  EXPECT_TRUE(vault_open());
}

}  // namespace
}  // namespace lark::shell
