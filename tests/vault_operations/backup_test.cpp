// The vault archive, manual backup, verify and restore.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "vault_operations/archive.h"
#include "vault_operations/backup.h"
#include "core/durable_file.h"
#include "file_safety/file_steps.h"
#include "vault/kdf.h"
#include "vault/restore_note.h"
#include "shell/dispatcher.h"
#include "shell/lifecycle.h"
#include "shell/services.h"
#include "vault/open.h"
#include "core/hex.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault_operations/password_change.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::ErrorKind;
using lark::testing::error_of;
using lark::testing::slurp;
using lark::testing::spill;

// Encodes the low `n` bytes of `v` in little-endian order, one byte per step. For example, le(5,
// 4) gives the bytes 05 00 00 00, and le(~0ull, 8) gives eight 0xFF bytes. Bytes above `n` are
// dropped.
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Archive bytes built by hand: (name, data) entries behind the magic and a count.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& entries,
                       std::optional<std::uint32_t> count = std::nullopt) {
  // The header is ARCHIVE_MAGIC followed by a 4-byte count. `count` can override the real number
  // of entries so that tests can make the header disagree with the body. Each entry is a 2-byte
  // name length, the name, an 8-byte data length and the data. No digest trailer is added here;
  // sealed() adds one.
  std::string out(ARCHIVE_MAGIC);
  out += le(count.value_or(static_cast<std::uint32_t>(entries.size())), 4);
  for (const auto& [name, data] : entries) {
    out += le(name.size(), 2) + name + le(data.size(), 8) + data;
  }
  return out;
}

// Uses OpenSSL's one-shot EVP_Digest and returns the raw 32-byte digest, not hex. `n` receives the
// digest length that EVP_Digest wrote.
std::string sha256(const std::string& s) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), n);
}

// An archive with its digest trailer: "SHA-256" 0x01, then the SHA-256 of the
// entries followed by the 12-byte header.
std::string sealed(const std::string& archive) {
  // The digest covers the entries first and the 12-byte header (magic plus count) last. For
  // example, for "HHHHHHHHHHHHE..." it hashes "E..." + "HHHHHHHHHHHH". The 8-byte tag keeps its
  // final 0x01 because the length is given explicitly.
  return archive + std::string("SHA-256\x01", 8) + sha256(archive.substr(12) + archive.substr(0, 12));
}

// The file's permission bits.
mode_t mode_of(const fs::path& p) {
  // The 07777 mask keeps the setuid, setgid and sticky bits as well as rwx. If stat fails, the
  // EXPECT reports the path but the zeroed `st` makes the result 0.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

const std::string kMeta = R"({"version":1,"kdf":{"algo":"argon2id","mCost":65536,"tCost":3,"pCost":1,"saltHex":"00112233445566778899aabbccddeeff"},"createdAt":"2024-05-01T10:20:30Z"})";

// Fails the N-th write, fsync, rename or mkdir (1-based, by path or relative
// to a held folder) while alive.
class FailNth : public core::FileOps {
 public:
  // Members start in declaration order, so `n_` and `seen_` are set before `scope_` installs this
  // object. No operation can reach fail() with an uninitialised counter.
  explicit FailNth(int n) : n_(n), scope_(*this) {}
  // Writes, fsyncs, renames and mkdirs all share one counter. So `n` counts calls across every
  // kind, not within one kind.
  ssize_t write(int fd, const void* data, std::size_t len) override {
    return fail() ? -1 : core::FileOps::write(fd, data, len);
  }
  int fsync(int fd) override { return fail() ? -1 : core::FileOps::fsync(fd); }
  int rename(const char* from, const char* to) override { return fail() ? -1 : core::FileOps::rename(from, to); }
  int mkdir(const char* path, mode_t mode) override { return fail() ? -1 : core::FileOps::mkdir(path, mode); }
  int renameat(int from_dir, const char* from, int to_dir, const char* to) override {
    return fail() ? -1 : core::FileOps::renameat(from_dir, from, to_dir, to);
  }
  int mkdirat(int dir, const char* name, mode_t mode) override {
    return fail() ? -1 : core::FileOps::mkdirat(dir, name, mode);
  }

 private:
  // `seen_` increases on every call, including calls after the failure. So exactly the n-th call
  // fails with EIO, and every later call goes through to the real operation.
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
  // Only the top level of `dir` is listed, not subfolders. The iterator throws if `dir` does not
  // exist.
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n.starts_with(".")) out.push_back(n);
  }
  return out;
}

