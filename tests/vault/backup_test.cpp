// The vault archive, manual backup, verify and restore.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "vault/archive.h"
#include "vault/backup.h"
#include "core/durable_file.h"
#include "vault/kdf.h"
#include "vault/open.h"
#include "core/hex.h"
#include "vault/location.h"
#include "vault/meta.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::ErrorKind;
using lark::testing::error_of;
using lark::testing::slurp;
using lark::testing::spill;

// Encodes the low n bytes of v least significant first, dropping any higher bytes. For example,
// le(5, 4) gives "\x05\x00\x00\x00" and le(258, 2) gives "\x02\x01".
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Archive bytes built by hand: (name, data) entries behind the magic and a count.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& entries,
                       std::optional<std::uint32_t> count = std::nullopt) {
  // The layout is the magic, a 4-byte entry count, then for each entry a 2-byte name length, the
  // name, an 8-byte data length and the data. Passing count lets a header claim a different number
  // of entries than follow, as the "count larger than the entries" and "truncated" cases do.
  std::string out(ARCHIVE_MAGIC);
  out += le(count.value_or(static_cast<std::uint32_t>(entries.size())), 4);
  for (const auto& [name, data] : entries) {
    out += le(name.size(), 2) + name + le(data.size(), 8) + data;
  }
  return out;
}

// Valid settings text whose createdAt value the verify table expects back as vault_created_at.
const std::string kMeta = R"({"version":1,"kdf":{"algo":"argon2id","mCost":65536,"tCost":3,"pCost":1,"saltHex":"00112233445566778899aabbccddeeff"},"createdAt":"2024-05-01T10:20:30Z"})";

// Fails the N-th write, fsync, rename or mkdir (1-based) while alive.
class FailNth : public core::FileOps {
 public:
  // One counter serves all four operations. With n = 2, the first write passes and the next fsync,
  // rename, mkdir or write fails.
  explicit FailNth(int n) : n_(n), scope_(*this) {}
  ssize_t write(int fd, const void* data, std::size_t len) override {
    return fail() ? -1 : core::FileOps::write(fd, data, len);
  }
  int fsync(int fd) override { return fail() ? -1 : core::FileOps::fsync(fd); }
  int rename(const char* from, const char* to) override { return fail() ? -1 : core::FileOps::rename(from, to); }
  int mkdir(const char* path, mode_t mode) override { return fail() ? -1 : core::FileOps::mkdir(path, mode); }

 private:
  // Counts every call, so only the n-th one fails, setting errno to EIO. All later calls pass
  // through, which means each FailNth object injects at most one fault.
  bool fail() {
    if (++seen_ != n_) return false;
    errno = EIO;
    return true;
  }
  int n_;
  int seen_ = 0;
  core::ScopedFileOps scope_;
};

// The names in `dir` that start with "." (temporary files).
std::vector<std::string> hidden_names(const fs::path& dir) {
  // Used after archive writes to check that no temporary file was left beside the real ones.
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n.starts_with(".")) out.push_back(n);
  }
  return out;
}

