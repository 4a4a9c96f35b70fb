// The master-password change: the full change, its refusals, failures at
// every step, a process killed at every point, and the unlock that finishes
// an interrupted change.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "documents/listing.h"
#include "platform/keyring.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/app_env.h"
#include "support/file_ops.h"
#include "support/files.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"
#include "vault_operations/backup.h"
#include "encrypted_files/blob.h"
#include "vault/hooks.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault/open.h"
#include "vault_operations/password_change.h"
#include "vault/session.h"
#include "vault/signin.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::ErrorKind;
using lark::testing::error_of;
using lark::testing::slurp;
using lark::testing::spill;

constexpr const char* kOld = "old password 1";
constexpr const char* kNew = "new password 2";


// Fails the N-th write, fsync, rename or mkdir (1-based) while alive and
// counts what it saw.
class FailNth : public core::FileOps {
 public:
  // With `renames_only`, only renames are counted and failed.
  FailNth(int n, bool renames_only) : n_(n), renames_only_(renames_only), scope_(*this) {}
  ssize_t write(int fd, const void* data, std::size_t len) override {
    return fail(false) ? -1 : core::FileOps::write(fd, data, len);
  }
  int fsync(int fd) override { return fail(false) ? -1 : core::FileOps::fsync(fd); }
  int rename(const char* from, const char* to) override { return fail(true) ? -1 : core::FileOps::rename(from, to); }
  int mkdir(const char* path, mode_t mode) override { return fail(false) ? -1 : core::FileOps::mkdir(path, mode); }
  bool fired() const { return seen_ >= n_; }

 private:
  bool fail(bool is_rename) {
    if (renames_only_ && !is_rename) return false;
    if (++seen_ != n_) return false;
    errno = EIO;
    return true;
  }
  int n_;
  bool renames_only_;
  int seen_ = 0;
  core::ScopedFileOps scope_;
};

class Probe {
 public:
  explicit Probe(std::function<void(std::string_view)> fn) { set_password_change_probe_for_testing(std::move(fn)); }
  ~Probe() { set_password_change_probe_for_testing(nullptr); }
};

// Every "name.new" file below `dir`, and "vault.meta.json.new".
std::vector<std::string> pending_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n.ends_with(".new")) out.push_back(e.path().lexically_relative(dir).string());
  }
  return out;
}

// A vault made by setup with four documents: two ordinary blobs, one in a
// sub-folder and one whose name does not end in ".trb", plus an encrypted file
// no row names and a stray file that is not a blob.
class ChangeFixture : public ::testing::Test {
 protected:
  void SetUp() override { make_vault(); }

  void make_vault() {
    dir_ = env_.root() / "vault";
    setup_vault(state_, kOld, dir_.string());
    auto& s = state_.session;
    docs_.clear();
    rows_ = 0;
    for (const char* text : {"first document", "second document", ""}) add_doc(text);
    // A stored path in a sub-folder, and one that does not end in ".trb".
    std::string sub = write_blob_file(dir_, s.key.span(), bytes("in a sub-folder"));
    fs::create_directories(dir_ / "blobs" / "sub");
    fs::rename(dir_ / sub, dir_ / "blobs" / "sub" / "deep.trb");
    insert_row("blobs/sub/deep.trb", "in a sub-folder");
    std::string pdf = write_blob_file(dir_, s.key.span(), bytes("scanned pdf"));
    fs::rename(dir_ / pdf, dir_ / "blobs" / "scan.pdf");
    insert_row("blobs/scan.pdf", "scanned pdf");
    // A file a phone sync brought in under "aux/", with a row and without one.
    fs::create_directories(dir_ / "aux");
    fs::rename(dir_ / write_blob_file(dir_, s.key.span(), bytes("phone photo")), dir_ / "aux" / "photo.jpg");
    insert_row("aux/photo.jpg", "phone photo");
    // Files no row names: the change re-encrypts them too; the unlock's
    // sweep may remove them once they are older than the unlock.
    orphans_ = {"blobs/orphan.trb", "aux/unnamed"};
    for (const auto& rel : orphans_) {
      fs::rename(dir_ / write_blob_file(dir_, s.key.span(), bytes("no row names me")), dir_ / rel);
    }
    spill(dir_ / "blobs" / "notes.txt", "not a blob");
  }