// The expected order is the settings file, the database, blobs sorted by name, then aux entries.
// The WAL file is not archived, and the empty blobs/sub and aux/sub folders add no entries. The
// count is 5 and each name length matches its string: 15 for "vault.meta.json" and 11 for
// "blobs/a.pdf".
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
  // `dest` lies inside the folder being archived. So the later check on hidden names also shows
  // that no temporary file was left beside it.
  write_vault_archive(dir.path(), dest);
  const std::string expected = sealed(std::string("TAMRICK\x01", 8) + le(5, 4) +  //
                               le(15, 2) + "vault.meta.json" + le(2, 8) + "{}" +  //
                               le(8, 2) + "vault.db" + le(6, 8) + "DBDATA" +        //
                               le(11, 2) + "blobs/a.pdf" + le(1, 8) + "A" +        //
                               le(11, 2) + "blobs/b.trb" + le(2, 8) + "BB" +       //
                               le(13, 2) + "aux/photo.jpg" + le(1, 8) + "P");
  EXPECT_EQ(slurp(dest), expected);
  EXPECT_EQ(mode_of(dest), 0600u);
  // The "3 document files" are a.pdf, b.trb and photo.jpg: entries under blobs/ and aux/ are
  // counted together.
  EXPECT_EQ(verify_backup_file(dest).summary,
            "This backup is complete and readable. It holds your vault and 3 document files.");
  EXPECT_TRUE(hidden_names(dir.path()).empty());

  // Without the document folders: two entries, verified with the plural "files".
  fs::remove_all(dir / "blobs");
  fs::remove_all(dir / "aux");
  write_vault_archive(dir.path(), dest);
  auto v = verify_backup_file(dest);
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.entry_count, 2u);
  EXPECT_EQ(v.summary, "This backup is complete and readable. It holds your vault and 0 document files.");
}

// A name is allowed only if it is one of the two vault files or a single name directly under
// blobs/ or aux/. Matching is case-sensitive. A ".." anywhere is refused, even inside a file name
// such as "blobs/a..b", while a leading dot alone ("blobs/.hidden") passes.
TEST(VaultArchive, AllowedEntryNames) {
  for (const char* ok : {"vault.db", "vault.meta.json", "blobs/x.trb", "blobs/a b.pdf", "blobs/.hidden", "aux/photo.jpg"}) {
    EXPECT_TRUE(is_allowed_archive_entry(ok)) << ok;
  }
  for (const char* bad : {"blobs/", "blobs/.", "blobs/..", "blobs/../x", "../vault.db", "blobs/a/b", "blobs/a\\b",
                          "blobs/a..b", "vault.db-wal", "blobsx/a", "/vault.db", "VAULT.DB", "aux", "aux/", "aux/..",
                          "aux/a/b", "auxx/a", "other/a"}) {
    EXPECT_FALSE(is_allowed_archive_entry(bad)) << bad;
  }
  // The explicit length 9 keeps the embedded NUL. A plain literal would end the string at
  // "blobs/a" and test a different name.
  EXPECT_FALSE(is_allowed_archive_entry(std::string("blobs/a\0b", 9)));
}