// The WAL file is left out of the archive. Metadata comes first, then the database, then blobs/
// files in name order (a.pdf before b.trb, though written second), then aux/. The empty "sub"
// folders add no entries, so the count is 5.
TEST(VaultArchive, GoldenBytesOfASmallVault) {
  testing::TempDir dir;
  spill(dir / "vault.meta.json", "{}");
  spill(dir / "vault.db", "DBDATA");
  spill(dir / "vault.db-wal", "never archived");
  fs::create_directories(dir / "blobs" / "sub");
  spill(dir / "blobs" / "b.trb", "BB");
  spill(dir / "blobs" / "a.pdf", "A");  // every file under blobs/ is archived
  fs::create_directories(dir / "aux" / "sub");
  spill(dir / "aux" / "photo.jpg", "P");  // and under aux/, after them
  fs::path dest = dir / "out.larkspindle";
  write_vault_archive(dir.path(), dest);
  // Each entry's length fields match its bytes. For example, "vault.meta.json" is 15 characters
  // long and carries 2 bytes of data.
  const std::string expected = std::string("TAMRICK\x01", 8) + le(5, 4) +  //
                               le(15, 2) + "vault.meta.json" + le(2, 8) + "{}" +  //
                               le(8, 2) + "vault.db" + le(6, 8) + "DBDATA" +        //
                               le(11, 2) + "blobs/a.pdf" + le(1, 8) + "A" +        //
                               le(11, 2) + "blobs/b.trb" + le(2, 8) + "BB" +       //
                               le(13, 2) + "aux/photo.jpg" + le(1, 8) + "P";
  EXPECT_EQ(slurp(dest), expected);
  // The document count covers files under both blobs/ and aux/: a.pdf, b.trb and photo.jpg make 3.
  EXPECT_EQ(verify_backup_file(dest).summary,
            "This backup is complete and readable. It holds your vault and 3 document files.");
  // Writing the archive leaves no temporary file in the folder being archived.
  EXPECT_TRUE(hidden_names(dir.path()).empty());

  // Without the document folders: two entries, verified with the plural "files".
  fs::remove_all(dir / "blobs");
  // With only metadata and the database left, the archive holds two entries. The summary then
  // counts 0 document files and keeps the plural.
  fs::remove_all(dir / "aux");
  write_vault_archive(dir.path(), dest);
  auto v = verify_backup_file(dest);
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.entry_count, 2u);
  EXPECT_EQ(v.summary, "This backup is complete and readable. It holds your vault and 0 document files.");
}

// Only the two exact top-level names are accepted, or a single name directly under blobs/ or aux/.
// The names ".", "..", nested paths, backslashes, a ".." inside a name, other case, a leading
// slash and neighbouring prefixes are all refused. A leading dot alone is allowed, as
// "blobs/.hidden" shows.
TEST(VaultArchive, AllowedEntryNames) {
  for (const char* ok : {"vault.db", "vault.meta.json", "blobs/x.trb", "blobs/a b.pdf", "blobs/.hidden", "aux/photo.jpg"}) {
    EXPECT_TRUE(is_allowed_archive_entry(ok)) << ok;
  }
  for (const char* bad : {"blobs/", "blobs/.", "blobs/..", "blobs/../x", "../vault.db", "blobs/a/b", "blobs/a\\b",
                          "blobs/a..b", "vault.db-wal", "blobsx/a", "/vault.db", "VAULT.DB", "aux", "aux/", "aux/..",
                          "aux/a/b", "auxx/a", "other/a"}) {
    EXPECT_FALSE(is_allowed_archive_entry(bad)) << bad;
  }
  // The explicit length of 9 keeps the embedded NUL; built from a C string, the name would stop at
  // "blobs/a".
  EXPECT_FALSE(is_allowed_archive_entry(std::string("blobs/a\0b", 9)));
}

