// Opening the encrypted vault database.
#include "vault/open.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "core/error.h"
#include "core/fd.h"
#include "file_safety/snapshot_gate.h"

namespace lark::vault {

std::int64_t page_cache_kib(std::uint64_t file_bytes) {
  const std::uint64_t wanted = file_bytes / 1024 + file_bytes / 4096;  // the file and a quarter more
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(wanted, 1ull << 40)),
                                  MIN_PAGE_CACHE_KIB, MAX_PAGE_CACHE_KIB);
}

namespace {

// The database file and its write-ahead log, in bytes (a missing file counts 0).
std::uint64_t database_bytes(const std::filesystem::path& path) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& p : {path, std::filesystem::path(path.string() + "-wal")}) {
    const auto n = std::filesystem::file_size(p, ec);
    if (!ec) bytes += n;
  }
  return bytes;
}

// The page cache the connection has now, in KiB.
std::int64_t current_cache_kib(Db& db) {
  auto size = db.cached("PRAGMA cache_size");
  if (!size->step()) return 0;
  const std::int64_t n = size->i64(0);
  if (n <= 0) return -n;  // negative: KiB
  auto page = db.cached("PRAGMA page_size");
  return page->step() ? n * page->i64(0) / 1024 : 0;  // positive: pages
}

}  // namespace

void size_page_cache(Db& db, const std::filesystem::path& path) {
  db.exec("PRAGMA cache_size = -" + std::to_string(page_cache_kib(database_bytes(path))) + ";");
}

void follow_page_cache(Db& db) noexcept {
  try {
    if (!db.raw()) return;
    const char* file = sqlite3_db_filename(db.raw(), "main");
    if (!file || !*file) return;
    const std::int64_t wanted = page_cache_kib(database_bytes(file));
    if (wanted > current_cache_kib(db)) db.exec("PRAGMA cache_size = -" + std::to_string(wanted) + ";");
  } catch (...) {
    // The cache keeps its size; searches are slower, not wrong.
  }
}

std::int64_t count_schema_objects(Db& db) {
  auto st = db.cached("SELECT count(*) FROM sqlite_master");
  if (!st->step()) throw core::database_error("no row from sqlite_master");
  return st->i64(0);
}

void require_sqlcipher4(const std::string& version) {
  if (version.rfind("4.", 0) != 0) {
    throw core::internal_error("The database engine is not SQLCipher 4 (cipher_version: \"" + version +
                               "\"); refusing to open the vault.");
  }
}

void keep_vault_files_private(const std::filesystem::path& vault_dir) {
  for (const char* name : {"vault.db", "vault.db-wal", "vault.db-shm", "vault.db-journal", "vault.meta.json"}) {
    const std::filesystem::path f = vault_dir / name;
    core::Fd fd(::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd.get(), st.st_mode & 0700);
  }
}

Db open_vault_db(const std::filesystem::path& path, std::span<const std::uint8_t> db_key, bool verify) {
  // The engine may write the file in place once it is open (a recovery, the
  // next change), and what opens it goes on to change the files it names: an
  // automatic backup of the lock may still have to link them and read it.
  wait_until_database_read(path);
  keep_vault_files_private(path.parent_path());
  {
    // Made here, private, so that the engine's log files are private too.
    core::Fd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  }
  Db db = Db::open(path.string());
  db.key(db_key);
  require_sqlcipher4(db.cipher_version());
  if (verify) {
    std::int64_t objects = 0;
    try {
      objects = count_schema_objects(db);
    } catch (const core::AppError&) {
      // Only the engine's "not a database" answer means the key does not
      // decrypt the file. Busy, I/O, can't-open and read-only failures say
      // nothing about the password and are reported as they are.
      const int code = sqlite3_errcode(db.raw());
      db.close();
      if (code == SQLITE_NOTADB) throw core::incorrect_password_error(0);
      throw;
    }
    if (objects == 0) {
      // An empty file opens with any key; a vault always has its schema.
      db.close();
      throw core::database_error("the vault database is empty or was cut short.");
    }
  }
  db.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
  size_page_cache(db, path);
  return db;
}

std::vector<Db> open_text_readers(const std::filesystem::path& path, std::span<const std::uint8_t> db_key) noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 3) return {};
  const std::size_t wanted = std::min<std::size_t>(cores - 1, MAX_TEXT_READERS);
  std::vector<Db> readers;
  try {
    for (std::size_t i = 0; i < wanted; ++i) {
      Db db = Db::open(path.string());
      db.key(db_key);
      db.exec("PRAGMA query_only = ON;");
      count_schema_objects(db);  // the key reads the file
      size_page_cache(db, path);
      readers.push_back(std::move(db));
    }
  } catch (...) {
    return {};
  }
  return readers;
}

}  // namespace lark::vault