TEST(VaultArchive, VerifyTable) {
  testing::TempDir dir;
  // Both archives are unsealed. The cases below use them bare to test the digest-less first form,
  // and through sealed() to test the checked form.
  const std::string two = archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}});
  const std::string one_blob =
      archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}, {"blobs/x.trb", "0123456789"}});
  // This archive holds one entry whose data length is 2^64-1. It tests that an impossible length
  // is refused as damage before any size arithmetic, with zero entries counted.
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
  const std::string unexpected = "This archive contains an unexpected entry (";
  const std::string complete0 = "This backup is complete and readable. It holds your vault and 0 document files.";
  const std::string complete1 = "This backup is complete and readable. It holds your vault and 1 document file.";
  const std::string unchecked(VERIFY_UNCHECKED);
  const std::string repeated =
      archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}, {"blobs/a.trb", "1"}, {"blobs/a.trb", "2"}});
  // `entries` and `blobs` count what was read before verification stopped. For example, "blob cut
  // short" counts 2 because the third entry is incomplete. "blobs/." counts only the settings
  // entry before the bad name. The count of 1000 is refused from the file size alone with 0
  // entries, while a count of 3 reads both real entries first. "a name twice" reads all 4 entries
  // before reporting the repeat.
  const Case cases[] = {
      {"empty file", "", false, std::string(VERIFY_NOT_ARCHIVE), 0, 0, {}},
      {"a text file", "hello, this is text\n", false, std::string(VERIFY_NOT_ARCHIVE), 0, 0, {}},
      {"magic without count", std::string(ARCHIVE_MAGIC) + "\x01", false, std::string(VERIFY_DAMAGED), 0, 0, {}},
      {"count of zero", archive_of({}), false, std::string(VERIFY_MISSING), 0, 0, {}},
      {"two entries", sealed(two), true, complete0, 2, 0, "2024-05-01T10:20:30Z"},
      {"one blob", sealed(one_blob), true, complete1, 3, 1, "2024-05-01T10:20:30Z"},
      {"first form: no digest", two, true, complete0 + unchecked, 2, 0, "2024-05-01T10:20:30Z"},
      {"first form, one blob", one_blob, true, complete1 + unchecked, 3, 1, "2024-05-01T10:20:30Z"},
      {"blob cut short", one_blob.substr(0, one_blob.size() - 4), false, std::string(VERIFY_DAMAGED), 2, 0,
       "2024-05-01T10:20:30Z"},
      {"digest cut short", sealed(two).substr(0, sealed(two).size() - 1), false, std::string(VERIFY_DAMAGED), 2, 0,
       "2024-05-01T10:20:30Z"},
      {"a byte after the digest", sealed(two) + "x", false, std::string(VERIFY_DAMAGED), 2, 0,
       "2024-05-01T10:20:30Z"},
      {"a byte after the last entry", two + "x", false, std::string(VERIFY_DAMAGED), 2, 0, "2024-05-01T10:20:30Z"},
      {"digest of other content", two + sealed(one_blob).substr(one_blob.size()), false,
       std::string(VERIFY_DAMAGED), 2, 0, "2024-05-01T10:20:30Z"},
      {"count larger than the entries", archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}}, 3), false,
       std::string(VERIFY_DAMAGED), 2, 0, "2024-05-01T10:20:30Z"},
      {"count larger than the file could hold", archive_of({{"vault.meta.json", kMeta}, {"vault.db", "D"}}, 1000),
       false, std::string(VERIFY_DAMAGED), 0, 0, {}},
      {"huge data length", huge, false, std::string(VERIFY_DAMAGED), 0, 0, {}},
      {"blobs/.", archive_of({{"vault.meta.json", kMeta}, {"blobs/.", "x"}}), false,
       unexpected + "blobs/.). Do not restore it.", 1, 0, "2024-05-01T10:20:30Z"},
      {"../x", archive_of({{"../x", "x"}}), false, unexpected + "../x). Do not restore it.", 0, 0, {}},
      {"a name twice", sealed(repeated), false, "This archive lists blobs/a.trb more than once. Do not restore it.", 4,
       2, "2024-05-01T10:20:30Z"},
      {"no database", archive_of({{"vault.meta.json", kMeta}, {"blobs/a.trb", "x"}}), false,
       std::string(VERIFY_MISSING), 2, 1, "2024-05-01T10:20:30Z"},
      {"created_at fallback", sealed(archive_of({{"vault.meta.json", R"({"created_at":"old"})"}, {"vault.db", "D"}})),
       true, complete0, 2, 0, "old"},
      {"name not UTF-8", archive_of({{"\xff\xfe", "x"}}), false, std::string(VERIFY_DAMAGED), 0, 0, {}},
  };
  // The same file is overwritten for each case. `file_bytes` must equal the input size even when
  // the content is unreadable or empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spill(dir / "a", c.bytes);
    auto v = verify_backup_file(dir / "a");
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_EQ(v.summary, c.summary);
    EXPECT_EQ(v.entry_count, c.entries);
    EXPECT_EQ(v.blob_count, c.blobs);
    EXPECT_EQ(v.vault_created_at, c.created);
    EXPECT_EQ(v.file_bytes, c.bytes.size());
  }
  // A missing file throws an Io error. Unreadable content, by contrast, returns a result with ok
  // false.
  auto e = error_of([&] { verify_backup_file(dir / "missing"); });
  EXPECT_EQ(e.kind, ErrorKind::Io);
  EXPECT_TRUE(e.message.starts_with("File error: ")) << e.message;

  // `dir / "a"` still holds the bytes of the last case. The key list also checks that the JSON
  // keeps this fixed camelCase order.
  auto j = verify_backup_file(dir / "a").to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "summary", "vaultCreatedAt", "fileBytes", "entryCount", "blobCount"}));
}

// A real vault (fast key derivation) in its own application folder.
class BackupTest : public ::testing::Test {
 protected:
  // Each test starts with an open vault whose database marker is "one". Tests read the marker to
  // tell which database is in place. The single document is written straight to disk.
  void SetUp() override {
    setup_vault(state, "password1", (env.root() / "vault").string());
    {
      std::lock_guard g(state.mu);
      set_meta(state.session.db(), "marker", "one");
    }
    fs::create_directories(vault() / "blobs");
    spill(vault() / "blobs" / "doc1.trb", "first document");
  }
  // The vault folder lies inside the test's application folder, so backups written to env.root()
  // are outside it.
  fs::path vault() const { return env.root() / "vault"; }
  // Each helper takes `state.mu` around the session, as application code does.
  bool is_open() {
    std::lock_guard g(state.mu);
    return state.session.is_open();
  }
  // Returns an empty string when the marker row is absent.
  std::string marker() {
    std::lock_guard g(state.mu);
    return get_meta(state.session.db(), "marker").value_or("");
  }
  // Locks the vault through the same session used by the test.
  void lock() {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
  }
  // The bytes of the vault's files that a restore may change.
  std::map<std::string, std::string> snapshot() {
    // WAL and shared-memory files are left out because SQLite may change them while the database
    // is open. Keys are paths relative to the vault, so a refused restore can be checked byte for
    // byte.
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(vault())) {
      auto ext = e.path().extension();
      if (e.is_regular_file() && ext != ".db-wal" && ext != ".db-shm") out[fs::relative(e.path(), vault()).string()] = slurp(e.path());
    }
    return out;
  }
  RestoreHooks hooks() {
    // The hooks only count their calls. Tests can then check that a restore resets the UI and
    // forgets the saved sign-in exactly once, and that a refused restore does neither.
    RestoreHooks h;
    h.reset_session_ui = [this] { ++ui_resets; };
    h.forget_saved_signin = [this] { ++forgets; };
    return h;
  }

  // `env` provides the application folder and `kdf` makes key derivation fast. Members are
  // destroyed in reverse order, so `state` closes before the folder goes away.
  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  AppState state;
  int ui_resets = 0;
  int forgets = 0;
};