TEST(VaultArchive, VerifyTable) {
  testing::TempDir dir;
  const std::string two = archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}});
  const std::string one_blob =
      archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}, {"blobs/x.trb", "0123456789"}});
  // One entry whose data length is the largest 64-bit value, far past the end of the file. It must
  // be reported as damaged, and no entry is counted.
  std::string huge = std::string(ARCHIVE_MAGIC) + le(1, 4) + le(8, 2) + "vault.db" + le(~0ull, 8);
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string summary;
    std::uint64_t entries;
    std::uint64_t blobs;
    std::optional<std::string> created;
  };
  // The refused name is quoted back inside the parentheses.
  const std::string unexpected = "This archive contains an unexpected entry (";
  // The counts and the created date reflect the entries read before verification stops. "blob cut
  // short" reads the metadata and database (2 entries) but not the blob. "blobs/." stops after the
  // metadata, at 1 entry. "no database" reads everything (2 entries, 1 blob) and still fails.
  const Case cases[] = {
      {"empty file", "", false, std::string(VERIFY_NOT_ARCHIVE), 0, 0, {}},
      {"a text file", "hello, this is text\n", false, std::string(VERIFY_NOT_ARCHIVE), 0, 0, {}},
      {"magic without count", std::string(ARCHIVE_MAGIC) + "\x01", false, std::string(VERIFY_DAMAGED), 0, 0, {}},
      {"count of zero", archive_of({}), false, std::string(VERIFY_MISSING), 0, 0, {}},
      {"two entries", two, true,
       "This backup is complete and readable. It holds your vault and 0 document files.", 2, 0,
       "2024-05-01T10:20:30Z"},
      {"one blob", one_blob, true,
       "This backup is complete and readable. It holds your vault and 1 document file.", 3, 1,
       "2024-05-01T10:20:30Z"},
      {"blob cut short", one_blob.substr(0, one_blob.size() - 4), false, std::string(VERIFY_DAMAGED), 2, 0,
       "2024-05-01T10:20:30Z"},
      {"count larger than the entries", archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}}, 3), false,
       std::string(VERIFY_DAMAGED), 2, 0, "2024-05-01T10:20:30Z"},
      {"huge data length", huge, false, std::string(VERIFY_DAMAGED), 0, 0, {}},
      {"blobs/.", archive_of({{"vault.meta.json", kMeta}, {"blobs/.", "x"}}), false,
       unexpected + "blobs/.). Do not restore it.", 1, 0, "2024-05-01T10:20:30Z"},
      {"../x", archive_of({{"../x", "x"}}), false, unexpected + "../x). Do not restore it.", 0, 0, {}},
      {"no database", archive_of({{"vault.meta.json", kMeta}, {"blobs/a.trb", "x"}}), false,
       std::string(VERIFY_MISSING), 2, 1, "2024-05-01T10:20:30Z"},
      {"created_at fallback", archive_of({{"vault.meta.json", R"({"created_at":"old"})"}, {"vault.db", "D"}}), true,
       "This backup is complete and readable. It holds your vault and 0 document files.", 2, 0, "old"},
      {"name not UTF-8", archive_of({{"\xff\xfe", "x"}}), false, std::string(VERIFY_DAMAGED), 0, 0, {}},
  };
  // Every case overwrites the same file "a", so the checks after the loop see the last case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spill(dir / "a", c.bytes);
    auto v = verify_backup_file(dir / "a");
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_EQ(v.summary, c.summary);
    EXPECT_EQ(v.entry_count, c.entries);
    EXPECT_EQ(v.blob_count, c.blobs);
    EXPECT_EQ(v.vault_created_at, c.created);
    // The size of the file is reported even when verification fails, including for an empty file.
    EXPECT_EQ(v.file_bytes, c.bytes.size());
  }
  // A file that cannot be opened raises an Io error instead of returning a failed summary.
  auto e = error_of([&] { verify_backup_file(dir / "missing"); });
  EXPECT_EQ(e.kind, ErrorKind::Io);
  EXPECT_TRUE(e.message.starts_with("File error: ")) << e.message;

  // Runs on the last case, a failed verification with no created date. The vaultCreatedAt key is
  // still emitted, and all keys must come in this order.
  auto j = verify_backup_file(dir / "a").to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "summary", "vaultCreatedAt", "fileBytes", "entryCount", "blobCount"}));
}

