// Vault creation, unlock, the lock-out and the lock.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/files.h"
#include "core/error.h"
#include "shell/dispatcher.h"
#include "support/app_env.h"
#include "vault/backup_status.h"
#include "encrypted_files/blob.h"
#include "vault/kdf.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace lark::vault {
namespace {

using lark::testing::slurp;
using lark::testing::spill;
using lark::testing::error_of;

namespace fs = std::filesystem;
using core::ErrorKind;

// Each test gets a temporary app folder and a fresh AppState. The members are destroyed in reverse
// order, so state, with its open database, goes before kdf and env.
class SessionTest : public ::testing::Test {
 protected:
  fs::path app() const { return env.app_folder(); }
  // Defaults to a valid password and no chosen folder, which puts the vault in the app folder.
  void setup(const std::string& pw = "password1", std::optional<std::string> dir = std::nullopt) {
    setup_vault(state, pw, dir);
  }
  // Takes state.mu around lock_vault, as the tests here do whenever they touch the session
  // directly.
  void lock() {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
  }

  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  AppState state;
};

// The minimum length is counted in characters, not bytes, and nothing is trimmed. Seven two-byte
// letters (14 bytes) are refused, eight are accepted, and eight blanks count as eight.
TEST_F(SessionTest, SetupPasswordLengthCountsCharacters) {
  struct Case {
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {"1234567", false},
      {"        ", true},                                             // eight blanks: nothing is trimmed
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},  // seven two-byte letters (14 bytes)
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // Each case gets its own app folder and state, so an accepted case can't make a later one fail
    // with AlreadyInitialized.
    testing::AppFolderEnv fresh;
    AppState st;
    if (c.accepted) {
      setup_vault(st, c.password, std::nullopt);
      EXPECT_TRUE(st.session.is_open());
    } else {
      auto e = error_of([&] { setup_vault(st, c.password, std::nullopt); });
      EXPECT_EQ(e, core::app_error(ErrorKind::WeakPassword, "Master password must be at least 8 characters."));
      // A refused password is caught before anything is written; not even the app folder is
      // created.
      EXPECT_FALSE(fs::exists(fresh.app_folder()));
    }
  }
}

// No folder, or one that is only whitespace, means the app folder. A given path is trimmed and its
// missing parents are created. The choice is written to the location pointer and the session, and
// the metadata records the Argon2id parameters and a 32-hex-character salt.
TEST_F(SessionTest, SetupChoosesTheFolderAndRecordsIt) {
  struct Case {
    std::optional<std::string> data_dir;
    bool in_app_folder;
  };
  const Case cases[] = {{std::nullopt, true}, {std::string(" \t "), true}, {std::string("  {root}/chosen/deep \n"), false}};
  for (const auto& c : cases) {
    testing::AppFolderEnv fresh;
    AppState st;
    std::optional<std::string> arg = c.data_dir;
    fs::path expected = fresh.app_folder();
    // "{root}" is six characters long and is swapped for the temporary root, which is only known
    // at run time.
    if (arg && arg->find("{root}") != std::string::npos) {
      arg->replace(arg->find("{root}"), 6, fresh.root().string());
      expected = fresh.root() / "chosen" / "deep";
    }
    SCOPED_TRACE(arg.value_or("(none)"));
    setup_vault(st, "password1", arg);
    EXPECT_TRUE(vault_exists(expected));
    EXPECT_EQ(read_location_pointer(fresh.app_folder()), expected);
    EXPECT_EQ(st.session.data_dir, expected);
    EXPECT_EQ(st.session.key.size(), 32u);
    EXPECT_EQ(get_meta(st.session.db(), "schema_version"), "11");
    EXPECT_EQ(get_meta(st.session.db(), "auto_lock_minutes"), "10");
    auto meta = read_vault_meta(expected);
    EXPECT_EQ(meta.kdf.algo, "argon2id");
    EXPECT_EQ(meta.kdf.m_cost, 65536u);
    EXPECT_EQ(meta.kdf.t_cost, 3u);
    EXPECT_EQ(meta.kdf.p_cost, 1u);
    EXPECT_EQ(meta.kdf.salt_hex.size(), 32u);
  }
}