// One blob is expected because only doc1 from SetUp exists. A successful backup also writes
// "last_backup_at" into the live database.
TEST_F(BackupTest, BackupRecordsTimeAndIncludesTheLog) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  auto v = verify_backup_file(dest);
  EXPECT_TRUE(v.ok) << v.summary;
  EXPECT_EQ(v.blob_count, 1u);
  std::lock_guard g(state.mu);
  EXPECT_TRUE(get_meta(state.session.db(), "last_backup_at").has_value());
}

// Each destination lies inside the vault folder: directly, in blobs/, or through a "." segment. An
// empty path is also refused. All are Validation errors. A locked vault refuses with Locked before
// any destination check.
TEST_F(BackupTest, BackupRefusals) {
  for (fs::path dest : {vault() / "inside.larkspindle", vault() / "blobs" / "x", vault() / "." / "vault.db",
                        fs::path()}) {
    SCOPED_TRACE(dest);
    auto e = error_of([&] { create_backup(state, dest); });
    EXPECT_EQ(e.kind, ErrorKind::Validation);
  }
  EXPECT_EQ(marker(), "one");  // the live database was not touched

  lock();
  EXPECT_EQ(error_of([&] { create_backup(state, env.root() / "b"); }).kind, ErrorKind::Locked);
}

// Three 300 KB documents give the backup real work. Because the token is already cancelled, it
// must stop with Locked, keep the older file byte for byte and leave no ".tmp" file in the
// destination folder.
TEST_F(BackupTest, ALockDuringABackupEndsItAndLeavesTheOldFile) {
  fs::path dest = env.root() / "b.larkspindle";
  spill(dest, "an older backup");
  for (int i = 0; i < 3; ++i) spill(vault() / "blobs" / ("doc" + std::to_string(i + 2) + ".trb"), std::string(300'000, 'x'));
  core::CancelSource source;
  const core::CancelToken token = source.token();
  source.cancel();  // "lock" arrived after the backup took its token
  EXPECT_EQ(error_of([&] { create_backup(state, dest, token); }).kind, ErrorKind::Locked);
  EXPECT_EQ(slurp(dest), "an older backup");
  for (auto& e : fs::directory_iterator(env.root())) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  // A token taken after the cancellation is not affected.
  create_backup(state, dest, source.token());
  EXPECT_TRUE(verify_backup_file(dest).ok);
}

// The open read transaction on `other` holds a snapshot. The 10 ms busy timeout makes the backup's
// checkpoint give up quickly instead of waiting.
TEST_F(BackupTest, BusyCheckpointIsAnError) {
  // A second connection in a read transaction keeps the log from being emptied.
  VaultMeta meta = read_vault_meta(vault());
  auto derived = derive_vault_key("password1", core::hex_decode(meta.kdf.salt_hex), meta.kdf.m_cost,
                                  meta.kdf.t_cost, meta.kdf.p_cost);
  Db other = open_vault_db(vault() / "vault.db", database_key_of(derived), true);
  other.exec("BEGIN; SELECT count(*) FROM app_meta;");
  {
    std::lock_guard g(state.mu);
    sqlite3_busy_timeout(state.session.db().raw(), 10);
    set_meta(state.session.db(), "marker", "two");
  }
  // The checkpoint failure is a Database error, and no archive appears at the destination. After
  // COMMIT releases the snapshot, the same backup succeeds.
  auto e = error_of([&] { create_backup(state, env.root() / "b"); });
  EXPECT_EQ(e.kind, ErrorKind::Database);
  EXPECT_FALSE(fs::exists(env.root() / "b"));
  other.exec("COMMIT;");
  create_backup(state, env.root() / "b");
  EXPECT_TRUE(verify_backup_file(env.root() / "b").ok);
}

// The round trip adds an aux photo before the backup. After the backup it adds a later marker,
// document, photo and stray journal, all of which the restore must move aside.
TEST_F(BackupTest, RestoreRoundTrip) {
  fs::create_directories(vault() / "aux");
  spill(vault() / "aux" / "photo.jpg", "phone photo");
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  {
    std::lock_guard g(state.mu);
    set_meta(state.session.db(), "marker", "two");
  }
  spill(vault() / "blobs" / "doc2.trb", "second document");
  spill(vault() / "aux" / "later.jpg", "later photo");
  spill(vault() / "vault.db-journal", "stale journal");

  // The returned path is the folder holding the vault as it was just before the restore. The
  // session is closed afterwards and each hook runs once.
  auto aside = restore_backup(state, dest, hooks());
  ASSERT_TRUE(aside.has_value());
  EXPECT_TRUE(aside->filename().string().starts_with("pre-restore-"));
  EXPECT_FALSE(is_open());
  EXPECT_EQ(ui_resets, 1);
  EXPECT_EQ(forgets, 1);
  EXPECT_EQ(slurp(*aside / "blobs" / "doc2.trb"), "second document");
  // The stale journal goes with the previous vault, so it cannot be applied to the restored
  // database.
  EXPECT_TRUE(fs::exists(*aside / "vault.db-journal"));
  EXPECT_FALSE(fs::exists(vault() / "vault.db-journal"));
  EXPECT_FALSE(fs::exists(vault() / "blobs" / "doc2.trb"));
  EXPECT_EQ(slurp(vault() / "blobs" / "doc1.trb"), "first document");
  EXPECT_EQ(slurp(vault() / "aux" / "photo.jpg"), "phone photo");
  EXPECT_FALSE(fs::exists(vault() / "aux" / "later.jpg"));
  EXPECT_EQ(slurp(*aside / "aux" / "later.jpg"), "later photo");
  for (auto& e : fs::directory_iterator(vault())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".restore-staging-")) << e.path();
  }

  // The restored settings file carries the original key-derivation salt and costs, so the old
  // password opens the restored database.
  unlock_with_password(state, "password1");
  EXPECT_EQ(marker(), "one");

  // A second restore in the same second keeps the first set-aside vault.
  auto again = restore_backup(state, dest, hooks());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *aside);
  EXPECT_EQ(slurp(*aside / "blobs" / "doc2.trb"), "second document");
}