// A real vault (fast key derivation) in its own application folder.
class BackupTest : public ::testing::Test {
 protected:
  // Marker "one" and doc1.trb identify this vault. Later tests read the marker to tell which
  // database is in place after a restore. Every use of the session holds state.mu.
  void SetUp() override {
    setup_vault(state, "password1", (env.root() / "vault").string());
    {
      std::lock_guard g(state.mu);
      set_meta(state.session.db(), "marker", "one");
    }
    fs::create_directories(vault() / "blobs");
    spill(vault() / "blobs" / "doc1.trb", "first document");
  }
  fs::path vault() const { return env.root() / "vault"; }
  bool is_open() {
    std::lock_guard g(state.mu);
    return state.session.is_open();
  }
  std::string marker() {
    std::lock_guard g(state.mu);
    // Returns an empty string when the key is absent.
    return get_meta(state.session.db(), "marker").value_or("");
  }
  void lock() {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
  }
  // The bytes of the vault's files that a restore may change.
  std::map<std::string, std::string> snapshot() {
    // The -wal and -shm files are skipped because SQLite may change them while the vault is open.
    // Files are keyed by path relative to the vault, so a failing comparison names the file that
    // changed.
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(vault())) {
      auto ext = e.path().extension();
      if (e.is_regular_file() && ext != ".db-wal" && ext != ".db-shm") out[fs::relative(e.path(), vault()).string()] = slurp(e.path());
    }
    return out;
  }
  RestoreHooks hooks() {
    // Counting the calls lets tests check that a restore resets the UI and forgets the saved
    // sign-in exactly once, or not at all when it is refused.
    RestoreHooks h;
    h.reset_session_ui = [this] { ++ui_resets; };
    h.forget_saved_signin = [this] { ++forgets; };
    return h;
  }

  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  AppState state;
  int ui_resets = 0;
  int forgets = 0;
};

// A blob count of 1 is doc1.trb from SetUp. A successful backup also stores last_backup_at in the
// vault.
TEST_F(BackupTest, BackupRecordsTimeAndIncludesTheLog) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  auto v = verify_backup_file(dest);
  EXPECT_TRUE(v.ok) << v.summary;
  EXPECT_EQ(v.blob_count, 1u);
  std::lock_guard g(state.mu);
  EXPECT_TRUE(get_meta(state.session.db(), "last_backup_at").has_value());
}

TEST_F(BackupTest, BackupRefusals) {
  // Refused destinations are a file inside the vault folder, one inside blobs/, a path that
  // reaches the live database through ".", and an empty path. Each must fail validation before
  // anything is written.
  for (fs::path dest : {vault() / "inside.larkspindle", vault() / "blobs" / "x", vault() / "." / "vault.db",
                        fs::path()}) {
    SCOPED_TRACE(dest);
    auto e = error_of([&] { create_backup(state, dest); });
    EXPECT_EQ(e.kind, ErrorKind::Validation);
  }
  EXPECT_EQ(marker(), "one");  // the live database was not touched

  // Once the vault is locked, the destination is not even considered and the error is Locked.
  lock();
  EXPECT_EQ(error_of([&] { create_backup(state, env.root() / "b"); }).kind, ErrorKind::Locked);
}

TEST_F(BackupTest, BusyCheckpointIsAnError) {
  // A second connection in a read transaction keeps the log from being emptied.
  VaultMeta meta = read_vault_meta(vault());
  // Rebuilds the vault key from the stored KDF settings, so a second, independent connection can
  // open the same database.
  auto derived = derive_vault_key("password1", core::hex_decode(meta.kdf.salt_hex), meta.kdf.m_cost,
                                  meta.kdf.t_cost, meta.kdf.p_cost);
  Db other = open_vault_db(vault() / "vault.db", database_key_of(derived), true);
  // Leaves the read transaction open. It pins the log, so a checkpoint cannot empty it while it
  // lasts.
  other.exec("BEGIN; SELECT count(*) FROM app_meta;");
  {
    std::lock_guard g(state.mu);
    // The 10 ms busy timeout makes the blocked checkpoint give up quickly. The write after the
    // read began leaves frames in the log that must be checkpointed.
    sqlite3_busy_timeout(state.session.db().raw(), 10);
    set_meta(state.session.db(), "marker", "two");
  }
  auto e = error_of([&] { create_backup(state, env.root() / "b"); });
  EXPECT_EQ(e.kind, ErrorKind::Database);
  // A failed checkpoint produces no backup file at the destination.
  EXPECT_FALSE(fs::exists(env.root() / "b"));
  // Ending the read lets the same backup succeed and verify.
  other.exec("COMMIT;");
  create_backup(state, env.root() / "b");
  EXPECT_TRUE(verify_backup_file(env.root() / "b").ok);
}

