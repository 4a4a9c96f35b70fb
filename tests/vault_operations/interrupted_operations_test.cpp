// Setup, erase, restore, backups, exports and the password change cut short
// by a crash: the world as it was after each file operation of the run (each
// create, write, sync, rename, unlink and folder made) is copied aside, put
// back as the next start would find it, and that start must open a vault
// whole or offer a setup that succeeds, and leave no temporary behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "claims/ics.h"
#include "core/error.h"
#include "core/json.h"
#include "documents/files.h"
#include "documents/handoff.h"
#include "platform/fake/fake_handoff.h"
#include "support/app_env.h"
#include "support/file_ops.h"
#include "support/files.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"
#include "support/test_vault.h"
#include "vault_operations/archive.h"
#include "vault_operations/auto_backup.h"
#include "file_safety/backup_temporaries.h"
#include "vault_operations/backup.h"
#include "encrypted_files/blob.h"
#include "vault_operations/erase.h"
#include "vault/hooks.h"
#include "file_safety/location.h"
#include "vault_operations/password_change.h"
#include "vault_operations/operation_settlers.h"
#include "vault/pending_operation.h"
#include "file_safety/removal.h"
#include "vault/schema.h"
#include "vault/session.h"
#include "vault/signin.h"
#include "vault_operations/snapshot.h"
#include "vault/unfinished_change.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::ErrorKind;
using lark::testing::error_of;
using lark::testing::slurp;
using lark::testing::spill;

constexpr const char* kFirst = "first password";
constexpr const char* kSecond = "second password";

// Copies of one folder tree taken while an operation runs, and putting one
// back in its place.
class Snapshots {
 public:
  explicit Snapshots(fs::path world) : world_(std::move(world)) {}

  void take(const lark::testing::FileOp& after = {}) {
    const fs::path to = shots_.path() / std::to_string(count_++);
    fs::create_directories(to);
    copy_tree(world_, to);
    after_.push_back(after);
  }
  // The copy taken at `i`, and the operation it was taken after (none for a
  // copy taken by hand).
  fs::path shot(int i) const { return shots_.path() / std::to_string(i); }
  const lark::testing::FileOp& taken_after(int i) const { return after_[static_cast<std::size_t>(i)]; }
  // Replaces the world with the copy taken at `i`. Folders present in both
  // stay (as after a crash: the same folders, by device and inode), their
  // entries are made as in the copy.
  void put_back(int i) { restore_tree(shots_.path() / std::to_string(i), world_); }
  int count() const { return count_; }

  // Takes a copy after every operation that changes what is on disk.
  void record_each_step(lark::testing::RecordingFileOps& ops) {
    ops.on_op = [this](std::size_t, const lark::testing::FileOp& op) {
      static const std::set<std::string> changes = {"create", "write", "fsync", "rename", "unlink", "mkdir"};
      if (changes.count(op.op)) take(op);
    };
  }

 private:
  static void restore_tree(const fs::path& from, const fs::path& to) {
    for (auto& e : fs::directory_iterator(to)) {
      std::error_code ec;
      const fs::path there = from / e.path().filename();
      const bool both_folders = fs::is_directory(fs::symlink_status(there, ec)) && !e.is_symlink() && e.is_directory();
      if (!both_folders) fs::remove_all(e.path());
    }
    for (auto& e : fs::directory_iterator(from)) {
      const fs::path here = to / e.path().filename();
      if (!e.is_symlink() && e.is_directory() && fs::exists(here)) {
        restore_tree(e.path(), here);
      } else {
        fs::copy(e.path(), here, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      }
    }
  }
  static void copy_tree(const fs::path& from, const fs::path& to) {
    for (auto& e : fs::directory_iterator(from)) {
      if (e.path().filename() == "vault.db-shm") continue;  // rebuilt by the engine
      fs::copy(e.path(), to / e.path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }

  fs::path world_;
  lark::testing::TempDir shots_;
  int count_ = 0;
  std::vector<lark::testing::FileOp> after_;
};

// Every document row's file decrypts under the open session's key.
void expect_documents_readable(AppState& state, const std::string& where, std::size_t rows) {
  auto& s = state.session;
  ASSERT_TRUE(s.is_open()) << where;
  auto st = s.db().prepare("SELECT file_blob_path FROM documents");
  std::size_t n = 0;
  while (st.step()) {
    ++n;
    EXPECT_NO_THROW(decrypt_blob(*s.data_dir, s.key.span(), st.text(0))) << where << " " << st.text(0);
  }
  EXPECT_EQ(n, rows) << where;
}

void add_document(AppState& state, std::string_view text) {
  auto& s = state.session;
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const std::string rel = write_blob_file(*s.data_dir, s.key.span(), bytes);
  s.db()
      .prepare("INSERT INTO documents (title, category, file_blob_path, added_at) VALUES ('t', 'Other', ?1, 'now')")
      .bind(1, rel)
      .run();
}

void lock(AppState& state) {
  std::lock_guard g(state.mu);
  lock_vault(state.session);
}

// ---- setup ----

class InterruptedSetup : public ::testing::TestWithParam<bool> {
 protected:
  // The chosen folder (two levels the setup makes), or the application folder.
  std::optional<std::string> chosen() const {
    if (!GetParam()) return std::nullopt;
    return (env_.root() / "chosen" / "vault").string();
  }
  fs::path vault_dir() const { return GetParam() ? env_.root() / "chosen" / "vault" : env_.app_folder(); }

  lark::testing::AppFolderEnv env_;
  lark::testing::FastKdf kdf_;
};

TEST_P(InterruptedSetup, EveryCrashPointOpensTheVaultOrOffersASetupThatSucceeds) {
  Snapshots shots(env_.root());
  std::optional<int> meta_synced;  // the copy right after "vault.meta.json" is in place
  {
    AppState state;
    lark::testing::RecordingFileOps ops;
    shots.record_each_step(ops);
    auto on_op = ops.on_op;
    ops.on_op = [&](std::size_t i, const lark::testing::FileOp& op) {
      on_op(i, op);
      if (op.op == "rename" && op.path == vault_dir() / "vault.meta.json") meta_synced = shots.count();
    };
    setup_vault(state, kFirst, chosen());
  }
  ASSERT_GT(shots.count(), 10);
  ASSERT_TRUE(meta_synced);

  int opened = 0;
  int offered = 0;
  // Each copy, and one more: the engine had only begun the database when the
  // process died after the metadata was written.
  for (int i = 0; i <= shots.count(); ++i) {
    const std::string where = "crash point " + std::to_string(i);
    shots.put_back(i == shots.count() ? *meta_synced + 1 : i);
    if (i == shots.count()) {
      spill(vault_dir() / "vault.db", std::string(100, 'x'));
      spill(vault_dir() / "vault.db-wal", std::string(50, 'y'));
    }
    auto found = settle_and_find_vault();
    EXPECT_FALSE(fs::exists(env_.app_folder() / PENDING_OPERATION_FILE)) << where;
    AppState next;
    if (found.initialized) {
      ++opened;
      EXPECT_EQ(found.dir, vault_dir()) << where;
      EXPECT_NO_THROW(unlock_with_password(next, kFirst)) << where;
      EXPECT_TRUE(next.session.is_open()) << where;
    } else {
      ++offered;
      // Nothing of the half-made vault is left, and none of its folders.
      for (const char* name : {"vault.meta.json", "vault.db", "vault.db-wal", "vault.db-journal"}) {
        EXPECT_FALSE(fs::exists(vault_dir() / name)) << where << " " << name;
      }
      EXPECT_FALSE(fs::exists(env_.root() / "chosen")) << where;
      // The application folder is gone, or empty when the crash came before
      // the record was in place.
      EXPECT_TRUE(!fs::exists(env_.app_folder()) || fs::is_empty(env_.app_folder())) << where;
      EXPECT_EQ(error_of([&] { unlock_with_password(next, kSecond); }).kind, ErrorKind::NotInitialized) << where;
      EXPECT_NO_THROW(setup_vault(next, kSecond, chosen())) << where;
      lock(next);
      EXPECT_NO_THROW(unlock_with_password(next, kSecond)) << where;
    }
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(offered, 5);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndChosenFolder, InterruptedSetup, ::testing::Bool());

TEST(SetupRefusals, NeverReplacesAMetadataFileNorRemovesWhatItDidNotMake) {
  lark::testing::AppFolderEnv env;
  lark::testing::FastKdf kdf;
  const fs::path dir = env.root() / "mine";
  fs::create_directories(dir);
  // All that may be left of a vault: its metadata.
  spill(dir / "vault.meta.json", "{\"kept\": true}");
  AppState state;
  EXPECT_EQ(error_of([&] { setup_vault(state, kFirst, dir.string()); }).kind, ErrorKind::AlreadyInitialized);
  EXPECT_EQ(slurp(dir / "vault.meta.json"), "{\"kept\": true}");

  // A record of a setup that made nothing in a folder of the user's: the
  // user's files and folder stay.
  const fs::path other = env.root() / "other";
  fs::create_directories(other);
  spill(other / "notes.txt", "mine");
  spill(other / "vault.db", "a file the setup did not make");
  PendingOperation record{"setup", core::Json::object()};
  record.details["vaultDir"] = other.string();
  record.details["madeFolders"] = core::Json::array({other.string()});
  record.details["newFiles"] = core::Json::array({"vault.meta.json", "../escape"});
  record.details["ready"] = false;
  write_pending_operation(env.app_folder(), record);
  spill(env.root() / "escape", "outside");
  EXPECT_FALSE(settle_and_find_vault().initialized);
  EXPECT_EQ(slurp(other / "notes.txt"), "mine");
  EXPECT_EQ(slurp(other / "vault.db"), "a file the setup did not make");
  EXPECT_EQ(slurp(env.root() / "escape"), "outside");
  EXPECT_FALSE(read_pending_operation(env.app_folder()));
}

// The settlers of the operations above the store are installed at start-up; a
// record of one whose settler is missing refuses the next start and stays,
// never dropped unsettled.
TEST(OperationSettlers, ARecordWhoseSettlerIsMissingRefusesAndStays) {
  lark::testing::AppFolderEnv env;
  for (const char* operation : {"erase", "restore"}) {
    PendingOperation record{operation, core::Json::object()};
    record.details["vaultDir"] = (env.root() / "vault").string();
    write_pending_operation(env.app_folder(), record);
    set_operation_settler(operation, nullptr);
    const auto refusal = settle_pending_operation(env.app_folder());
    install_operation_settlers();
    ASSERT_TRUE(refusal) << operation;
    EXPECT_NE(refusal->find("no settle function is installed"), std::string::npos) << *refusal;
    const auto kept = read_pending_operation(env.app_folder());
    ASSERT_TRUE(kept) << operation;
    EXPECT_EQ(kept->operation, operation);
    clear_pending_operation(env.app_folder());
  }
}

// ---- erase ----

// Everything below `dir` (links not followed): relative path and content, or
// "<dir>" / "<link>".
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "<link>";
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = slurp(it->path());
    }
  }
  return out;
}

// The names below `dir` but the database's log files, and the metadata's content.
std::map<std::string, std::string> names_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& [rel, content] : tree_of(dir)) {
    if (rel.ends_with("-wal") || rel.ends_with("-shm")) continue;
    out[rel] = rel == "vault.meta.json" ? content : "";
  }
  return out;
}