  static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

  void add_doc(const std::string& text) {
    std::string rel = write_blob_file(dir_, state_.session.key.span(), bytes(text));
    insert_row(rel, text);
  }
  void insert_row(const std::string& rel, const std::string& text) {
    auto st = state_.session.db().prepare(
        "INSERT INTO documents (title, category, file_blob_path, added_at) VALUES ('t', 'Other', ?1, 'now')");
    st.bind(1, rel).run();
    docs_[rel] = text;
    ++rows_;
  }

  // Every document (and the orphan blobs) decrypts under the session's key;
  // the session's connection reads.
  void expect_consistent(const std::string& where) {
    auto& s = state_.session;
    ASSERT_TRUE(s.is_open()) << where;
    auto st = s.db().prepare("SELECT count(*) FROM documents");
    ASSERT_TRUE(st.step()) << where;
    EXPECT_EQ(st.i64(0), rows_) << where;
    for (const auto& [rel, text] : docs_) {
      try {
        auto plain = decrypt_blob(dir_, s.key.span(), rel);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), text) << where << " " << rel;
      } catch (const core::AppError& e) {
        ADD_FAILURE() << where << " " << rel << ": " << e.message;
      }
    }
    for (const auto& rel : orphans_) {
      // Removed by the sweep, or readable under the session's key: never left
      // under the other key.
      if (fs::exists(dir_ / rel)) {
        EXPECT_NO_THROW(decrypt_blob(dir_, s.key.span(), rel)) << where << " " << rel;
      }
    }
    EXPECT_EQ(slurp(dir_ / "blobs" / "notes.txt"), "not a blob") << where;
  }

  // Locks, then unlocks with the old or the new password (whichever opens
  // it) and checks every document; returns the password that worked.
  std::string reopen(const std::string& where) {
    {
      std::lock_guard g(state_.mu);
      lock_vault(state_.session);
    }
    for (const char* pw : {kOld, kNew}) {
      state_.session.failed_attempts = 0;
      state_.session.locked_until.reset();
      try {
        unlock_with_password(state_, pw);
      } catch (const core::AppError& e) {
        EXPECT_EQ(e.kind, ErrorKind::WrongPassword) << where << ": " << e.message;
        continue;
      }
      expect_consistent(where + " after unlock");
      EXPECT_TRUE(pending_files(dir_).empty()) << where;
      return pw;
    }
    ADD_FAILURE() << where << ": neither password opens the vault";
    return {};
  }

  lark::testing::AppFolderEnv env_;
  lark::testing::FastKdf kdf_;
  AppState state_;
  fs::path dir_;
  std::map<std::string, std::string> docs_;
  std::vector<std::string> orphans_;
  std::int64_t rows_ = 0;
};

TEST_F(ChangeFixture, FullChangeReencryptsEverythingAndKeepsASafetyArchive) {
  const std::string created = read_vault_meta(dir_).created_at;
  const std::string old_salt = read_vault_meta(dir_).kdf.salt_hex;
  std::string hooked;
  PasswordChangeHooks hooks;
  hooks.rewrite_saved_signin = [&](std::string_view pw) { hooked = std::string(pw); };

  fs::path archive = change_master_password(state_, kOld, kNew, hooks);
  EXPECT_EQ(archive.parent_path(), dir_);
  EXPECT_TRUE(archive.filename().string().starts_with("pre-password-change-")) << archive;
  EXPECT_TRUE(archive.filename().string().ends_with(".tamrick")) << archive;
  EXPECT_EQ(archive.filename().string().find(':'), std::string::npos);
  EXPECT_EQ(hooked, kNew);
  // The text readers held the old key; they are back under the new one.
  for (auto& reader : state_.session.text_readers) EXPECT_GT(count_schema_objects(reader), 0);
  expect_consistent("after the change");
  EXPECT_TRUE(pending_files(dir_).empty());

  VaultMeta meta = read_vault_meta(dir_);
  EXPECT_NE(meta.kdf.salt_hex, old_salt);
  EXPECT_EQ(meta.created_at, created);

  {
    std::lock_guard g(state_.mu);
    lock_vault(state_.session);
  }
  auto e = error_of([&] { unlock_with_password(state_, kOld); });
  EXPECT_EQ(e.message, "Incorrect master password.");
  unlock_with_password(state_, kNew);
  expect_consistent("unlocked with the new password");
  if (std::thread::hardware_concurrency() >= 3) {
    ASSERT_FALSE(state_.session.text_readers.empty());
    EXPECT_NO_THROW(documents::find_text_matches(state_.session.text_readers, "page"));
  }

  // The safety archive brings back the vault under the old password (an
  // archive holds no sub-folders of "blobs").
  docs_.erase("blobs/sub/deep.trb");
  fs::path kept = env_.root() / "kept.tamrick";
  fs::copy_file(archive, kept);
  restore_backup(state_, kept, {});
  EXPECT_EQ(error_of([&] { unlock_with_password(state_, kNew); }).kind, ErrorKind::WrongPassword);
  state_.session.failed_attempts = 0;
  state_.session.locked_until.reset();
  unlock_with_password(state_, kOld);
  expect_consistent("restored safety archive");
}