// A vault folder the setup makes, the document folder and the document files
// are private whatever the umask; a folder the user made keeps its mode, and
// the vault's files in it are private.
TEST_F(SessionTest, NewVaultFoldersAndDocumentFilesArePrivate) {
  // A 022 umask would leave new folders group- and world-readable; setup must still make its
  // folders owner-only.
  const mode_t old = ::umask(022);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const fs::path chosen = env.root() / "chosen" / "vault";
  setup("password1", chosen.string());
  EXPECT_EQ(mode(chosen), fs::perms::owner_all);
  // Writes a one-byte document under the session lock. The returned path is relative to the vault
  // folder; the blobs folder must be 0700 and the file 0600.
  const std::string rel = [&] {
    std::lock_guard g(state.mu);
    const std::vector<std::uint8_t> bytes{'x'};
    return write_blob_file(chosen, state.session.key.span(), bytes);
  }();
  EXPECT_EQ(mode(chosen / "blobs"), fs::perms::owner_all);
  EXPECT_EQ(mode(chosen / rel), fs::perms::owner_read | fs::perms::owner_write);

  testing::AppFolderEnv other;
  AppState st;
  const fs::path own = other.root() / "mine";
  fs::create_directories(own);
  // A folder the user made with 0755 keeps that mode after setup.
  const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
  fs::permissions(own, shared);
  setup_vault(st, "password1", own.string());
  EXPECT_EQ(mode(own), shared);
  // The vault's files are the user's alone whatever the folder's mode: the
  // database (whose mode the engine gives its log files), its log files and
  // the metadata, from which a password could be guessed offline.
  const char* files[] = {"vault.db", "vault.db-wal", "vault.db-shm", "vault.meta.json"};
  for (const char* name : files) {
    ASSERT_TRUE(fs::exists(own / name)) << name;
    EXPECT_EQ(mode(own / name), fs::perms::owner_read | fs::perms::owner_write) << name;
  }
  // A vault made before that: its files are tightened at the next unlock.
  {
    std::lock_guard g(st.mu);
    lock_vault(st.session);
  }
  // Loosens the files to 0644, as a vault made before the tightening would be; the next unlock
  // must set them back to 0600. The exists check skips log files absent after the lock.
  for (const char* name : files) {
    if (fs::exists(own / name)) fs::permissions(own / name, fs::perms::owner_read | fs::perms::owner_write |
                                                                fs::perms::group_read | fs::perms::others_read);
  }
  unlock_with_password(st, "password1");
  for (const char* name : files) {
    ASSERT_TRUE(fs::exists(own / name)) << name;
    EXPECT_EQ(mode(own / name), fs::perms::owner_read | fs::perms::owner_write) << "after the unlock: " << name;
  }
  ::umask(old);
}

// A relative folder is refused before anything is created, in the app folder or relative to the
// working directory.
TEST_F(SessionTest, SetupRefusals) {
  auto rel = error_of([&] { setup("password1", "relative/folder"); });
  EXPECT_EQ(rel.kind, ErrorKind::Validation);
  EXPECT_FALSE(fs::exists(app()));
  EXPECT_FALSE(fs::exists("relative"));

  setup();
  lock();
  // A vault that exists but is locked still blocks a second setup, and that refusal doesn't reopen
  // the session.
  auto again = error_of([&] { setup("password2"); });
  EXPECT_EQ(again, core::app_error(ErrorKind::AlreadyInitialized, "A vault already exists on this machine."));
  EXPECT_FALSE(state.session.is_open());
}