ProtectedPlaces fake_places(const fs::path& home) {
  return protected_places_from(home, {home / "Documents"}, {home / ".config", home / ".local/share", home / ".cache"},
                               {});
}

class InterruptedErase : public ::testing::TestWithParam<bool> {
 protected:
  InterruptedErase()
      : home_(tmp_.path() / "home"),
        home_env_("HOME", home_.string()),
        data_env_("XDG_DATA_HOME", (home_ / ".local/share").string()),
        cache_env_("XDG_CACHE_HOME", (home_ / ".cache").string()) {
    fs::create_directories(home_ / "Documents");
    env_.places = fake_places;
    env_.keyring = &keyring_;
    settle_env_.places = fake_places;
    settle_env_.keyring = &keyring_;
  }

  fs::path vault_dir() const { return GetParam() ? home_ / "LarkVault" : get_app_folder(); }

  // A vault with two documents, a saved sign-in, the web view's folders, a
  // backup folder shared with the user's own files, and files of the user's
  // that no erase touches.
  void make_world() {
    AppState state;
    setup_vault(state, kFirst, GetParam() ? std::optional<std::string>(vault_dir().string()) : std::nullopt);
    add_document(state, "one");
    add_document(state, "two");
    backups_ = home_ / "Backups";
    fs::create_directories(backups_);
    spill(backups_ / "larkspindle-auto-2024-05-01T10-20-30Z-001.larkspindle", "AB");
    spill(backups_ / "my-own-backup.larkspindle", "user");
    set_meta(state.session.db(), "auto_backup_dir", backups_.string());
    lock(state);
    write_saved_signin(get_app_folder(), keyring_, kFirst);
    fs::create_directories(web_view_data_folder());
    spill(web_view_data_folder() / "localstorage.sqlite3", "prefs");
    fs::create_directories(web_view_cache_folder());
    spill(web_view_cache_folder() / "cache.bin", "cache");
    spill(home_ / "Documents" / "taxes.pdf", "taxes");
  }

  void expect_users_files_kept(const std::string& where) {
    EXPECT_EQ(slurp(home_ / "Documents" / "taxes.pdf"), "taxes") << where;
    EXPECT_EQ(slurp(backups_ / "my-own-backup.larkspindle"), "user") << where;
  }

  lark::testing::FastKdf kdf_;
  lark::testing::TempDir tmp_;
  fs::path home_;
  lark::testing::ScopedEnv home_env_;
  lark::testing::ScopedEnv data_env_;
  lark::testing::ScopedEnv cache_env_;
  lark::testing::MemoryKeyring keyring_;
  EraseEnvironment env_;
  SettleEnvironment settle_env_;
  fs::path backups_;
};