// With no vault folder there is nothing to move aside, so the answer is empty. The restore creates
// only the folders that the archive's entries need.
TEST_F(BackupTest, RestoreIntoAnEmptyFolderAnswersNull) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  lock();
  fs::remove_all(vault());
  EXPECT_FALSE(restore_backup(state, dest, hooks()).has_value());
  EXPECT_FALSE(fs::exists(vault() / "aux")) << "no folder for files the archive does not hold";
  unlock_with_password(state, "password1");
  EXPECT_EQ(marker(), "one");
}

// Every archive here is refused before anything changes. Each must raise an Io error with the
// listed message prefix, while the vault stays open with marker "one".
TEST_F(BackupTest, RefusedRestoreLeavesTheVaultOpenAndUnchanged) {
  std::string meta = slurp(vault() / "vault.meta.json");
  std::string bad_kdf = meta;
  // Replaces the first "65536" in the real settings file with "4", giving a memory cost that the
  // settings check refuses.
  bad_kdf.replace(bad_kdf.find("65536"), 5, "4");
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // Messages are matched as prefixes because "not a settings file" continues with a parser detail
  // after the colon.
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
  // The snapshot taken before the cases must match afterwards, and no case may forget the saved
  // sign-in.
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
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(forgets, 0);
}

// Each round fails the n-th counted file operation. A failure before the rename must leave "older
// backup" as it was. A failure after the rename must leave a complete archive. Either way no
// hidden temporary file may remain.
TEST_F(BackupTest, FailedStepsOfABackupLeaveTheOldFile) {
  fs::path dest = env.root() / "b.larkspindle";
  spill(dest, "older backup");
  // The loop ends the first time a backup succeeds, meaning `n` passed the number of counted
  // operations. EXPECT_GT checks that more than three operations were exercised.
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

// The fault lives in an inner scope so that the checks and unlock that follow run without injected
// failures. A failed restore must leave no staging or set-aside folder and must keep the newer
// vault with marker "two" and doc2. Success brings back marker "one".
TEST_F(BackupTest, FailedStepsOfARestoreLeaveTheOldVaultOrTheNew) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  {
    std::lock_guard g(state.mu);
    set_meta(state.session.db(), "marker", "two");
  }
  spill(vault() / "blobs" / "doc2.trb", "second document");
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
    // A failed restore may leave the session locked. Unlocking with the same password shows that
    // whichever vault is in place still opens.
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

// Where each part of a real archive lies: (what, offset of a byte inside it).
std::vector<std::pair<std::string, std::uint64_t>> parts_of(const fs::path& archive) {
  // Returns one byte offset inside each field. Magic byte 3 and count byte 8 (the count starts
  // right after the 8-byte magic) cover the header.
  InFile in(archive);
  ArchiveReader reader(in.fd(), in.size());
  std::uint32_t count = 0;
  EXPECT_EQ(reader.open(count), ArchiveReader::Status::Ok);
  std::vector<std::pair<std::string, std::uint64_t>> out{{"magic", 3}, {"count", 8}};
  // `at` is where the entry's 2-byte name length starts, so at + 3 lands inside the name. After
  // next(), the position is taken as the start of the data. That puts position - 8 on the data
  // length and position + data_len / 2 in the middle of the data.
  for (std::uint32_t i = 0; i < count; ++i) {
    ArchiveEntryHead head;
    const std::uint64_t at = reader.position();
    EXPECT_EQ(reader.next(head), ArchiveReader::Status::Ok);
    out.emplace_back(head.name + " (name)", at + 3);
    out.emplace_back(head.name + " (length)", reader.position() - 8);
    out.emplace_back(head.name, reader.position() + head.data_len / 2);
    reader.skip(head);
  }
  // The tag offset is 2 bytes into the trailer. The digest offset is 10 bytes before the end,
  // inside the digest.
  out.emplace_back("digest tag", in.size() - ARCHIVE_TRAILER_BYTES + 2);
  out.emplace_back("digest", in.size() - 10);
  return out;
}

TEST_F(BackupTest, DamageAnywhereIsFoundAndTheVaultStaysAsItWas) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  ASSERT_TRUE(verify_backup_file(dest).ok);
  const std::string good = slurp(dest);
  std::vector<std::pair<std::string, std::string>> damaged;
  for (const auto& [what, at] : parts_of(dest)) {
    // Flipping bit 0 and bit 7 covers both ends of each chosen byte. For example, 0x41 becomes
    // 0x40 and 0xC1.
    for (int bit : {0, 7}) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
      damaged.emplace_back(what + ", bit " + std::to_string(bit), bytes);
    }
  }
  damaged.emplace_back("one byte cut", good.substr(0, good.size() - 1));
  damaged.emplace_back("cut in the database", good.substr(0, good.size() / 2));
  damaged.emplace_back("one byte added", good + "\n");
  // Appending a whole second copy leaves a complete, valid-looking archive after the first. It
  // must still count as damage.
  damaged.emplace_back("a second copy appended", good + good);

  const auto before = snapshot();
  // Every variant must be reported as damaged by verification and refused by restore with one
  // message. The vault stays open and its files match the earlier snapshot.
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    spill(env.root() / "d", bytes);
    auto v = verify_backup_file(env.root() / "d");
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.summary, VERIFY_DAMAGED);
    auto e = error_of([&] { restore_backup(state, env.root() / "d", hooks()); });
    EXPECT_EQ(e.kind, ErrorKind::Io);
    EXPECT_EQ(e.message, "Corrupt or unreadable backup archive.");
    EXPECT_TRUE(is_open());
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(forgets, 0);
  for (auto& e : fs::directory_iterator(vault())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".restore-staging-")) << e.path();
  }
  lock();
  unlock_with_password(state, "password1");  // the vault opens as before
  EXPECT_EQ(marker(), "one");
}