// Making location.json a directory makes recording the pointer fail after the vault files are
// written. Setup must then remove the folders it created, including the "new" parent.
TEST_F(SessionTest, FailedSetupRemovesWhatItCreated) {
  // "location.json" is a folder, so recording the vault fails after the vault
  // files were written.
  fs::create_directories(app() / "location.json");
  fs::path fresh_dir = env.root() / "new" / "vault";
  auto e = error_of([&] { setup("password1", fresh_dir.string()); });
  EXPECT_EQ(e.kind, ErrorKind::Io) << e.message;
  EXPECT_FALSE(fs::exists(env.root() / "new"));  // folders it made are gone
  EXPECT_FALSE(state.session.is_open());

  // In a folder that existed, only its own files go; the rest stays.
  fs::path existing = env.root() / "existing";
  fs::create_directories(existing);
  spill(existing / "notes.txt", "mine");
  // Here the folder existed before setup, so only the vault's own files are removed and the user's
  // notes.txt stays.
  e = error_of([&] { setup("password1", existing.string()); });
  EXPECT_EQ(e.kind, ErrorKind::Io);
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(existing)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});

  // Once the obstacle is gone the same folder takes a vault.
  fs::remove(app() / "location.json");
  setup("password1", existing.string());
  EXPECT_TRUE(vault_exists(existing));
}

// A plain, unkeyed SQLite file named vault.db but with no metadata. Setup must fail, though not as
// AlreadyInitialized, and leave the file byte-for-byte unchanged, writing no metadata and no
// pointer.
TEST_F(SessionTest, FailedSetupKeepsAForeignDatabase) {
  // A folder with a database but no metadata is no vault; a setup there must
  // fail without touching that database.
  fs::path dir = env.root() / "foreign";
  fs::create_directories(dir);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "vault.db").c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  std::string before = slurp(dir / "vault.db");
  auto e = error_of([&] { setup("password1", dir.string()); });
  EXPECT_NE(e.kind, ErrorKind::AlreadyInitialized);
  EXPECT_EQ(slurp(dir / "vault.db"), before);
  EXPECT_FALSE(fs::exists(dir / "vault.meta.json"));
  EXPECT_FALSE(fs::exists(app() / "location.json"));
}

// Both a missing pointer and a pointer to a folder without a vault give NotInitialized. Neither
// counts as a failed attempt.
TEST_F(SessionTest, UnlockNeedsARecordedVault) {
  const auto none = core::app_error(ErrorKind::NotInitialized, "No vault exists yet.");
  EXPECT_EQ(error_of([&] { unlock_with_password(state, "password1"); }), none);
  // A pointer to a folder that no longer holds a vault.
  write_location_pointer(app(), env.root() / "emptied");
  EXPECT_EQ(error_of([&] { unlock_with_password(state, "password1"); }), none);
  EXPECT_EQ(state.session.failed_attempts, 0u);
}

// Locking removes the staging folder, closes the database and empties the key, but keeps data_dir.
// Unlocking derives the same key again, checked against the clone taken before the lock.
TEST_F(SessionTest, LockKeepsTheFolderAndUnlockReopens) {
  setup();
  auto vault_key = state.session.key.clone();
  testing::StagingEnv staging;
  fs::create_directories(staging.root() / "doc-1");
  lock();
  EXPECT_FALSE(fs::exists(staging.root()));
  EXPECT_FALSE(state.session.is_open());
  EXPECT_TRUE(state.session.key.empty());
  EXPECT_EQ(state.session.data_dir, app());

  unlock_with_password(state, "password1");
  EXPECT_TRUE(state.session.is_open());
  EXPECT_TRUE(state.session.key.equals(vault_key.span()));
}