TEST_P(InterruptedErase, EveryCrashPointFinishesTheEraseAndASetupSucceeds) {
  make_world();
  const lark::testing::MemoryKeyring keyring_before = keyring_;
  Snapshots shots(home_);
  shots.take();  // before the erase: what a disk never synced still holds
  std::vector<lark::testing::FileOp> run;
  {
    AppState state;
    lark::testing::RecordingFileOps ops;
    shots.record_each_step(ops);
    auto report = erase_everything(state, {backups_.string()}, false, env_);
    EXPECT_TRUE(report.failed.empty()) << report.to_json();
    run = ops.ops();
  }
  ASSERT_GT(shots.count(), 8);
  // Each folder the erase removed from is synced after its last removal and
  // before the record goes, so a power cut cannot bring the entries back.
  const long record_gone = lark::testing::find_op(run, "unlink", get_app_folder() / PENDING_OPERATION_FILE);
  ASSERT_GT(record_gone, 0);
  std::vector<std::pair<fs::path, std::string>> removed_from = {
      {backups_, "larkspindle-auto-2024-05-01T10-20-30Z-001.larkspindle"},
      {app_cache_folder().parent_path(), app_cache_folder().filename().string()},
      {get_app_folder(), "location.json"},
  };
  if (GetParam()) removed_from.emplace_back(home_, "LarkVault");
  for (const auto& [folder, entry] : removed_from) {
    long removed = -1;
    for (long i = 0; i < record_gone; ++i) {
      const auto& op = run[static_cast<std::size_t>(i)];
      if (op.op == "unlink" && op.path.filename() == entry) removed = i;
    }
    ASSERT_GE(removed, 0) << entry;
    const long synced = lark::testing::find_op(run, "fsync", folder, static_cast<std::size_t>(removed));
    EXPECT_TRUE(synced > removed && synced < record_gone) << folder << " " << synced << " " << record_gone;
  }
  // The window's web view, as the next start has it.
  int web_data_cleared = 0;
  set_web_view_data_clearer([&] { ++web_data_cleared; });
  struct Uninstall {
    ~Uninstall() { set_web_view_data_clearer({}); }
  } uninstall;

  // The chosen folder on a disk of its own (a USB stick) that a power cut
  // takes back to what it last synced: the folder's entries as at its last
  // sync, the folder itself as at its parent's, while the application
  // folder's disk kept everything.
  auto cut_power_to_the_vault = [&](int i) {
    int entries_synced = 0, folder_synced = 0;
    for (int j = 0; j <= i; ++j) {
      const auto& op = shots.taken_after(j);
      if (op.op != "fsync") continue;
      if (op.path == vault_dir()) entries_synced = j;
      if (op.path == vault_dir().parent_path()) folder_synced = j;
    }
    fs::remove_all(vault_dir());
    if (!fs::exists(shots.shot(folder_synced) / vault_dir().filename())) return;
    const fs::path entries = shots.shot(entries_synced) / vault_dir().filename();
    if (fs::exists(entries)) {
      fs::copy(entries, vault_dir(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } else {
      fs::create_directory(vault_dir());
    }
  };

  for (int i = 0; i < shots.count(); ++i) {
    for (const bool power_cut : {false, true}) {
      if (power_cut && !GetParam()) continue;
      const std::string where = (power_cut ? "power cut at " : "crash point ") + std::to_string(i);
      shots.put_back(i);
      if (power_cut) cut_power_to_the_vault(i);
      keyring_ = keyring_before;  // the keyring item, as the crash may have left it
      const bool recorded = fs::exists(get_app_folder() / PENDING_OPERATION_FILE);

      web_data_cleared = 0;
      auto found = settle_and_find_vault(settle_env_);
      EXPECT_EQ(web_data_cleared, recorded ? 1 : 0) << where;
      expect_users_files_kept(where);
      AppState next;
      if (found.initialized) {
        // The erase had not begun: the vault is as it was.
        EXPECT_FALSE(recorded) << where;
        EXPECT_NO_THROW(unlock_with_password(next, kFirst)) << where;
        continue;
      }
      if (recorded) {
        // The erase ran to its end: nothing of the vault, the settings or the
        // automatic backups is left.
        EXPECT_FALSE(fs::exists(vault_dir())) << where;
        EXPECT_FALSE(fs::exists(get_app_folder())) << where;
        EXPECT_FALSE(fs::exists(app_cache_folder())) << where;
        EXPECT_FALSE(fs::exists(backups_ / "larkspindle-auto-2024-05-01T10-20-30Z-001.larkspindle")) << where;
        EXPECT_TRUE(keyring_.empty()) << where;
      }
      EXPECT_EQ(error_of([&] { unlock_with_password(next, kFirst); }).kind, ErrorKind::NotInitialized) << where;
      EXPECT_NO_THROW(setup_vault(next, kSecond, GetParam() ? std::optional<std::string>(vault_dir().string())
                                                             : std::nullopt))
          << where;
      lock(next);
      EXPECT_NO_THROW(unlock_with_password(next, kSecond)) << where;
      ASSERT_FALSE(HasFatalFailure());
    }
  }
}

// The disk is full as the erase writes its record: it stops before anything
// changes, and the vault stays open and whole.
TEST_P(InterruptedErase, AnEraseThatCannotWriteItsRecordRemovesNothing) {
  make_world();
  const auto before = names_in(home_);
  AppState state;
  unlock_with_password(state, kFirst);
  int web_data_cleared = 0;
  set_web_view_data_clearer([&] { ++web_data_cleared; });
  struct Uninstall {
    ~Uninstall() { set_web_view_data_clearer({}); }
  } uninstall;
  {
    lark::testing::RecordingFileOps ops;
    ops.fail("write", ENOSPC);
    const auto e = error_of([&] { erase_everything(state, {backups_.string()}, false, env_); });
    EXPECT_EQ(e.kind, ErrorKind::Io);
    EXPECT_NE(e.message.find("Nothing was erased"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find(PENDING_OPERATION_FILE), std::string::npos) << e.message;
    for (const auto& op : ops.ops()) {
      // Only the record's own temporary file goes.
      if (op.op == "unlink") {
        EXPECT_TRUE(core::is_temporary_name_of(op.path.filename().string(), PENDING_OPERATION_FILE)) << op.path;
      }
    }
  }
  EXPECT_EQ(web_data_cleared, 0);
  EXPECT_TRUE(state.session.is_open());
  lock(state);
  EXPECT_EQ(names_in(home_), before);
  EXPECT_FALSE(keyring_.empty());
  AppState next;
  EXPECT_TRUE(settle_and_find_vault(settle_env_).initialized);
  EXPECT_NO_THROW(unlock_with_password(next, kFirst));
  expect_documents_readable(next, "after the refused erase", 2);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndChosenFolder, InterruptedErase, ::testing::Bool());

// ---- records a start cannot act on ----

// A home folder with the user's files (some under names the program uses,
// or that look like its temporaries), and a vault in a folder of its own or
// none yet; then a record that is damaged, or that names paths the operation
// it claims could not have made.
class UnusableRecords : public ::testing::TestWithParam<bool> {
 protected:
  UnusableRecords() {
    fs::create_directories(home() / "Documents");
    spill(home() / "Documents" / "taxes.pdf", "taxes");
    fs::create_directories(projects());
    spill(projects() / "notes.txt", "notes");
    spill(projects() / ".notes.txt.0123456789abcdef.tmp", "mine");
    spill(projects() / "vault.db", "the user's own database");
    spill(projects() / "vault.meta.json", "{}");
    fs::create_directories(projects() / ".restore-staging-0011223344556677");
    spill(projects() / ".restore-staging-0011223344556677" / "keep.txt", "keep");
    // Files that only look like a backup's temporary: a link to the user's
    // file, and a second name of it.
    fs::create_symlink(projects() / "notes.txt", projects() / ".claim.larkspindle.00112233445566ff.tmp");
    spill(home() / "archive-copy", std::string("TAMRICK\x01", 8) + "the user's archive");
    fs::create_hard_link(home() / "archive-copy", projects() / ".copy.larkspindle.aabbccddeeff0011.tmp");
    places_.places = fake_places;
    if (GetParam()) {
      AppState state;
      setup_vault(state, kFirst, vault().string());
      add_document(state, "one");
      lock(state);
    }
  }

  fs::path home() const { return env_.root() / "home"; }
  fs::path projects() const { return home() / "Projects"; }
  fs::path vault() const { return env_.root() / "vault"; }

  lark::testing::AppFolderEnv env_;
  lark::testing::FastKdf kdf_;
  lark::testing::ScopedEnv home_env_{"HOME", home().string()};
  SettleEnvironment places_;
};

TEST_P(UnusableRecords, AreDroppedWithNothingRemovedAndNoOneLockedOut) {
  const fs::path app = env_.app_folder();
  const fs::path p = projects();
  const std::string live = vault().string();
  const std::string staging = (vault() / ".restore-staging-0011223344556677").string();
  const core::Json all_files = core::Json::array({"vault.meta.json", "vault.db", "vault.db-wal", "vault.db-shm"});
  const core::Json whole_restore = core::Json::array({"vault.meta.json", "vault.db", "blobs"});
  auto setup = [&](core::Json dir, core::Json ready, core::Json made, core::Json files) {
    return core::Json{{"operation", "setup"}, {"vaultDir", dir}, {"ready", ready}, {"madeFolders", made},
                      {"newFiles", files}};
  };
  auto erase = [&](core::Json vault, core::Json outside, core::Json leftovers) {
    return core::Json{{"operation", "erase"}, {"vault", vault}, {"outside", outside}, {"signin", false},
                      {"leftovers", leftovers}};
  };
  auto restore = [&](std::string dir, std::string stage, core::Json aside, core::Json move_in) {
    return core::Json{{"operation", "restore"}, {"vaultDir", dir},     {"staging", stage},
                      {"aside", aside},         {"moveIn", move_in}, {"writePointer", false}};
  };
  const std::pair<std::string, core::Json> records[] = {
      // The wrong shape.
      {"erase without its fields", {{"operation", "erase"}}},
      {"setup without its fields", {{"operation", "setup"}}},
      {"restore without its fields", {{"operation", "restore"}}},
      {"ready as text", setup(live, "false", core::Json::array(), all_files)},
      {"bad hex path", setup(core::Json{{"hex", "zz"}}, false, core::Json::array(), all_files)},
      {"relative path", setup("vault", false, core::Json::array(), all_files)},
      {"path with ..", setup((p / ".." / "Projects").string(), false, core::Json::array(), all_files)},
      {"new file outside the folder", setup(p.string(), false, core::Json::array(), {"../Documents/taxes.pdf"})},
      {"outside folder without its path", erase(nullptr, core::Json::array({core::Json{{"backupsOnly", false}}}),
                                               core::Json::array())},
      {"restore items not a list", restore(live, staging, nullptr, "vault.db")},
      {"operation not text", {{"operation", 3}}},
      // Paths the operation could not have made.
      {"setup naming the live vault", setup(live, false, core::Json::array({live}), all_files)},
      {"setup naming the user's folder", setup(p.string(), false, core::Json::array({p.string()}), all_files)},
      {"setup that made the home folder",
       setup((env_.root() / "new").string(), false, core::Json::array({home().string()}), all_files)},
      {"erase of the home folder as the vault", erase(home().string(), core::Json::array(), core::Json::array())},
      {"erase of a user's folder as the vault", erase(p.string(), core::Json::array(), core::Json::array())},
      {"erase of a user's folder as a leftover", erase(nullptr, core::Json::array(), {p.string()})},
      {"erase of the home folder outside",
       erase(nullptr, {core::Json{{"path", home().string()}, {"backupsOnly", false}}}, core::Json::array())},
      {"restore staging in a user's folder",
       restore(live, p.string(), (vault() / "pre-restore-x").string(), whole_restore)},
      {"restore staging of the right name elsewhere",
       restore(live, (p / ".restore-staging-0011223344556677").string(), nullptr, whole_restore)},
      {"restore into a user's folder",
       restore(p.string(), (p / ".restore-staging-0011223344556677").string(), (p / "pre-restore-x").string(),
               whole_restore)},
      {"restore setting aside into a user's folder",
       restore(live, staging, (p / "pre-restore-x").string(), whole_restore)},
      {"restore that moves nothing in", restore(live, staging, (vault() / "pre-restore-x").string(),
                                                core::Json::array())},
  };
  // The backups' record names the user's files that look like temporaries,
  // with one real leftover of a backup.
  spill(p / ".claim.larkspindle.0123456789abcdef.tmp", std::string("TAMRICK\x01", 8) + "partial");
  const core::Json temporaries{
      {"temporaries",
       {(p / ".notes.txt.0123456789abcdef.tmp").string(), (p / ".claim.larkspindle.00112233445566ff.tmp").string(),
        (p / ".copy.larkspindle.aabbccddeeff0011.tmp").string(), (p / ".claim.larkspindle.0123456789abcdef.tmp").string(),
        "relative/.x.0123456789abcdef.tmp", core::Json{{"hex", "zz"}}, 5}}};

  const auto home_before = [&] {
    auto t = tree_of(home());
    t.erase("Projects/.claim.larkspindle.0123456789abcdef.tmp");
    return t;
  }();
  const auto vault_before = names_in(vault());
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& [name, record] : records) cases.emplace_back(name, core::dump_pretty(record));
  cases.emplace_back("not an object", "[1, 2]");
  cases.emplace_back("a folder of that name", "");
  // A setup kept aside whose entry claims a time before every file: the file
  // it is in was written later than any of them.
  constexpr std::int64_t kBeforeAllTime = -9000000000000000000;
  const std::pair<std::string, std::string> forged_since[] = {
      {"unfinished setup dated before all time in the live vault", live},
      {"unfinished setup dated before all time in the user's folder", p.string()},
  };
  for (const auto& [name, dir] : forged_since) {
    const core::Json entry{{"since", kBeforeAllTime}, {"setup", setup(dir, false, core::Json::array(), all_files)}};
    cases.emplace_back(name, core::dump_pretty(core::Json{{"setups", {entry}}}));
  }
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    fs::create_directories(app);
    const bool unfinished = name.starts_with("unfinished setup");
    const fs::path file = app / (unfinished ? UNFINISHED_SETUPS_FILE : PENDING_OPERATION_FILE);
    if (name == "a folder of that name") {
      fs::create_directory(app / PENDING_OPERATION_FILE);
    } else {
      spill(file, text);
      // Written well after the vault was last changed.
      fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
    }
    spill(app / BACKUP_TEMPORARIES_FILE, core::dump_pretty(temporaries));
    spill(p / ".claim.larkspindle.0123456789abcdef.tmp", std::string("TAMRICK\x01", 8) + "partial");

    const auto found = settle_and_find_vault(places_);
    EXPECT_FALSE(fs::exists(app / PENDING_OPERATION_FILE));
    EXPECT_FALSE(fs::exists(app / UNFINISHED_SETUPS_FILE));
    EXPECT_FALSE(fs::exists(app / BACKUP_TEMPORARIES_FILE));
    // The one real temporary goes (unless the record was an erase's, which
    // without a vault is one a user could have asked for).
    if (fs::exists(app)) {
      EXPECT_FALSE(fs::exists(p / ".claim.larkspindle.0123456789abcdef.tmp"));
    }
    fs::remove(p / ".claim.larkspindle.0123456789abcdef.tmp");
    EXPECT_EQ(tree_of(home()), home_before);
    EXPECT_EQ(names_in(vault()), vault_before);
    EXPECT_EQ(found.initialized, GetParam());
    AppState next;
    if (GetParam()) {
      EXPECT_NO_THROW(unlock_with_password(next, kFirst));
      expect_documents_readable(next, name, 1);
    } else {
      // The first-run screen: a setup succeeds, and the next case starts afresh.
      EXPECT_NO_THROW(setup_vault(next, kSecond, std::nullopt));
      lock(next);
      EXPECT_NO_THROW(unlock_with_password(next, kSecond));
      lock(next);
      fs::remove_all(app);
    }
    ASSERT_FALSE(HasFatalFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAVault, UnusableRecords, ::testing::Bool());

// A setup into a chosen folder killed while it marked its database complete,
// and that folder read-only at the next start (a stick remounted read-only).
TEST(UnfinishedSetup, AReadOnlyChosenFolderIsNamedAndBlocksNothingElse) {
  lark::testing::AppFolderEnv env;
  lark::testing::FastKdf kdf;
  const fs::path chosen = env.root() / "stick" / "vault";
  Snapshots shots(env.root());
  std::optional<int> marking;  // the copy as the record's rewrite began
  {
    AppState state;
    lark::testing::RecordingFileOps ops;
    shots.record_each_step(ops);
    auto on_op = ops.on_op;
    int record_writes = 0;
    ops.on_op = [&](std::size_t i, const lark::testing::FileOp& op) {
      on_op(i, op);
      if (op.op == "create" && core::is_temporary_name_of(op.path.filename().string(), PENDING_OPERATION_FILE) &&
          ++record_writes == 2) {
        marking = shots.count() - 1;
      }
    };
    setup_vault(state, kFirst, chosen.string());
  }
  ASSERT_TRUE(marking);
  shots.put_back(*marking);
  ASSERT_TRUE(fs::exists(chosen / "vault.db"));
  ASSERT_TRUE(fs::exists(chosen / "vault.meta.json"));

  {
    lark::testing::RecordingFileOps ops;
    ops.read_only(chosen);
    // The first-run screen shows; a setup into that folder names it and the error.
    EXPECT_FALSE(settle_and_find_vault().initialized);
    AppState state;
    const auto e = error_of([&] { setup_vault(state, kSecond, chosen.string()); });
    EXPECT_NE(e.message.find(chosen.string()), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("Read-only file system"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find(env.app_folder().string()), std::string::npos) << e.message;
    // A setup elsewhere succeeds, and that vault unlocks.
    EXPECT_NO_THROW(setup_vault(state, kSecond, (env.root() / "elsewhere").string()));
    lock(state);
    EXPECT_TRUE(settle_and_find_vault().initialized);
    EXPECT_NO_THROW(unlock_with_password(state, kSecond));
    lock(state);
    EXPECT_TRUE(fs::exists(chosen / "vault.meta.json"));
  }
  // Writable again: the next start removes the half-made vault and its folders.
  EXPECT_TRUE(settle_and_find_vault().initialized);
  EXPECT_FALSE(fs::exists(env.root() / "stick"));
  EXPECT_FALSE(fs::exists(env.app_folder() / UNFINISHED_SETUPS_FILE));
  AppState state;
  EXPECT_NO_THROW(unlock_with_password(state, kSecond));
}

// ---- restore ----

// A vault under kSecond with three documents, and an archive of it as it was
// under kFirst with two: a restore changes both the password and the rows.
class RestoreWorld : public ::testing::Test {
 protected:
  void make_world() {
    dir_ = chosen_ ? env_.root() / "vault" : env_.app_folder();
    AppState state;
    setup_vault(state, kFirst, chosen_ ? std::optional<std::string>(dir_.string()) : std::nullopt);
    add_document(state, "one");
    add_document(state, "two");
    checkpoint_wal(state.session.db());
    archive_ = outside_.path() / "backup.larkspindle";
    write_vault_archive(dir_, archive_);
    change_master_password(state, kFirst, kSecond);
    add_document(state, "three");
    lock(state);
  }

  // Opens the vault with either password; returns which, after checking every
  // document reads.
  std::string open_either(const std::string& where) {
    for (const char* pw : {kFirst, kSecond}) {
      AppState next;
      try {
        unlock_with_password(next, pw);
      } catch (const core::AppError& e) {
        EXPECT_EQ(e.kind, ErrorKind::WrongPassword) << where << ": " << e.message;
        continue;
      }
      expect_documents_readable(next, where, std::string(pw) == kFirst ? 2 : 3);
      return pw;
    }
    ADD_FAILURE() << where << ": neither password opens the vault";
    return {};
  }

  lark::testing::AppFolderEnv env_;
  lark::testing::FastKdf kdf_;
  lark::testing::TempDir outside_;
  bool chosen_ = true;
  fs::path dir_;
  fs::path archive_;
};

class InterruptedRestore : public RestoreWorld, public ::testing::WithParamInterface<bool> {
 protected:
  InterruptedRestore() { chosen_ = GetParam(); }
};

TEST_P(InterruptedRestore, EveryCrashPointOpensTheOldVaultOrTheRestoredOneWhole) {
  make_world();
  Snapshots shots(env_.root());
  {
    AppState state;
    lark::testing::RecordingFileOps ops;
    shots.record_each_step(ops);
    restore_backup(state, archive_, {});
  }
  ASSERT_GT(shots.count(), 10);

  std::map<std::string, int> opened;
  for (int i = 0; i < shots.count(); ++i) {
    const std::string where = "crash point " + std::to_string(i);
    shots.put_back(i);
    auto found = settle_and_find_vault();
    EXPECT_TRUE(found.initialized) << where;
    EXPECT_FALSE(fs::exists(env_.app_folder() / PENDING_OPERATION_FILE)) << where;
    opened[open_either(where)]++;
    // No staging folder is left behind: it was finished into place or removed.
    for (auto& e : fs::directory_iterator(dir_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".restore-staging-")) << where << " " << e.path();
    }
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_GT(opened[kFirst], 0);   // the restored vault
  EXPECT_GT(opened[kSecond], 0);  // the previous one
}

INSTANTIATE_TEST_SUITE_P(DefaultAndChosenFolder, InterruptedRestore, ::testing::Bool());

TEST_F(RestoreWorld, ARestoreThatCannotBeFinishedRefusesTheUnlockNamingThePreviousVault) {
  dir_ = env_.root() / "vault";
  {
    AppState state;
    setup_vault(state, kFirst, dir_.string());
    lock(state);
  }
  // A crash after the old vault was set aside, and the staging folder lost
  // since: neither vault can be put together.
  const fs::path aside = dir_ / "pre-restore-2024-05-01T10-20-30Z";
  fs::create_directories(aside);
  fs::rename(dir_ / "vault.db", aside / "vault.db");
  PendingOperation record{"restore", core::Json::object()};
  record.details["vaultDir"] = dir_.string();
  record.details["staging"] = (dir_ / ".restore-staging-0011223344556677").string();
  record.details["aside"] = aside.string();
  record.details["moveIn"] = core::Json::array({"vault.meta.json", "vault.db", "blobs"});
  record.details["writePointer"] = false;
  write_pending_operation(env_.app_folder(), record);

  auto found = settle_and_find_vault();
  EXPECT_TRUE(found.initialized);  // never the first-run setup
  AppState next;
  auto e = error_of([&] { unlock_with_password(next, kFirst); });
  EXPECT_NE(e.message.find(aside.string()), std::string::npos) << e.message;
  EXPECT_EQ(error_of([&] { setup_vault(next, kSecond, dir_.string()); }).message, e.message);
  EXPECT_TRUE(fs::exists(aside / "vault.db"));
  EXPECT_TRUE(fs::exists(dir_ / "vault.meta.json"));
}

TEST_F(RestoreWorld, AStagingFolderOfARestoreCutShortIsRemovedAtTheNextStart) {
  make_world();
  // The process died while the archive was being unpacked.
  {
    AppState state;
    set_restore_probe_for_testing([](std::size_t n) {
      if (n == 2) throw std::runtime_error("killed");
    });
    lark::testing::RecordingFileOps ops;
    std::optional<fs::path> staging;
    ops.on_op = [&](std::size_t, const lark::testing::FileOp& op) {
      if (op.op == "mkdir" && op.path.filename().string().starts_with(".restore-staging-") && !staging) {
        staging = op.path;
      }
    };
    EXPECT_ANY_THROW(restore_backup(state, archive_, {}));
    set_restore_probe_for_testing(nullptr);
    ASSERT_TRUE(staging);
    // What the killed process would have left: a partly unpacked folder.
    fs::create_directories(*staging / "blobs");
    spill(*staging / "vault.meta.json", "partial");
  }
  settle_and_find_vault();
  for (auto& e : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".restore-staging-")) << e.path();
  }
  EXPECT_EQ(open_either("after the clean-up"), kSecond);
}

// ---- backups ----

// An open vault whose application folder and backup destinations lie in one
// world that the snapshots copy; the vault folder lies outside it.
class InterruptedBackup : public ::testing::Test {
 protected:
  InterruptedBackup() {
    fs::create_directories(dest_dir());
    spill(vault_.dir / "vault.meta.json", "{}");
    write_location_pointer(get_app_folder(), vault_.dir.path());
  }
  ~InterruptedBackup() override { wait_for_auto_backup_copies(std::chrono::seconds(30)); }

  fs::path dest_dir() const { return world_.path() / "dest"; }
  std::vector<std::string> hidden_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    }
    return out;
  }
  // Runs `backup` and puts back the world as it was right after the
  // temporary file in `folder` was synced, before its rename.
  void kill_before_rename(const fs::path& folder, const std::function<void()>& backup) {
    const std::size_t hidden_before = fs::exists(folder) ? hidden_in(folder).size() : 0;
    Snapshots shots(world_.path());
    std::optional<int> before_rename;
    {
      lark::testing::RecordingFileOps ops;
      ops.on_op = [&](std::size_t, const lark::testing::FileOp& op) {
        if (op.op == "fsync" && op.path.parent_path() == folder && op.path.filename().string().ends_with(".tmp") &&
            !before_rename) {
          before_rename = shots.count();
          shots.take();
        }
      };
      backup();
    }
    ASSERT_TRUE(before_rename);
    shots.put_back(*before_rename);
    ASSERT_EQ(hidden_in(folder).size(), hidden_before + 1);  // the temporary archive
  }

  lark::testing::TempDir world_;
  lark::testing::ScopedEnv data_{"XDG_DATA_HOME", (world_.path() / "data").string()};
  lark::testing::OpenVault vault_;
};