TEST_F(BackupTest, FirstFormArchiveVerifiesUncheckedAndRestores) {
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  std::string bytes = slurp(dest);
  // Removing the trailer leaves the digest-less first form. It verifies with the unchecked note
  // and is still accepted for restore.
  spill(dest, bytes.substr(0, bytes.size() - ARCHIVE_TRAILER_BYTES));  // as written before the digest
  auto v = verify_backup_file(dest);
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.summary, "This backup is complete and readable. It holds your vault and 1 document file." +
                           std::string(VERIFY_UNCHECKED));
  EXPECT_EQ(v.entry_count, 3u);
  {
    std::lock_guard g(state.mu);
    set_meta(state.session.db(), "marker", "two");
  }
  ASSERT_TRUE(restore_backup(state, dest, hooks()).has_value());
  unlock_with_password(state, "password1");
  EXPECT_EQ(marker(), "one");
  EXPECT_EQ(slurp(vault() / "blobs" / "doc1.trb"), "first document");
}

// Counts the file operations that write (opens for writing, folders made).
class CountWrites : public core::FileOps {
 public:
  // Only opens and mkdir count as writes. mkdirat and renameat are not overridden, so they go
  // uncounted.
  CountWrites() : scope_(*this) {}
  int open(const char* path, int flags, mode_t mode) override {
    // O_RDONLY is 0, so opens that only read never match these flags.
    if (flags & (O_WRONLY | O_RDWR | O_CREAT)) ++writes;
    return core::FileOps::open(path, flags, mode);
  }
  int mkdir(const char* path, mode_t mode) override {
    ++writes;
    return core::FileOps::mkdir(path, mode);
  }
  int fsync(int fd) override {
    ++syncs;
    return core::FileOps::fsync(fd);
  }
  int writes = 0;
  int syncs = 0;

 private:
  core::ScopedFileOps scope_;
};

