// Which failures of an unlock are a wrong password (and count towards the
// lock-out) and which are the database's own trouble; concurrent attempts;
// the sweep of orphaned document files after an unlock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/hex.h"
#include "documents/records.h"
#include "support/app_env.h"
#include "support/files.h"
#include "encrypted_files/blob.h"
#include "vault/kdf.h"
#include "vault/meta.h"
#include "vault/session.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::ErrorKind;
using lark::testing::error_of;

// Stands in for a file system remounted read-only: every open of a file in
// `dir` for writing fails with EROFS at the engine's own system-call layer,
// so the engine falls back to read-only exactly as it would on such a mount.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path dir) {
    folder() = std::move(dir);
    vfs_ = sqlite3_vfs_find(nullptr);
    real() = vfs_->xGetSystemCall(vfs_, "open");
    vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&ro_open));
  }
  ~ReadOnlyFolder() { vfs_->xSetSystemCall(vfs_, "open", real()); }

 private:
  static fs::path& folder() {
    static fs::path f;
    return f;
  }
  static sqlite3_syscall_ptr& real() {
    static sqlite3_syscall_ptr p = nullptr;
    return p;
  }
  static int ro_open(const char* path, int flags, int mode) {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) && fs::path(path).parent_path() == folder()) {
      errno = EROFS;
      return -1;
    }
    return reinterpret_cast<int (*)(const char*, int, int)>(real())(path, flags, mode);
  }
  sqlite3_vfs* vfs_;
};

class UnlockVerdicts : public ::testing::Test {
 protected:
  fs::path app() const { return env.app_folder(); }
  void lock() {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
  }
  // A second connection to the vault, keyed as "password1" keys it.
  Db second_connection() {
    VaultMeta meta = read_vault_meta(app());
    auto salt = core::hex_decode(meta.kdf.salt_hex);
    auto derived = derive_vault_key("password1", salt, meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost);
    Db db = Db::open((app() / "vault.db").string());
    db.key(database_key_of(derived));
    return db;
  }

  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  AppState state;
};

TEST_F(UnlockVerdicts, OnlyAKeyTheFileRefusesCounts) {
  struct Case {
    const char* name;
    const char* password;
    std::function<std::function<void()>()> damage;  // returns the undo, run after the attempt
    ErrorKind kind;
    const char* message_prefix;
    std::uint32_t counted;
  };
  const fs::path db_file = app() / "vault.db";
  std::string good_copy;
  auto nothing = [] { return std::function<void()>([] {}); };
  auto restore = [&] { return std::function<void()>([&] { testing::spill(db_file, good_copy); }); };
  std::optional<Db> holder;
  std::optional<ReadOnlyFolder> read_only;
  const Case cases[] = {
      {"wrong key", "password2", nothing, ErrorKind::WrongPassword, "Incorrect master password.", 1},
      {"read-only file system", "password1",
       [&] {
         read_only.emplace(app());
         return std::function<void()>([&] { read_only.reset(); });
       },
       ErrorKind::Database, "Database error: ", 0},
      {"locked by another connection", "password1",
       [&] {
         holder.emplace(second_connection());
         holder->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_master;");
         return std::function<void()>([&] { holder.reset(); });
       },
       ErrorKind::Database, "Database error: database is locked", 0},
      {"truncated to nothing", "password1",
       [&] {
         fs::resize_file(db_file, 0);
         return restore();
       },
       ErrorKind::Database, "Database error: the vault database is empty or was cut short.", 0},
      {"truncated inside its first page", "password1",
       [&] {
         fs::resize_file(db_file, 1000);
         return restore();
       },
       ErrorKind::WrongPassword, "Incorrect master password.", 1},
      {"cut after its first pages", "password1",
       [&] {
         fs::resize_file(db_file, 8192);
         return restore();
       },
       ErrorKind::Database, "Database error: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(db_file)) {
      setup_vault(state, "password1", std::nullopt);
      lock();
      good_copy = testing::slurp(db_file);
    }
    {
      std::lock_guard g(state.mu);
      state.session.failed_attempts = 0;
      state.session.locked_until.reset();
    }
    auto undo = c.damage();
    auto e = error_of([&] { unlock_with_password(state, c.password); });
    undo();
    EXPECT_EQ(e.kind, c.kind) << e.message;
    EXPECT_TRUE(e.message.starts_with(c.message_prefix)) << e.message;
    EXPECT_EQ(state.session.failed_attempts, c.counted);
    EXPECT_FALSE(state.session.is_open());
  }
  // After all that the vault still opens with its password.
  unlock_with_password(state, "password1");
  EXPECT_TRUE(state.session.is_open());
}