TEST_F(InterruptedBackup, AManualBackupKilledBeforeItsRenameLeavesNoTemporaryAfterTheNextStartOrBackup) {
  // A file of the user's that only looks like one of ours stays.
  spill(dest_dir() / ".notes.txt.0123456789abcdef.tmp", "mine");
  for (bool next_start : {true, false}) {
    kill_before_rename(dest_dir(), [&] { create_backup(vault_.services.state, dest_dir() / "claim.larkspindle"); });
    if (next_start) {
      settle_and_find_vault();
    } else {
      create_backup(vault_.services.state, dest_dir() / "other name");
    }
    EXPECT_EQ(hidden_in(dest_dir()), std::vector<std::string>{".notes.txt.0123456789abcdef.tmp"}) << next_start;
    EXPECT_FALSE(fs::exists(get_app_folder() / BACKUP_TEMPORARIES_FILE)) << next_start;
  }
}

// The record names the temporary by the real path of the folder the backup
// held (not the path text it was given) with that folder's device and inode;
// a path that leads to another folder by the next start removes nothing there.
TEST_F(InterruptedBackup, TheRecordNamesTheHeldFolderAndASwappedPathRemovesNothingElse) {
  fs::create_symlink(dest_dir(), world_.path() / "link");
  kill_before_rename(dest_dir(), [&] { create_backup(vault_.services.state, world_.path() / "link" / "claim.larkspindle"); });
  auto record = core::Json::parse(slurp(get_app_folder() / BACKUP_TEMPORARIES_FILE));
  // Besides the archive's temporary, the record names the snapshot it is
  // written from (in the vault folder).
  for (const char* list : {"temporaries", "heldFolders"}) {
    auto& entries = record[list];
    for (std::size_t i = entries.size(); i-- > 0;) {
      const auto& e = entries[i];
      const fs::path p = (e.is_string() ? e : e["temporary"]).get<std::string>();
      if (is_vault_snapshot_name(p.filename().string())) entries.erase(i);
    }
  }
  ASSERT_EQ(record["temporaries"].size(), 1u);
  const fs::path temp = record["temporaries"][0].get<std::string>();
  EXPECT_EQ(temp.parent_path(), dest_dir());
  struct stat st {};
  ASSERT_EQ(::stat(dest_dir().c_str(), &st), 0);
  ASSERT_EQ(record["heldFolders"].size(), 1u);
  EXPECT_EQ(record["heldFolders"][0]["temporary"], temp.string());
  EXPECT_EQ(record["heldFolders"][0]["device"].get<std::uint64_t>(), static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(record["heldFolders"][0]["inode"].get<std::uint64_t>(), static_cast<std::uint64_t>(st.st_ino));

  // The folder is moved away and another one, holding a file of the same
  // name, takes its path.
  fs::rename(dest_dir(), world_.path() / "moved");
  fs::create_directories(dest_dir());
  spill(dest_dir() / temp.filename(), "someone else's");
  settle_and_find_vault();
  EXPECT_EQ(slurp(dest_dir() / temp.filename()), "someone else's");
  EXPECT_FALSE(fs::exists(get_app_folder() / BACKUP_TEMPORARIES_FILE));
}

TEST_F(InterruptedBackup, AnAutomaticBackupKilledBeforeItsRenameLeavesNoTemporaryAfterTheNextStart) {
  const fs::path backups = world_.path() / "auto";
  set_meta(vault_.db(), "auto_backup_dir", backups.string());
  kill_before_rename(backups, [&] {
    {
      std::lock_guard g(vault_.services.state.mu);
      run_auto_backup_now(vault_.session());
    }
    ASSERT_TRUE(wait_for_auto_backup_copies(std::chrono::seconds(30)));
  });
  settle_and_find_vault();
  EXPECT_TRUE(hidden_in(backups).empty());
}

// ---- exports, the calendar file, the PDF export ----

// The user's own files in the destination, which no clean-up may touch.
constexpr const char* kUsersFile = "t.bin";
constexpr const char* kLookalike = ".lark-export-0123456789abcdef.part";

// An open vault with two documents; every write below lands in the world's
// destination folder, and the start after each crash point must leave
// nothing hidden there or in the application folder, no final name empty,
// and the user's files as they were.
class InterruptedExport : public InterruptedBackup {
 protected:
  InterruptedExport() {
    add_document(vault_.services.state, "first document");
    add_document(vault_.services.state, "second document");
    spill(dest_dir() / kUsersFile, "the user's own");
    // Looks like an export's temporary, but no record names it.
    spill(dest_dir() / kLookalike, "also the user's");
  }
  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    auto st = vault_.db().prepare("SELECT id FROM documents ORDER BY id");
    while (st.step()) out.push_back(st.i64(0));
    return out;
  }
  // Runs `write` with a copy of the world taken after every change it makes
  // through the file seam (and wherever it calls take() itself), then puts
  // each copy back and starts again.
  void expect_nothing_left_at_every_point(const std::function<void(Snapshots&)>& write) {
    Snapshots shots(world_.path());
    {
      lark::testing::RecordingFileOps ops;
      shots.record_each_step(ops);
      write(shots);
    }
    ASSERT_GT(shots.count(), 4);
    for (int i = 0; i < shots.count(); ++i) {
      const std::string where = "copy " + std::to_string(i);
      shots.put_back(i);
      settle_and_find_vault();
      EXPECT_EQ(hidden_in(dest_dir()), std::vector<std::string>{kLookalike}) << where;
      for (auto& e : fs::directory_iterator(dest_dir())) {
        std::error_code ec;
        EXPECT_TRUE(e.is_regular_file(ec) && e.file_size(ec) > 0) << where << ": " << e.path();
      }
      for (auto& e : fs::directory_iterator(get_app_folder())) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << where << ": " << e.path();
      }
      EXPECT_FALSE(fs::exists(get_app_folder() / BACKUP_TEMPORARIES_FILE)) << where;
      EXPECT_EQ(slurp(dest_dir() / kUsersFile), "the user's own") << where;
      EXPECT_EQ(slurp(dest_dir() / kLookalike), "also the user's") << where;
    }
  }
};