// Both archives must be refused with Io before a single file is opened for writing or a folder is
// made, while the vault stays open and unchanged.
TEST_F(BackupTest, RepeatedNamesAndEndlessCountsAreRefusedBeforeAnythingIsWritten) {
  const std::string meta = slurp(vault() / "vault.meta.json");
  // 20,000 tiny entries of one name (about 480 KB), the shape that once took a
  // minute to restore one file at a time.
  std::vector<std::pair<std::string, std::string>> entries{{"vault.meta.json", meta}, {"vault.db", "D"}};
  for (int i = 0; i < 20000; ++i) entries.emplace_back("blobs/a.trb", "x");
  const fs::path many = env.root() / "many";
  // Sealing makes the archive otherwise valid, so the repeated name is the only fault.
  spill(many, sealed(archive_of(entries)));
  // A header that claims more entries than a vault holds, in a (sparse) file
  // large enough to hold them.
  const fs::path endless = env.root() / "endless";
  spill(endless, std::string(ARCHIVE_MAGIC) + le(MAX_ARCHIVE_ENTRIES + 1, 4));
  // Extends the file with zeros to the 12-byte header plus 15 bytes per claimed entry. The file is
  // then big enough that the file-size check does not refuse it, and only the entry limit can.
  ASSERT_EQ(::truncate(endless.c_str(), 12 + 15 * (static_cast<off_t>(MAX_ARCHIVE_ENTRIES) + 1)), 0);

  // Verification and restore word the same faults differently: "lists ... more than once" versus
  // "Repeated entry in archive".
  EXPECT_EQ(verify_backup_file(many).summary, "This archive lists blobs/a.trb more than once. Do not restore it.");
  EXPECT_EQ(verify_backup_file(endless).summary, VERIFY_TOO_MANY);
  const auto before = snapshot();
  for (const auto& [path, message] :
       {std::pair{many, std::string("Repeated entry in archive: blobs/a.trb")},
        std::pair{endless, std::string("This archive holds more files than a vault can.")}}) {
    SCOPED_TRACE(path);
    CountWrites counted;
    auto e = error_of([&] { restore_backup(state, path, hooks()); });
    EXPECT_EQ(e.kind, ErrorKind::Io);
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(counted.writes, 0);
    EXPECT_TRUE(is_open());
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(BackupTest, RestoreSyncsOncePerFolderNotOncePerFile) {
  // The documents added accumulate across calls, so the second backup holds 42 extra documents.
  // Counting starts after create_backup and also covers the unlock inside the lambda. Both runs
  // must show the same number of fsyncs.
  auto syncs_for = [&](int documents) {
    for (int i = 0; i < documents; ++i) spill(vault() / "blobs" / ("extra" + std::to_string(i) + ".trb"), "x");
    fs::path dest = env.root() / "b.larkspindle";
    create_backup(state, dest);
    CountWrites counted;
    restore_backup(state, dest, hooks());
    unlock_with_password(state, "password1");
    return counted.syncs;
  };
  const int few = syncs_for(2);
  const int many = syncs_for(40);
  EXPECT_EQ(few, many);
}

TEST_F(BackupTest, ArchivesAreReadableByTheirOwnerOnly) {
  // With umask 022, an ordinary new file would be 0644. The older 0644 file at the destination
  // must not pass its mode on to the replacement either.
  const mode_t old = ::umask(022);
  fs::path dest = env.root() / "b.larkspindle";
  spill(dest, "an older file, 0644");
  ::chmod(dest.c_str(), 0644);
  create_backup(state, dest);
  EXPECT_EQ(mode_of(dest), 0600u);
  // The password change returns a safety backup path, which must be owner-only as well. The umask
  // is restored at the end.
  fs::path safety = change_master_password(state, "password1", "password2");
  EXPECT_EQ(mode_of(safety), 0600u);
  ::umask(old);
}

TEST_F(BackupTest, AnImportCutShortLeavesBackupsAndThePasswordChangeWhole) {
  // What a crash in the middle of an import leaves: part of a file under its
  // temporary name, named by no row.
  const fs::path part = vault() / "blobs" / ".import-00112233445566778899aabbccddeeff.part";
  // The name rule accepts dot names under blobs/ (see "blobs/.hidden"). So leaving this part file
  // out of both archives must happen when they are written, not through the name check.
  spill(part, std::string("TRB1") + std::string(12, '\x01'));
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  auto v = verify_backup_file(dest);
  EXPECT_TRUE(v.ok) << v.summary;
  EXPECT_EQ(v.blob_count, 1u);  // doc1 only
  fs::path safety = change_master_password(state, "password1", "password2");
  EXPECT_EQ(verify_backup_file(safety).blob_count, 1u);
  lock();
  unlock_with_password(state, "password2");
  EXPECT_FALSE(fs::exists(part)) << "the clean-up after an unlock removes it whatever its age";
  EXPECT_EQ(marker(), "one");
}

TEST_F(BackupTest, AWrongPasswordAfterARestoreSaysWhereThePreviousVaultIs) {
  // The manual clock controls the monotonic time used by the lock-out, so the test can pass it
  // without waiting.
  testing::ManualMonoClock clock;
  fs::path dest = env.root() / "b.larkspindle";
  create_backup(state, dest);
  // The restore locks the vault. Every wrong-password error that follows must name the set-aside
  // folder, both in the error and in its serialized "restored.previousVault".
  auto aside = restore_backup(state, dest, hooks());
  ASSERT_TRUE(aside);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    auto e = error_of([&] { unlock_with_password(state, "not the password"); });
    EXPECT_EQ(e.kind, ErrorKind::WrongPassword);  // the third sets a lock-out; the fourth meets it
    EXPECT_EQ(e.message, attempt < 4 ? "Incorrect master password."
                                     : "Too many attempts. Please wait before trying again.");
    EXPECT_EQ(e.retry_after_ms.has_value(), attempt >= 3);
    EXPECT_EQ(e.restored_previous_vault, aside->string());
    auto wire = core::serialize_app_error(e);
    EXPECT_EQ(wire["restored"]["previousVault"], aside->string());
  }
  // Moving the clock 60 s ahead passes the lock-out, so the correct password can open the vault.
  // That first successful open stops later errors from naming the previous vault.
  clock.advance_ms(60000);
  unlock_with_password(state, "password1");
  lock();
  auto e = error_of([&] { unlock_with_password(state, "not the password"); });
  EXPECT_FALSE(e.restored_previous_vault.has_value()) << "the restored vault has opened since";
  EXPECT_FALSE(core::serialize_app_error(e).contains("restored"));

  // Restored where no vault was: no folder to name.
  lock();
  fs::remove_all(vault());
  // A restore into a missing folder returns no set-aside path. The following error carries an
  // empty previous-vault value, which the wire form sends as null.
  EXPECT_FALSE(restore_backup(state, dest, hooks()).has_value());
  clock.advance_ms(60000);
  auto none = error_of([&] { unlock_with_password(state, "not the password"); });
  EXPECT_EQ(none.restored_previous_vault, "");
  EXPECT_EQ(core::serialize_app_error(none)["restored"]["previousVault"], nullptr);
}

// A restore that a "lock" or a quit cuts short, through the real dispatcher:
// the restore answers "locked" and the vault is the one from before.
TEST(RestoreCancel, LockOrQuitDuringARestoreEndsItWithTheVaultUntouched) {
  // Each pass builds a fresh application and dispatcher. It backs up a vault with 30 documents (32
  // entries) and then changes the marker so that a completed restore would be visible.
  for (const std::string how : {"lock", "quit"}) {
    SCOPED_TRACE(how);
    testing::AppFolderEnv env;
    testing::FastKdf kdf;
    shell::Services services;
    shell::Dispatcher d(shell::build_registry(), services);
    // Calls a command with JSON arguments and records a failure if the reply is not ok.
    auto ok = [&](std::string_view cmd, const core::Json& args) {
      auto r = d.call(cmd, shell::CallBody::json_text(core::dump_compact(args)));
      EXPECT_TRUE(r.ok) << cmd << ": " << r.json;
      return r;
    };
    const fs::path vault = env.root() / "vault";
    ok("setup", {{"password", "password1"}, {"dataDir", vault.string()}});
    fs::create_directories(vault / "blobs");
    for (int i = 0; i < 30; ++i) spill(vault / "blobs" / ("doc" + std::to_string(i) + ".trb"), "document");
    const fs::path dest = env.root() / "b.larkspindle";
    ok("create_backup", {{"destPath", dest.string()}});
    {
      std::lock_guard g(services.state.mu);
      set_meta(services.state.session.db(), "marker", "after the backup");
    }

    std::size_t cut_at = 0;
    // The probe is called during the restore with the number of entries handled so far. At the
    // 10th entry it issues a lock, or runs the quit path, from inside the restore.
    set_restore_probe_for_testing([&](std::size_t entries) {
      if (entries != 10) return;
      cut_at = entries;
      if (how == "lock") {
        ok("lock", core::Json::object());
      } else {
        shell::on_terminate(services);
      }
    });
    auto r = d.call("restore_backup", shell::CallBody::json_text(core::dump_compact(
                                          core::Json{{"archivePath", dest.string()}})));
    // The hooks are cleared before the first ASSERT, so a failing assertion cannot leave them
    // installed for later tests.
    set_restore_probe_for_testing(nullptr);
    shell::reset_quit_cleanup_for_testing();
    EXPECT_EQ(cut_at, 10u);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(core::Json::parse(r.json)["kind"], "locked");
    for (auto& e : fs::directory_iterator(vault)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with(".restore-staging-") || name.starts_with("pre-restore-")) << name;
    }
    // No restore note is left, so no later password error would name a previous vault.
    EXPECT_FALSE(read_restore_note(vault).has_value());
    {
      // The vault is locked directly and then unlocked through the dispatcher. Reading the marker
      // afterwards shows that the database from before the restore is still in place.
      std::lock_guard g(services.state.mu);
      lock_vault(services.state.session);
    }
    ok("unlock", {{"password", "password1"}});
    std::lock_guard g(services.state.mu);
    EXPECT_EQ(get_meta(services.state.session.db(), "marker"), "after the backup");
  }
}

}  // namespace
}  // namespace lark::vault