// The delays are measured on the hand-driven clock. The first two failures set no wait and the
// third sets 1000 ms. Attempts made during a wait are refused with the time left, don't run the
// derivation and aren't counted, even with the right password. Each later failure doubles the wait
// (2000, 4000, 8000, 16000) until it reaches the 30000 ms cap. A success clears the count, so the
// next failure again sets no wait.
TEST_F(SessionTest, LockOutDelaysOnAMonotonicClock) {
  testing::ManualMonoClock clock;
  setup();
  lock();
  struct Step {
    std::int64_t wait_ms;  // clock advance before the attempt
    const char* password;
    const char* message;   // nullptr: success
    std::optional<std::uint64_t> retry;
    bool derives;          // whether the attempt ran the key derivation
  };
  const char* wrong = "Incorrect master password.";
  const char* wait = "Too many attempts. Please wait before trying again.";
  const Step steps[] = {
      {0, "bad", wrong, std::nullopt, true},
      {0, "bad", wrong, std::nullopt, true},
      {0, "bad", wrong, 1000, true},
      {400, "bad", wait, 600, false},  // refused during the wait; not counted
      {599, "password1", wait, 1, false},
      {1, "bad", wrong, 2000, true},  // 4th failure
      {2000, "bad", wrong, 4000, true},
      {4000, "bad", wrong, 8000, true},
      {8000, "bad", wrong, 16000, true},
      {16000, "bad", wrong, 30000, true},  // 8th: capped
      {30000, "bad", wrong, 30000, true},
      {29999, "bad", wait, 1, false},
      {1, "password1", nullptr, std::nullopt, true},  // success clears the count
      {0, "bad", wrong, std::nullopt, true},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    clock.advance_ms(s.wait_ms);
    // The derivation count before and after the attempt shows whether a refusal came before the
    // costly key derivation.
    auto runs = kdf_run_count();
    if (s.message) {
      auto e = error_of([&] { unlock_with_password(state, s.password); });
      EXPECT_EQ(e, core::AppError(ErrorKind::WrongPassword, s.message, s.retry));
      EXPECT_FALSE(state.session.is_open());
    } else {
      unlock_with_password(state, s.password);
      EXPECT_TRUE(state.session.is_open());
      // Locks again so the next step starts from a locked vault.
      lock();
    }
    EXPECT_EQ(kdf_run_count() - runs, s.derives ? 1u : 0u);
  }
  // Even a huge failure count is capped at 30000 ms.
  EXPECT_EQ(lockout_delay_ms(1000000), 30000u);
}

// A wrong password while the vault is open leaves the open session usable, but still counts the
// failure.
TEST_F(SessionTest, FailedUnlockLeavesAnOpenSessionOpen) {
  setup();
  auto e = error_of([&] { unlock_with_password(state, "wrong-password"); });
  EXPECT_EQ(e.kind, ErrorKind::WrongPassword);
  EXPECT_TRUE(state.session.is_open());
  EXPECT_EQ(get_meta(state.session.db(), "schema_version"), "11");
  EXPECT_EQ(state.session.failed_attempts, 1u);
}