TEST_F(InterruptedExport, ExportsKilledAtEveryPointLeaveNothingAndNeverAnEmptyFinalName) {
  auto& state = vault_.services.state;
  expect_nothing_left_at_every_point(
      [&](Snapshots&) { documents::export_documents(state, ids(), dest_dir().string()); });
  expect_nothing_left_at_every_point(
      [&](Snapshots&) { documents::export_document(state, ids()[0], (dest_dir() / "one.bin").string()); });
  EXPECT_EQ(slurp(dest_dir() / "t (1).bin"), "first document");
  EXPECT_EQ(slurp(dest_dir() / "t (2).bin"), "second document");
  EXPECT_EQ(slurp(dest_dir() / "one.bin"), "first document");
}

// The decrypted temporary is private while it is written; the copy in place
// has the mode of any new file; and where the file system refuses the flag
// that keeps a rename from replacing, a link claims the free name instead.
TEST_F(InterruptedExport, TheTemporaryIsPrivateAndAFileSystemWithoutNoReplaceStillNeverReplaces) {
  struct NoReplaceRefused : lark::testing::RecordingFileOps {
    int renameat_noreplace(int, const char*, int, const char*) override { return errno = EINVAL, -1; }
  };
  std::vector<mode_t> part_modes;
  {
    NoReplaceRefused ops;
    ops.on_op = [&](std::size_t, const lark::testing::FileOp& op) {
      struct stat st {};
      if (op.op == "create" && op.path.filename().string().starts_with(".lark-export-") &&
          ::stat(op.path.c_str(), &st) == 0) {
        part_modes.push_back(st.st_mode & 07777);
      }
    };
    documents::export_documents(vault_.services.state, ids(), dest_dir().string());
  }
  EXPECT_EQ(part_modes, (std::vector<mode_t>{0600, 0600}));
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dest_dir() / "t (1).bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(slurp(dest_dir() / "t (1).bin"), "first document");
  EXPECT_EQ(slurp(dest_dir() / "t (2).bin"), "second document");
  EXPECT_EQ(slurp(dest_dir() / kUsersFile), "the user's own");
  EXPECT_EQ(hidden_in(dest_dir()), std::vector<std::string>{kLookalike});
  EXPECT_FALSE(fs::exists(get_app_folder() / BACKUP_TEMPORARIES_FILE));
}