TEST_F(BackupTest, RestoreRoundTrip) {
  // The aux/ photo exists when the backup is taken, so the archive holds it.
  fs::create_directories(vault() / "aux");
  spill(vault() / "aux" / "photo.jpg", "phone photo");
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  {
    std::lock_guard g(state.mu);
    set_meta(state.session.db(), "marker", "two");
  }
  // These changes come after the backup: a new blob, a new aux/ file and a stray journal. The
  // restore must move them aside, not keep them.
  spill(vault() / "blobs" / "doc2.trb", "second document");
  spill(vault() / "aux" / "later.jpg", "later photo");
  spill(vault() / "vault.db-journal", "stale journal");

  // The return value is the folder the replaced vault was moved to. The restore closes the session
  // and calls each hook once.
  auto aside = restore_backup(state, dest, hooks());
  ASSERT_TRUE(aside.has_value());
  EXPECT_TRUE(aside->filename().string().starts_with("pre-restore-"));
  EXPECT_FALSE(is_open());
  EXPECT_EQ(ui_resets, 1);
  EXPECT_EQ(forgets, 1);
  EXPECT_EQ(slurp(*aside / "blobs" / "doc2.trb"), "second document");
  // The journal goes aside with the old vault, so SQLite cannot apply it to the restored database.
  EXPECT_TRUE(fs::exists(*aside / "vault.db-journal"));
  EXPECT_FALSE(fs::exists(vault() / "vault.db-journal"));
  EXPECT_FALSE(fs::exists(vault() / "blobs" / "doc2.trb"));
  EXPECT_EQ(slurp(vault() / "blobs" / "doc1.trb"), "first document");
  EXPECT_EQ(slurp(vault() / "aux" / "photo.jpg"), "phone photo");
  EXPECT_FALSE(fs::exists(vault() / "aux" / "later.jpg"));
  EXPECT_EQ(slurp(*aside / "aux" / "later.jpg"), "later photo");
  // The staging folder used to build the new vault does not remain after success.
  for (auto& e : fs::directory_iterator(vault())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".restore-staging-")) << e.path();
  }

  // The restored vault opens with the original password and holds the marker from backup time.
  unlock_with_password(state, "password1");
  EXPECT_EQ(marker(), "one");

  // A second restore in the same second keeps the first set-aside vault.
  auto again = restore_backup(state, dest, hooks());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *aside);
  EXPECT_EQ(slurp(*aside / "blobs" / "doc2.trb"), "second document");
}

TEST_F(BackupTest, RestoreIntoAnEmptyFolderAnswersNull) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  lock();
  fs::remove_all(vault());
  // With nothing to move aside, the restore returns no path. The backup was made without aux/, so
  // no aux/ folder appears.
  EXPECT_FALSE(restore_backup(state, dest, hooks()).has_value());
  EXPECT_FALSE(fs::exists(vault() / "aux")) << "no folder for files the archive does not hold";
  unlock_with_password(state, "password1");
  EXPECT_EQ(marker(), "one");
}