// Replaces vault.db with an unencrypted database that has an app_meta table. Unlocking reports the
// same error as a wrong password and counts the attempt.
TEST_F(SessionTest, ForeignDatabaseCountsAsWrongPassword) {
  setup();
  lock();
  fs::remove(app() / "vault.db");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((app() / "vault.db").c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  auto e = error_of([&] { unlock_with_password(state, "password1"); });
  EXPECT_EQ(e, core::incorrect_password_error(0));
  EXPECT_EQ(state.session.failed_attempts, 1u);
}

// Faults in the stored metadata are reported with their own kinds, before any derivation, and none
// counts as a failed attempt. with_kdf always starts from the original text, so each case changes
// only one thing.
TEST_F(SessionTest, StoredMetadataFaultsAreReportedUncounted) {
  setup();
  lock();
  const std::string original = slurp(app() / "vault.meta.json");
  auto with_kdf = [&](const std::string& from, const std::string& to) {
    std::string text = original;
    text.replace(text.find(from), from.size(), to);
    spill(app() / "vault.meta.json", text);
  };
  // Twelve is the length of the "saltHex": " prefix; the 32 characters after it are the salt's
  // hex.
  auto salt_at = original.find("\"saltHex\": \"") + 12;
  const std::string salt = original.substr(salt_at, 32);
  struct Case {
    std::string from, to;
    ErrorKind kind;
    const char* prefix;
  };
  // An odd length (31) or non-hex digits fail hex decoding. A 14-character salt decodes to 7 bytes
  // and fails in derivation. An mCost of 4 or the 32-bit maximum is refused as a bad parameter,
  // and the algorithm name must match its case exactly.
  const Case cases[] = {
      {salt, salt.substr(0, 31), ErrorKind::Internal, "Corrupt hex value."},
      {salt, "zz" + salt.substr(2), ErrorKind::Internal, "Corrupt hex value."},
      {salt, salt.substr(0, 14), ErrorKind::Crypto, "Key derivation error: "},
      {"\"mCost\": 65536", "\"mCost\": 4", ErrorKind::Crypto, "Bad KDF params: "},
      {"\"mCost\": 65536", "\"mCost\": 4294967295", ErrorKind::Crypto, "Bad KDF params: "},
      {"\"argon2id\"", "\"Argon2id\"", ErrorKind::Crypto, "Unsupported KDF: Argon2id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    with_kdf(c.from, c.to);
    auto runs = kdf_run_count();
    auto e = error_of([&] { unlock_with_password(state, "password1"); });
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_TRUE(e.message.starts_with(c.prefix)) << e.message;
    EXPECT_EQ(kdf_run_count(), runs);
  }
  EXPECT_EQ(state.session.failed_attempts, 0u);
  // Restoring the original file unlocks again, showing the failed cases changed nothing else.
  spill(app() / "vault.meta.json", original);
  unlock_with_password(state, "password1");
}

// A vault with a newer schema stays locked with a Database error naming both versions, and no
// attempt is counted.
TEST_F(SessionTest, NewerSchemaStaysLocked) {
  setup();
  set_meta(state.session.db(), "schema_version", "12");
  lock();
  auto e = error_of([&] { unlock_with_password(state, "password1"); });
  EXPECT_EQ(e.kind, ErrorKind::Database);
  EXPECT_TRUE(e.message.find("schema v12, this build supports v11") != std::string::npos) << e.message;
  EXPECT_FALSE(state.session.is_open());
  EXPECT_EQ(state.session.failed_attempts, 0u);
}

// last_backup_at is replaced only by an "ok" line with a newer time. An "err" line, an older time
// or a line without a tab leaves it unchanged. With no file the value stays; the last case expects
// the time an earlier case took. A leftover staging file is removed at each unlock.
TEST_F(SessionTest, UnlockTidiesBackupStatus) {
  setup();
  set_meta(state.session.db(), "last_backup_at", "2024-05-01T00:00:00Z");
  lock();
  struct Case {
    const char* status;  // file content; nullptr: no file
    const char* expected;
  };
  const Case cases[] = {
      {"ok\t2024-04-01T00:00:00Z\t", "2024-05-01T00:00:00Z"},   // older: kept
      {"err\t2024-06-01T00:00:00Z\tdisk full", "2024-05-01T00:00:00Z"},  // failed: kept
      {"ok", "2024-05-01T00:00:00Z"},                           // no tab: unreadable
      {"ok\t2024-06-01T00:00:00Z", "2024-06-01T00:00:00Z"},     // newer success: taken
      {nullptr, "2024-06-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? c.status : "(none)");
    // Removed first, so a case with no status really has no file from the case before.
    fs::remove(app() / AUTO_BACKUP_STATUS_FILE);
    if (c.status) spill(app() / AUTO_BACKUP_STATUS_FILE, c.status);
    spill(app() / ".auto-backup-staging-7.tmp", "left over");
    unlock_with_password(state, "password1");
    EXPECT_EQ(get_meta(state.session.db(), "last_backup_at"), c.expected);
    EXPECT_FALSE(fs::exists(app() / ".auto-backup-staging-7.tmp"));
    lock();
  }
}

// A marker stored in a setting and in a document must not appear in any regular file under the
// root. This is checked while the log still exists after a passive checkpoint, and again after
// locking. The final unlock shows the marker was stored.
TEST_F(SessionTest, NoPlaintextInTheVaultFolder) {
  const std::string marker = "MARKER-7f3a9c-PLAINTEXT";
  setup();
  auto& db = state.session.db();
  set_meta(db, "service_periods", marker);
  db.exec("INSERT INTO documents (title, category, added_at, notes) VALUES ('" + marker + "', 'medical', 't', '" +
          marker + "');");
  db.exec("PRAGMA wal_checkpoint(PASSIVE);");
  // Look while the write-ahead log still exists, and again after closing.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) lock();
    for (auto& entry : fs::recursive_directory_iterator(env.root())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(slurp(entry.path()).find(marker), std::string::npos) << entry.path();
    }
  }
  unlock_with_password(state, "password1");
  EXPECT_EQ(get_meta(state.session.db(), "service_periods"), marker);
}

// The real Argon2id end to end, once: a wrong password and then the right one.
TEST(SessionRealKdf, SetupAndUnlockWithArgon2id) {
  testing::AppFolderEnv env;
  AppState state;
  auto runs = kdf_run_count();
  setup_vault(state, "correct horse battery", std::nullopt);
  {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
  }
  auto e = error_of([&] { unlock_with_password(state, "correct horse batterY"); });
  EXPECT_EQ(e, core::incorrect_password_error(0));
  unlock_with_password(state, "correct horse battery");
  EXPECT_TRUE(state.session.is_open());
  // Three derivations: one at setup, one for the wrong password (which differs only in the case of
  // its last letter), and one for the right password.
  EXPECT_EQ(kdf_run_count() - runs, 3u);
}

}  // namespace
}  // namespace lark::vault