// What an export of several documents syncs: each copy before its rename
// (whole under its final name or absent), the folder once after the last
// rename and before the record forgets the copies' temporaries; and the
// record is written once for the whole export, not once per copy.
TEST_F(InterruptedExport, EachCopyIsSyncedBeforeItsRenameAndTheRecordIsWrittenOncePerExport) {
  add_document(vault_.services.state, "third document");
  std::vector<lark::testing::FileOp> ops;
  {
    lark::testing::RecordingFileOps recording;
    documents::export_documents(vault_.services.state, ids(), dest_dir().string());
    ops = recording.ops();
  }
  const fs::path dest = fs::canonical(dest_dir());
  const fs::path record = get_app_folder() / BACKUP_TEMPORARIES_FILE;
  std::vector<long> renames;
  long record_writes = 0, record_removed = -1, folder_syncs = 0, folder_synced = -1;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto& o = ops[i];
    if (o.op == "rename" && o.path == record) ++record_writes;
    if (o.op == "unlink" && o.path == record) record_removed = static_cast<long>(i);
    if (o.op == "fsync" && o.path == dest) {
      ++folder_syncs;
      folder_synced = static_cast<long>(i);
    }
    if (o.op == "rename" && o.path.parent_path() == dest) {
      renames.push_back(static_cast<long>(i));
      long created = -1, synced = -1;  // (the bytes are written past the seam, between the two)
      for (std::size_t k = 0; k < i; ++k) {
        if (ops[k].path != o.from) continue;
        if (ops[k].op == "create") created = static_cast<long>(k);
        if (ops[k].op == "fsync") synced = static_cast<long>(k);
      }
      EXPECT_GE(created, 0) << o.path;
      EXPECT_GT(synced, created) << o.path << ": renamed before its bytes were synced";
    }
  }
  ASSERT_EQ(renames.size(), 3u);
  EXPECT_EQ(record_writes, 1);
  EXPECT_EQ(folder_syncs, 1);
  EXPECT_GT(folder_synced, renames.back());
  EXPECT_GT(record_removed, folder_synced) << "the record forgot the temporaries before the folder was synced";
  EXPECT_EQ(slurp(dest_dir() / "t (3).bin"), "third document");
  EXPECT_EQ(hidden_in(dest_dir()), std::vector<std::string>{kLookalike});
}

TEST_F(InterruptedExport, TheCalendarFileKilledAtEveryPointLeavesNothing) {
  const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:C&P exam\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  expect_nothing_left_at_every_point(
      [&](Snapshots&) { claims::write_ics_file((dest_dir() / "exam.ics").string(), vault_.dir.path(), text); });
  EXPECT_EQ(slurp(dest_dir() / "exam.ics"), text);
}