TEST_F(ChangeFixture, RefusalsChangeNothing) {
  struct Case {
    const char* current;
    const char* next;
    ErrorKind kind;
    const char* message;
  };
  for (const Case& c : {Case{kOld, "seven77", ErrorKind::WeakPassword, "New password must be at least 8 characters."},
                        Case{"not the password", kNew, ErrorKind::WrongPassword, "Incorrect master password."}}) {
    auto before = read_vault_meta(dir_).kdf.salt_hex;
    auto e = error_of([&] { change_master_password(state_, c.current, c.next); });
    EXPECT_EQ(e.kind, c.kind) << c.next;
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.retry_after_ms.has_value());
    EXPECT_EQ(read_vault_meta(dir_).kdf.salt_hex, before);
    for (auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("pre-password-change-")) << c.next;
    }
  }
  // A wrong current password is not counted towards the unlock lock-out.
  EXPECT_EQ(state_.session.failed_attempts, 0u);
  EXPECT_FALSE(state_.session.locked_until.has_value());

  // Eight characters, counted as characters: accepted; then a locked vault refuses.
  EXPECT_NO_THROW(change_master_password(state_, kOld, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
  {
    std::lock_guard g(state_.mu);
    lock_vault(state_.session);
  }
  EXPECT_EQ(error_of([&] { change_master_password(state_, kOld, kNew); }).kind, ErrorKind::Locked);
}

TEST_F(ChangeFixture, SamePasswordAndEmptyVaultBothWork) {
  auto salt = read_vault_meta(dir_).kdf.salt_hex;
  change_master_password(state_, kOld, kOld);
  EXPECT_NE(read_vault_meta(dir_).kdf.salt_hex, salt);
  expect_consistent("same password");

  // A vault without documents or a "blobs" folder.
  dir_ = env_.root() / "empty";
  AppState fresh;
  setup_vault(fresh, kOld, dir_.string());
  EXPECT_FALSE(fs::exists(dir_ / "blobs"));
  EXPECT_NO_THROW(change_master_password(fresh, kOld, kNew));
}

TEST_F(ChangeFixture, SavedSignInFollowsTheNewPassword) {
  auto keyring = std::make_shared<lark::testing::MemoryKeyring>();
  write_saved_signin(get_app_folder(), *keyring, kOld);
  shell::Services services;
  services.platform.keyring = keyring;
  {
    std::lock_guard g(state_.mu);
    services.state.session = std::move(state_.session);
  }
  shell::Dispatcher dispatcher(shell::build_registry(), services);
  auto r = dispatcher.call("change_master_password",
                           shell::CallBody::json_text(R"({"currentPassword":"old password 1","newPassword":"new password 2"})"));
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_NE(r.json.find("pre-password-change-"), std::string::npos);
  {
    std::lock_guard g(services.state.mu);
    lock_vault(services.state.session);
  }
  unlock_remembered(services.state, keyring.get(), nullptr);
  EXPECT_TRUE(services.state.session.is_open());
}

// A failure injected at each write, sync, rename and folder creation of the
// change (a second round fails only the renames, so each rename after the
// database's copy took over is reached too): the vault always opens with one
// of the two passwords, every document reads, and a session left open is
// consistent with its key.
TEST_F(ChangeFixture, FailureAtEveryStepLeavesAVaultThatOpens) {
  int left_locked = 0;
  int left_open = 0;
  for (bool renames_only : {false, true}) {
    for (int n = 1;; ++n) {
      const std::string where = "failure " + std::to_string(n) + (renames_only ? " (renames)" : "");
      bool fired = false;
      std::optional<core::AppError> failure;
      {
        FailNth fail(n, renames_only);
        try {
          change_master_password(state_, kOld, kNew);
        } catch (const core::AppError& e) {
          failure = e;
        }
        fired = fail.fired();
      }
      if (!fired) {
        ASSERT_FALSE(failure) << where << ": " << failure->message;
        change_master_password(state_, kNew, kOld);
        break;  // every operation has had its turn
      }
      (state_.session.is_open() ? left_open : left_locked)++;
      if (state_.session.is_open()) {
        expect_consistent(where);
        if (failure) {
          EXPECT_TRUE(pending_files(dir_).empty()) << where;
        }
      } else {
        ASSERT_TRUE(failure) << where;
        EXPECT_NE(failure->message.find("pre-password-change-"), std::string::npos) << where << failure->message;
      }
      if (reopen(where) == kNew) {
        // Put the fixture back under the old password for the next round.
        change_master_password(state_, kNew, kOld);
      }
      ASSERT_FALSE(HasFatalFailure());
    }
  }

  EXPECT_GT(left_open, 10);
  EXPECT_GT(left_locked, 0);  // failed renames after the database's copy took over

  // The engine's copy of the database fails: nothing changes and the new
  // files go, the copy with them.
  {
    Probe probe([](std::string_view point) {
      if (point == "copying") throw core::database_error("disk I/O error");
    });
    auto e = error_of([&] { change_master_password(state_, kOld, kNew); });
    EXPECT_EQ(e.message, "Database error: disk I/O error");
  }
  expect_consistent("failed copy");
  EXPECT_TRUE(pending_files(dir_).empty());
  EXPECT_EQ(reopen("failed copy"), kOld);
}

// A process killed after any single step of the change: a copy of the vault
// folder as it was after each file operation (and right after the re-key)
// opens with one of the two passwords, with every document readable.
TEST_F(ChangeFixture, KilledAtEveryPointTheNextUnlockFinishesOrForgets) {
  const fs::path shots = env_.root() / "shots";
  fs::create_directories(shots);
  int count = 0;
  auto snapshot = [&] {
    fs::path to = shots / std::to_string(count++);
    fs::create_directories(to);
    for (auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() == "vault.db-shm") continue;  // rebuilt by the engine
      fs::copy(e.path(), to / e.path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  };
  {
    Probe probe([&](std::string_view point) {
      if (point == "rekeyed") snapshot();
    });
    lark::testing::RecordingFileOps ops;
    ops.on_op = [&](std::size_t, const lark::testing::FileOp& op) {
      if (op.op == "write" || op.op == "fsync" || op.op == "rename" || op.op == "unlink") snapshot();
    };
    change_master_password(state_, kOld, kNew);
  }
  ASSERT_GT(count, 10);

  std::map<std::string, int> opened;
  const auto docs = docs_;
  for (int i = 0; i < count; ++i) {
    dir_ = shots / std::to_string(i);
    write_location_pointer(get_app_folder(), dir_);
    state_.session = VaultSession{};
    opened[reopen("snapshot " + std::to_string(i))]++;
    ASSERT_FALSE(HasFatalFailure());
  }
  // Early copies are the old vault, late ones the new.
  EXPECT_GT(opened[kOld], 0);
  EXPECT_GT(opened[kNew], 0);
}

TEST_F(ChangeFixture, UnlockForgetsLeftoversOfAChangeThatNeverReachedTheDatabase) {
  // What a change leaves when it is killed before the re-key: new files under
  // a key that never took over.
  auto rel = docs_.begin()->first;
  auto other = lark::testing::random_key();
  reencrypt_blob(dir_, state_.session.key.span(), other.span(), rel);
  spill(dir_ / "vault.meta.json.new", vault_meta_text(new_vault_meta("00112233445566778899aabbccddeeff", "x")));
  reopen("leftovers");
  EXPECT_FALSE(fs::exists(dir_ / "vault.meta.json.new"));
  EXPECT_FALSE(fs::exists(dir_ / (rel + ".new")));
}

}  // namespace
}  // namespace lark::vault