TEST_F(BackupTest, RefusedRestoreLeavesTheVaultOpenAndUnchanged) {
  std::string meta = slurp(vault() / "vault.meta.json");
  std::string bad_kdf = meta;
  // Replaces the first "65536" in the settings with "4", giving a memory cost too small to accept.
  // The expected message names this.
  bad_kdf.replace(bad_kdf.find("65536"), 5, "4");
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // Messages are matched by prefix, so the detail after "settings are damaged: " may vary. Every
  // case is refused as Io before the open session or any vault file is touched.
  const Case cases[] = {
      {"short", "TAM", "Corrupt or unreadable backup archive."},
      {"foreign", "PK\x03\x04 not ours at all", "Not a Larkspindle backup archive."},
      {"truncated", archive_of({{"vault.meta.json", meta}, {"vault.db", "D"}}, 3),
       "Corrupt or unreadable backup archive."},
      {"blobs/../x", archive_of({{"vault.meta.json", meta}, {"vault.db", "D"}, {"blobs/../x", "x"}}),
       "Unexpected entry in archive: blobs/../x"},
      {"../vault.db", archive_of({{"../vault.db", "x"}, {"vault.meta.json", meta}, {"vault.db", "D"}}),
       "Unexpected entry in archive: ../vault.db"},
      {"blobs/a/b", archive_of({{"vault.meta.json", meta}, {"vault.db", "D"}, {"blobs/a/b", "x"}}),
       "Unexpected entry in archive: blobs/a/b"},
      {"no database", archive_of({{"vault.meta.json", meta}}), "This archive is missing required vault files."},
      {"bad KDF", archive_of({{"vault.meta.json", bad_kdf}, {"vault.db", "D"}}),
       "This archive's vault settings are damaged: Bad KDF params: memory cost is too small"},
      {"not a settings file", archive_of({{"vault.meta.json", "[]"}, {"vault.db", "D"}}),
       "This archive's vault settings are damaged: "},
  };
  auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spill(env.root() / "a", c.bytes);
    auto e = error_of([&] { restore_backup(state, env.root() / "a", hooks()); });
    EXPECT_EQ(e.kind, ErrorKind::Io);
    EXPECT_TRUE(e.message.starts_with(c.message)) << e.message;
    EXPECT_TRUE(is_open());
    EXPECT_EQ(marker(), "one");
  }
  // Compared once after all cases, so no refused restore changed a file. None of them forgot the
  // saved sign-in.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(forgets, 0);
}

TEST_F(BackupTest, FailedStepsOfABackupLeaveTheOldFile) {
  fs::path dest = env.root() / "b.larkspindle";
  spill(dest, "older backup");
  // Fails the n-th file operation in each pass and stops at the first n with no fault left to hit.
  // The backup therefore uses more than three such operations.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    FailNth fault(n);
    try {
      create_backup(state, dest);
    } catch (const core::AppError& e) {
      // A failure after the rename (the folder sync, recording the time)
      // leaves the complete new archive.
      if (slurp(dest) != "older backup") {
        EXPECT_TRUE(verify_backup_file(dest).ok);
      }
      EXPECT_TRUE(hidden_names(env.root()).empty());
      EXPECT_TRUE(is_open());
      continue;
    }
    EXPECT_TRUE(verify_backup_file(dest).ok);
    EXPECT_GT(n, 3);
    break;
  }
}

TEST_F(BackupTest, FailedStepsOfARestoreLeaveTheOldVaultOrTheNew) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  {
    std::lock_guard g(state.mu);
    set_meta(state.session.db(), "marker", "two");
  }
  spill(vault() / "blobs" / "doc2.trb", "second document");
  // Each pass fails one more step of the restore. Every failed pass must leave the old vault
  // (marker "two" and doc2.trb) in place, with no staging or set-aside folder. Success must take
  // more than five operations.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    std::optional<fs::path> aside;
    bool failed = false;
    {
      FailNth fault(n);
      try {
        aside = restore_backup(state, dest, hooks());
      } catch (const core::AppError&) {
        failed = true;
      }
    }
    for (auto& e : fs::directory_iterator(vault())) {
      std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with(".restore-staging-")) << name;
      if (failed) {
        EXPECT_FALSE(name.starts_with("pre-restore-")) << name;
      }
    }
    // A successful restore closes the session, and a failed one may have, so whichever vault is in
    // place is opened.
    if (!is_open()) unlock_with_password(state, "password1");  // the vault in place opens
    if (failed) {
      EXPECT_EQ(marker(), "two");
      EXPECT_TRUE(fs::exists(vault() / "blobs" / "doc2.trb"));
      continue;
    }
    EXPECT_EQ(marker(), "one");
    EXPECT_GT(n, 5);
    break;
  }
}

}  // namespace
}  // namespace lark::vault