// The printer writes into the private folder outside the file seam: a copy is
// taken once it has written, as a crash while the window prints would leave.
TEST_F(InterruptedExport, ThePdfExportKilledAtEveryPointLeavesNeitherItsFolderNorThePrint) {
  platform::Platform platform;
  auto printer = std::make_shared<platform::FakePdfPrinter>();
  platform.pdf = printer;
  expect_nothing_left_at_every_point([&](Snapshots& shots) {
    printer->on_print = [&](const fs::path& out, std::optional<platform::PageSize>, platform::PdfPrinter::Done done) {
      spill(out, "%PDF-1.7 the journal");
      shots.take();
      done(std::nullopt);
    };
    ::testing::internal::CaptureStderr();
    documents::export_journal_pdf(platform, (dest_dir() / "journal.pdf").string(), std::nullopt, std::nullopt,
                                  std::chrono::seconds(20));
    (void)::testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(slurp(dest_dir() / "journal.pdf"), "%PDF-1.7 the journal");
}

// ---- the password change ----

TEST(InterruptedPasswordChange, KilledAtEveryPointLeavesNoSafetyArchiveMetadataNorDatabaseTemporaryAfterTheNextStart) {
  lark::testing::AppFolderEnv env;
  lark::testing::FastKdf kdf;
  AppState state;
  const fs::path dir = env.root() / "vault";
  setup_vault(state, kFirst, dir.string());
  add_document(state, "a document");
  Snapshots shots(env.root());
  bool archive_temporary = false, metadata_temporary = false, database_copy = false;
  {
    lark::testing::RecordingFileOps ops;
    ops.on_op = [&](std::size_t, const lark::testing::FileOp& op) {
      static const std::set<std::string> changes = {"create", "write", "fsync", "rename", "unlink", "mkdir"};
      if (!changes.count(op.op)) return;
      if (op.op == "create" && op.path.parent_path() == dir) {
        const std::string n = op.path.filename().string();
        archive_temporary |= n.starts_with(".pre-password-change-") && n.ends_with(".tmp");
        metadata_temporary |= n.starts_with(".vault.meta.json.new.") && n.ends_with(".tmp");
        database_copy |= n == "vault.db.new";
      }
      shots.take();
    };
    change_master_password(state, kFirst, kSecond);
  }
  lock(state);
  EXPECT_TRUE(archive_temporary && metadata_temporary && database_copy);
  for (int i = 0; i < shots.count(); ++i) {
    const std::string where = "copy " + std::to_string(i);
    shots.put_back(i);
    settle_and_find_vault();
    EXPECT_FALSE(fs::exists(dir / "vault.db.new")) << where;
    for (const fs::path& folder : {dir, env.app_folder()}) {
      for (auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        EXPECT_FALSE(n.starts_with(".") && n.ends_with(".tmp")) << where << ": " << e.path();
      }
    }
    EXPECT_FALSE(fs::exists(env.app_folder() / BACKUP_TEMPORARIES_FILE)) << where;
  }
}

// ---- what the record names ----

// A record naming temporaries of each kind (as after a crash, or forged): the
// start removes only what really is one of its kind, and forgets the rest.
TEST(LeftTemporaries, OnlyWhatReallyIsATemporaryOfItsKindIsRemoved) {
  lark::testing::AppFolderEnv env;
  const fs::path app = env.app_folder();
  fs::create_directories(app);
  const std::string hex = "0123456789abcdef";
  const std::string archive_head(ARCHIVE_MAGIC);
  auto file = [](std::string content, mode_t mode = 0600) {
    return [content, mode](const fs::path& p) {
      spill(p, content);
      ::chmod(p.c_str(), mode);
    };
  };
  auto print_folder = [](mode_t mode, std::map<std::string, std::string> entries) {
    return [mode, entries](const fs::path& p) {
      fs::create_directories(p);
      for (const auto& [n, c] : entries) spill(p / n, c);
      ::chmod(p.c_str(), mode);
    };
  };
  struct Row {
    std::string kind;
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const std::vector<Row> rows = {
      {"archive", ".claim.tamrick." + hex + ".tmp", file(archive_head + "rest"), true},
      {"archive", ".claim.tamrick." + hex + ".tmp", file(""), true},
      {"archive", ".claim.tamrick." + hex + ".tmp", file("BEGIN:VCALENDAR"), false},
      {"calendar", ".exam.ics." + hex + ".tmp", file("BEGIN:VCALENDAR\r\nVERSION"), true},
      {"calendar", ".exam.ics." + hex + ".tmp", file(archive_head), false},
      {"metadata", ".vault.meta.json.new." + hex + ".tmp", file("{\"version\""), true},
      {"metadata", ".notes.json." + hex + ".tmp", file("{}"), false},
      {"database", "vault.db.new", file("\x9f\x03salt, then pages"), true},
      {"database", "vault.db.new", file("\x9f\x03salt, then pages", 0644), false},
      {"database", "vault.db", file("\x9f\x03salt, then pages"), false},  // never the database itself
      {"backupStatus", ".auto-backup-status.txt." + hex + ".tmp", file("ok\t2024-01-01T00:00:00Z\t"), true},
      {"backupStatus", ".auto-backup-status.txt." + hex + ".tmp", file("dear diary"), false},
      {"restoreNote", ".restore-pending.txt." + hex + ".tmp", file("/home/vet/aside"), true},
      {"restoreNote", ".restore-pending.txt." + hex + ".tmp", file("relative"), false},
      {"savedSignIn", ".remember.bin." + hex + ".tmp", file("\x01sealed"), true},
      {"savedSignIn", ".remember.bin." + hex + ".tmp", file("\x01sealed", 0644), false},
      {"export", ".lark-export-" + hex + ".part", file("the document"), true},
      {"export", ".lark-export-" + hex + ".part", file("the document", 0644), false},
      {"export", ".lark-export-" + hex + ".part",
       [](const fs::path& p) {
         spill(p, "the document");
         ::chmod(p.c_str(), 0600);
         fs::create_hard_link(p, p.parent_path() / "second name");
       },
       false},
      {"export", ".lark-export-" + hex + ".part", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, false},
      {"export", ".lark-export-" + hex + ".part",
       [](const fs::path& p) {
         spill(p.parent_path() / "target", "the user's");
         ::chmod((p.parent_path() / "target").c_str(), 0600);
         fs::create_symlink(p.parent_path() / "target", p);
       },
       false},
      {"export", ".lark-export-" + hex + ".part", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"export", ".claim.tamrick." + hex + ".tmp", file(archive_head), false},  // not an export's name
      {"printFolder", ".larkspindle-pdf-0123456789ab", print_folder(0700, {{"print.pdf", "%PDF-1.7"}}), true},
      {"printFolder", ".larkspindle-pdf-0123456789ab", print_folder(0700, {}), true},
      {"printFolder", ".larkspindle-pdf-0123456789ab", print_folder(0700, {{"print.pdf", "%PDF"}, {"mine", "x"}}),
       false},
      {"printFolder", ".larkspindle-pdf-0123456789ab", print_folder(0700, {{"print.pdf", "not a PDF"}}), false},
      {"printFolder", ".larkspindle-pdf-0123456789ab", print_folder(0755, {{"print.pdf", "%PDF-1.7"}}), false},
      {"printFolder", ".larkspindle-pdf-0123456789ab", file("%PDF-1.7"), false},
  };
  core::Json temps = core::Json::array();
  core::Json kinds = core::Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fs::path folder = env.root() / std::to_string(i);
    fs::create_directories(folder);
    rows[i].make(folder / rows[i].name);
    temps.push_back((folder / rows[i].name).string());
    kinds.push_back(core::Json{{"temporary", (folder / rows[i].name).string()}, {"kind", rows[i].kind}});
  }
  core::Json record = core::Json::object();
  record["temporaries"] = temps;
  record["kinds"] = kinds;
  spill(app / BACKUP_TEMPORARIES_FILE, record.dump());
  // The record's own temporary, left by a crash while it was written.
  spill(app / (".backup-temporaries.json." + hex + ".tmp"), "{\"temporaries\": [");

  remove_left_temporaries(app);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fs::path p = env.root() / std::to_string(i) / rows[i].name;
    std::error_code ec;
    EXPECT_EQ(!fs::exists(fs::symlink_status(p, ec)), rows[i].removed) << i << " " << rows[i].kind << " " << p;
    for (auto& e : fs::directory_iterator(env.root() / std::to_string(i))) {
      if (e.path() != p) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(e.path(), ec))) << i;
      }
    }
  }
  EXPECT_FALSE(fs::exists(app / BACKUP_TEMPORARIES_FILE));  // all forgotten, removed or not
  EXPECT_FALSE(fs::exists(app / (".backup-temporaries.json." + hex + ".tmp")));
}

// An export's temporaries, recorded once by their stem: the start removes
// every file of that folder named after the stem with a number that is made as
// an export makes its temporaries (private, one link, a regular file), and
// nothing else: not another export's, not a look-alike of the user's, not the
// set of a folder that is no longer the one recorded.
TEST(LeftTemporaries, AnExportsTemporariesAreRemovedByTheirRecordedStemOnly) {
  lark::testing::AppFolderEnv env;
  const fs::path app = env.app_folder();
  fs::create_directories(app);
  const std::string stem = ".lark-export-0123456789abcdef";
  auto file = [](const fs::path& p, mode_t mode = 0600) {
    spill(p, "decrypted");
    ::chmod(p.c_str(), mode);
  };
  const fs::path folder = env.root() / "exported";
  const fs::path moved = env.root() / "moved";
  fs::create_directories(folder);
  fs::create_directories(moved);
  file(folder / (stem + "-1.part"));
  file(folder / (stem + "-100.part"));
  const std::vector<std::string> kept = {
      stem + "-2.part",                          // made readable by others: not as an export makes it
      stem + "-3.part",                          // a second link
      stem + "-4.part",                          // a link to the user's file
      stem + "-5.part",                          // a folder
      stem + "-x.part",                          // no number
      stem + "-6.part.txt",                      // another name
      stem + ".part",                            // the single temporary of an earlier build, not this set's
      ".lark-export-fedcba9876543210-1.part",    // another export's
      "letter.pdf",                              // the user's
  };
  file(folder / kept[0], 0644);
  file(folder / kept[1]);
  fs::create_hard_link(folder / kept[1], env.root() / "second name");
  file(env.root() / "target");
  fs::create_symlink(env.root() / "target", folder / kept[2]);
  fs::create_directory(folder / kept[3]);
  for (std::size_t i = 4; i < kept.size(); ++i) file(folder / kept[i]);
  // The same set in a folder whose recorded identity is another folder's.
  file(moved / (stem + "-1.part"));

  struct stat fst {}, mst {};
  ASSERT_EQ(::stat(folder.c_str(), &fst), 0);
  ASSERT_EQ(::stat(moved.c_str(), &mst), 0);
  core::Json record = core::Json::object();
  record["temporaries"] = {(folder / stem).string(), (moved / stem).string()};
  record["heldFolders"] = {
      {{"temporary", (folder / stem).string()}, {"device", fst.st_dev}, {"inode", fst.st_ino}},
      {{"temporary", (moved / stem).string()}, {"device", fst.st_dev}, {"inode", fst.st_ino}},
  };
  record["kinds"] = {{{"temporary", (folder / stem).string()}, {"kind", "exportSet"}},
                     {{"temporary", (moved / stem).string()}, {"kind", "exportSet"}}};
  spill(app / BACKUP_TEMPORARIES_FILE, record.dump());

  remove_left_temporaries(app);
  EXPECT_FALSE(fs::exists(folder / (stem + "-1.part")));
  EXPECT_FALSE(fs::exists(folder / (stem + "-100.part")));
  for (const auto& n : kept) {
    std::error_code ec;
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / n, ec))) << n;
  }
  EXPECT_EQ(slurp(env.root() / "target"), "decrypted");
  EXPECT_TRUE(fs::exists(moved / (stem + "-1.part")));
  EXPECT_FALSE(fs::exists(app / BACKUP_TEMPORARIES_FILE));  // all forgotten, removed or not
}