namespace lark::vault {
namespace {

// The two commands over the real dispatcher: argument reading and the wire
// form of the refusals, lock-out delay included.
TEST(VaultCommands, SetupAndUnlockOverTheDispatcher) {
  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  testing::ManualMonoClock clock;
  shell::Services services;
  shell::Dispatcher d(shell::build_registry(), services);
  // Sends the arguments as compact JSON to the named command and returns the ok flag with the JSON
  // text of the result or error.
  auto call = [&](const char* name, const core::Json& args) {
    auto r = d.call(name, shell::CallBody::json_text(core::dump_compact(args)));
    return std::make_pair(r.ok, r.json);
  };
  using P = std::pair<bool, std::string>;
  EXPECT_EQ(call("unlock", {{"password", "password1"}}),
            P(false, R"({"kind":"notInitialized","message":"No vault exists yet."})"));
  EXPECT_EQ(call("setup", {{"password", "short"}}),
            P(false, R"({"kind":"weakPassword","message":"Master password must be at least 8 characters."})"));
  // With no password argument the call fails.
  EXPECT_FALSE(call("setup", core::Json::object()).first);
  // A folder whose name is not text (the window's file-URI form) can't be
  // recorded as the vault's place.
  EXPECT_EQ(call("setup", {{"password", "password1"}, {"dataDir", "file:///media/usb/caf%E9"}}),
            P(false, R"({"kind":"validation","message":"That folder's name can't be read as text, so it can't be )"
                     R"(kept as a setting. Rename the folder (in the file manager) and choose it again."})"));
  EXPECT_FALSE(services.state.session.is_open());
  // A null dataDir is treated like no folder, and the setup opens the session.
  EXPECT_EQ(call("setup", {{"password", "password1"}, {"dataDir", nullptr}}), P(true, "null"));
  EXPECT_TRUE(services.state.session.is_open());
  EXPECT_EQ(call("lock", core::Json::object()), P(true, "null"));
  const char* wrong = R"({"kind":"wrongPassword","message":"Incorrect master password."})";
  EXPECT_EQ(call("unlock", {{"password", "nope-nope"}}), P(false, wrong));
  EXPECT_EQ(call("unlock", {{"password", "nope-nope"}}), P(false, wrong));
  // The third failure adds retryAfterMs; the two before it have no such field.
  EXPECT_EQ(call("unlock", {{"password", "nope-nope"}}),
            P(false, R"({"kind":"wrongPassword","message":"Incorrect master password.","retryAfterMs":1000})"));
  clock.advance_ms(250);
  // 250 ms into the 1000 ms wait, even the right password is refused and 750 ms remain.
  EXPECT_EQ(call("unlock", {{"password", "password1"}}),
            P(false, R"({"kind":"wrongPassword","message":"Too many attempts. Please wait before trying again.",)"
                     R"("retryAfterMs":750})"));
  clock.advance_ms(750);
  // Once the clock reaches the full wait, the right password unlocks.
  EXPECT_EQ(call("unlock", {{"password", "password1"}}), P(true, "null"));
  EXPECT_TRUE(services.state.session.is_open());
}

}  // namespace
}  // namespace lark::vault