// Two attempts at once cannot both pass one lock-out check: the second waits
// for the first's verdict and is then refused by the lock-out it set.
TEST(UnlockConcurrency, AttemptsAreCheckedAndCountedOneAtATime) {
  testing::AppFolderEnv env;
  testing::FastKdf kdf(std::chrono::milliseconds(200));
  testing::ManualMonoClock clock;
  AppState state;
  setup_vault(state, "password1", std::nullopt);
  {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
    state.session.failed_attempts = 2;
  }
  core::AppError results[2];
  std::thread a([&] { results[0] = error_of([&] { unlock_with_password(state, "wrong-one"); }); });
  std::thread b([&] { results[1] = error_of([&] { unlock_with_password(state, "wrong-two"); }); });
  a.join();
  b.join();
  std::vector<std::string> messages = {results[0].message, results[1].message};
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Incorrect master password.",
                                                "Too many attempts. Please wait before trying again."}));
  EXPECT_EQ(state.session.failed_attempts, 3u);
}

TEST(OrphanBlobs, UnlockRemovesOldUnnamedDocumentFilesOfThisVaultOnly) {
  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  AppState state;
  setup_vault(state, "password1", std::nullopt);
  const fs::path vault = env.app_folder();
  const core::SecureBytes key(state.session.key.span());
  auto blob = [&](const char* text, std::span<const std::uint8_t> k) {
    return write_blob_file(vault, k, std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
  };
  const std::string kept = blob("kept", key.span()), orphan = blob("orphan", key.span()),
                    fresh = blob("fresh", key.span()), oddly_named = blob("odd", key.span());
  // An unnamed file of another vault, as a crash of a restore could mix in.
  const std::string foreign = blob("another vault's", testing::random_key().span());
  {
    std::lock_guard g(state.mu);
    documents::NewDocument d;
    d.title = "kept";
    d.category = "Other";
    documents::insert_document_row(state.session.db(), d, {kept, std::nullopt, std::nullopt, 0});
    // A row naming its file by a path that differs only in form.
    documents::insert_document_row(state.session.db(), d, {"blobs//./" + oddly_named.substr(6), std::nullopt, std::nullopt, 0});
    lock_vault(state.session);
  }
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  testing::spill(vault / "blobs" / "notes.txt", "not ours");
  testing::spill(vault / "blobs" / (std::string(orphan.substr(6)) + ".new"), "a re-key in progress");
  for (const auto& name : {kept, orphan, oddly_named, foreign}) fs::last_write_time(vault / name, an_hour_ago);
  fs::last_write_time(vault / "blobs" / "notes.txt", an_hour_ago);
  fs::last_write_time(vault / "blobs" / (std::string(orphan.substr(6)) + ".new"), an_hour_ago);

  unlock_with_password(state, "password1");
  EXPECT_TRUE(fs::exists(vault / kept));
  EXPECT_TRUE(fs::exists(vault / oddly_named));
  EXPECT_FALSE(fs::exists(vault / orphan)) << "old and named by no row";
  EXPECT_TRUE(fs::exists(vault / foreign)) << "not this vault's file";
  EXPECT_TRUE(fs::exists(vault / fresh)) << "newer than the unlock: possibly an import in flight";
  EXPECT_TRUE(fs::exists(vault / "blobs" / "notes.txt"));
  // A ".new" file is a password change's, never the sweep's: one that does not
  // verify under the vault key is a change that never took over, and the
  // unlock forgets it (password_change_test covers the finishing).
  EXPECT_FALSE(fs::exists(vault / "blobs" / (std::string(orphan.substr(6)) + ".new")));
}

}  // namespace
}  // namespace lark::vault