// Snapshot folders named in the record, by the current kind or without one
// (as earlier builds recorded them): the start removes those that hold only
// what a snapshot keeps, and only their names (a file they link to stays);
// anything else is forgotten, not removed.
TEST(LeftTemporaries, OnlyARealSnapshotFolderIsRemovedAndOnlyItsNames) {
  lark::testing::AppFolderEnv env;
  const fs::path app = env.app_folder();
  fs::create_directories(app);
  const fs::path linked = env.root() / "vault.db";
  spill(linked, "the vault's database");
  const std::string name = ".backup-snapshot-0123456789abcdef";
  const auto snapshot = [&](std::map<std::string, std::string> extra, mode_t mode = 0700) {
    return [&, extra, mode](const fs::path& p) {
      fs::create_directories(p / "blobs");
      ::chmod((p / "blobs").c_str(), 0700);
      spill(p / "vault.meta.json", "{}");
      fs::create_hard_link(linked, p / "vault.db");
      spill(p / "blobs" / "a.trb", "a");
      for (const auto& [n, c] : extra) {
        if (c.empty()) {
          fs::create_directories(p / n);
        } else {
          spill(p / n, c);
        }
      }
      ::chmod(p.c_str(), mode);
    };
  };
  struct Row {
    const char* what;
    std::optional<std::string> kind;  // none: recorded without a kind
    std::string name;
    std::function<void(const fs::path&)> make;
    bool with_folder_identity;
    bool removed;
  };
  const std::vector<Row> rows = {
      {"recorded as a snapshot", "snapshot", name, snapshot({}), true, true},
      {"recorded without a kind", std::nullopt, name, snapshot({}), true, true},
      {"of a kind a newer build records", "fromANewerBuild", name, snapshot({}), true, false},
      {"a file of the user's inside", "snapshot", name, snapshot({{"notes.txt", "mine"}}), true, false},
      {"a folder of the user's inside", "snapshot", name, snapshot({{"mine", ""}}), true, false},
      {"not private", "snapshot", name, snapshot({}, 0755), true, false},
      {"no folder identity", "snapshot", name, snapshot({}), false, false},
      {"not a snapshot's name", "snapshot", ".backup-snapshot-0123", snapshot({}), true, false},
      {"a link to a folder", "snapshot", name,
       [&](const fs::path& p) {
         snapshot({})(p.parent_path() / "elsewhere");
         fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
       },
       true, false},
  };
  core::Json temps = core::Json::array();
  core::Json kinds = core::Json::array();
  core::Json held = core::Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fs::path folder = env.root() / std::to_string(i);
    fs::create_directories(folder);
    rows[i].make(folder / rows[i].name);
    const std::string t = (folder / rows[i].name).string();
    temps.push_back(t);
    if (rows[i].kind) kinds.push_back(core::Json{{"temporary", t}, {"kind", *rows[i].kind}});
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    if (rows[i].with_folder_identity) {
      held.push_back(core::Json{{"temporary", t},
                                {"device", static_cast<std::uint64_t>(st.st_dev)},
                                {"inode", static_cast<std::uint64_t>(st.st_ino)}});
    }
  }
  core::Json record = core::Json::object();
  record["temporaries"] = temps;
  record["kinds"] = kinds;
  record["heldFolders"] = held;
  spill(app / BACKUP_TEMPORARIES_FILE, record.dump());

  remove_left_temporaries(app);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fs::path p = env.root() / std::to_string(i) / rows[i].name;
    EXPECT_EQ(!fs::exists(fs::symlink_status(p)), rows[i].removed) << rows[i].what;
    if (!rows[i].removed && fs::is_directory(fs::symlink_status(p))) {
      EXPECT_TRUE(fs::exists(p / "vault.meta.json")) << rows[i].what << ": partly removed";
      EXPECT_TRUE(fs::exists(p / "blobs" / "a.trb")) << rows[i].what << ": partly removed";
    }
  }
  EXPECT_EQ(slurp(linked), "the vault's database");
  EXPECT_FALSE(fs::exists(app / BACKUP_TEMPORARIES_FILE));  // all forgotten, removed or not
}

// A backup is killed at each step of its snapshot: once it is named in the
// record, once it is taken (the lock still held), for the automatic backup
// once the lock is let go before its document files are linked and once the
// first document folder is linked, once every file is taken before the
// archive begins, once the archive writer has read the database,
// while the archive is written, and (for the automatic backup) while its copy
// is written in the backup folder. The automatic backup is the lock's, so
// its snapshot holds the vault's database as a second name. What the killed
// process left (the vault folder's hidden entries, with that name, and the
// record) is put back after the backup ends; the next start leaves nothing of
// it (the staging archive, a whole copy of the vault, included), nor does the
// unlock's tidy-up, and no file of the vault is touched.
TEST_F(InterruptedBackup, ABackupKilledAtAnyStepOfItsSnapshotLeavesNothingAfterTheNextStart) {
  spill(vault_.dir / "blobs" / "a.trb", std::string(4096, 'a'));
  spill(vault_.dir / "aux" / "b.trb", "b");
  const fs::path backups = world_.path() / "auto";
  const fs::path record = get_app_folder() / BACKUP_TEMPORARIES_FILE;
  const auto vault_files = [&] {
    std::map<std::string, std::string> out;
    for (const char* f : {"vault.meta.json", "blobs/a.trb", "aux/b.trb"}) out[f] = slurp(vault_.dir / f);
    return out;
  };
  const auto before_files = vault_files();
  const auto hidden_of_vault = [&] {
    auto names = hidden_in(vault_.dir.path());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto hidden_before = hidden_of_vault();

  struct Left {
    lark::testing::TempDir saved;
    std::optional<std::string> record;
  };
  for (const bool automatic : {true, false}) {
    for (const std::string step :
         {"recorded", "taken", "linking", "folder linked", "archive", "database read", "writing", "copy"}) {
      if (step == "copy" && !automatic) continue;  // the manual backup's rename is tested above
      if ((step == "linking" || step == "folder linked") && !automatic) continue;  // linked under the lock
      const std::string where = (automatic ? "automatic, " : "manual, ") + step;
      Left left;
      bool killed = false;
      // What a process killed now leaves behind.
      const auto kill_here = [&] {
        if (killed) return;
        killed = true;
        for (const auto& n : hidden_in(vault_.dir.path())) {
          fs::copy(vault_.dir / n, left.saved.path() / n, fs::copy_options::recursive);
        }
        if (fs::exists(record)) left.record = slurp(record);
      };
      set_snapshot_probe_for_testing([&](std::string_view at, const fs::path& dir) {
        EXPECT_EQ(dir.parent_path(), vault_.dir.path()) << where;
        if (at == step) kill_here();
      });
      {
        lark::testing::RecordingFileOps ops;
        ops.on_op = [&](std::size_t, const lark::testing::FileOp& op) {
          const bool staging = op.path.parent_path() == vault_.dir.path() || op.path.parent_path() == dest_dir();
          const bool copy = op.path.parent_path() == backups;
          if ((op.op == "write" && step == "writing" && staging) || (op.op == "create" && step == "copy" && copy)) {
            kill_here();
          }
        };
        if (automatic) {
          set_meta(vault_.db(), "auto_backup_dir", backups.string());
          {
            std::lock_guard g(vault_.services.state.mu);
            run_auto_backup_now(vault_.session(), AfterAutoBackup::Closes);
            lock_vault(vault_.session());
          }
          ASSERT_TRUE(wait_for_auto_backup_copies(std::chrono::seconds(30))) << where;
          vault_.reopen();
        } else {
          create_backup(vault_.services.state, dest_dir() / "claim.larkspindle");
        }
      }
      set_snapshot_probe_for_testing(nullptr);
      ASSERT_TRUE(killed) << where;
      EXPECT_EQ(hidden_of_vault(), hidden_before) << where << ": the backup itself left something";
      EXPECT_FALSE(fs::exists(record)) << where;

      // The world as the killed process left it.
      for (auto& e : fs::directory_iterator(left.saved.path())) {
        fs::copy(e.path(), vault_.dir / e.path().filename(), fs::copy_options::recursive);
      }
      if (left.record) spill(record, *left.record);
      if (step != "recorded" && step != "copy") {
        bool snapshot_left = false;
        for (const auto& n : hidden_in(vault_.dir.path())) {
          if (!is_vault_snapshot_name(n)) continue;
          snapshot_left = true;
          if (automatic) {
            // The killed process's snapshot named the vault's database itself.
            fs::remove(vault_.dir / n / "vault.db");
            fs::create_hard_link(vault_.dir / "vault.db", vault_.dir / n / "vault.db");
          }
        }
        EXPECT_TRUE(snapshot_left) << where << ": the kill should leave the snapshot";
      }

      settle_and_find_vault();  // the next start, before any unlock
      EXPECT_EQ(hidden_of_vault(), hidden_before) << where << ": left until the next unlock";
      EXPECT_FALSE(fs::exists(record)) << where;
      sync_backup_status(vault_.db(), vault_.dir.path());  // the unlock's tidy-up
      EXPECT_EQ(hidden_of_vault(), hidden_before) << where;
      EXPECT_FALSE(fs::exists(record)) << where;
      EXPECT_EQ(vault_files(), before_files) << where;
      EXPECT_EQ(fs::hard_link_count(vault_.dir / "vault.db"), 1u) << where;
      {
        std::lock_guard g(vault_.services.state.mu);
        lock_vault(vault_.session());
      }
      vault_.reopen();  // by its name, as the next unlock opens it
      EXPECT_EQ(get_meta(vault_.db(), "auto_backup_dir"), backups.string()) << where << ": the database changed";
      if (fs::exists(backups)) {
        EXPECT_TRUE(hidden_in(backups).empty()) << where;
      }
      EXPECT_TRUE(hidden_in(dest_dir()).empty()) << where;
    }
  }
}

}  // namespace
}  // namespace lark::vault
