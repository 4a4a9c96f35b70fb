// The vault connection's page cache: sized to the database within its bounds,
// holding the whole of a vault that fits (so a repeated search decrypts
// nothing again), and released when the connection closes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "documents/page_text.h"
#include "support/temp_dir.h"
#include "vault/db.h"
#include "vault/open.h"
#include "vault/schema.h"

namespace lark::vault {
namespace {

// The engine counts its memory only when asked before it starts (the program
// leaves the count off: it takes a lock shared by every connection on each
// allocation). Asked here, before any test opens a database.
const int kMemoryCounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);

TEST(PageCache, EngineCountsItsMemoryForTheseTests) { ASSERT_EQ(kMemoryCounted, SQLITE_OK); }

TEST(PageCache, SizedToTheFileWithinBounds) {
  struct Case {
    std::uint64_t file_bytes;
    std::int64_t kib;
  };
  const Case cases[] = {
      {0, MIN_PAGE_CACHE_KIB},
      {1 << 20, MIN_PAGE_CACHE_KIB},                    // small: the engine's default stays
      {80ull << 20, 100 * 1024},                        // the file and a quarter more
      {87'000'000, 87'000'000 / 1024 + 87'000'000 / 4096},
      {205ull << 20, MAX_PAGE_CACHE_KIB},               // just over the cap
      {1ull << 40, MAX_PAGE_CACHE_KIB},
      {~0ull, MAX_PAGE_CACHE_KIB},
  };
  for (const auto& c : cases) EXPECT_EQ(page_cache_kib(c.file_bytes), c.kib) << c.file_bytes;
}

// About 12 MiB of text in a keyed database; closed again.
void fill_vault(const std::filesystem::path& path, std::span<const std::uint8_t> key) {
  Db db = Db::open(path.string());
  db.key(key);
  db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT);");
  db.exec("BEGIN");
  auto st = db.prepare("INSERT INTO t (v) VALUES (?1)");
  for (int i = 0; i < 12 * 1024; ++i) {
    st.bind(1, std::string(1000, static_cast<char>('a' + i % 26)) + std::to_string(i));
    st.run();
    st.reset();
  }
  db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
}

TEST(PageCache, HoldsTheVaultAndIsReleasedAtClose) {
  testing::TempDir dir;
  const auto path = dir.path() / "vault.db";
  const auto key = testing::random_key();
  fill_vault(path, key.span());
  const auto file_bytes = std::filesystem::file_size(path);

  const sqlite3_int64 before = sqlite3_memory_used();
  {
    Db db = open_vault_db(path, key.span(), true);
    auto size = db.prepare("PRAGMA cache_size");
    ASSERT_TRUE(size.step());
    EXPECT_EQ(size.i64(0), -page_cache_kib(file_bytes));
    EXPECT_GT(page_cache_kib(file_bytes), MIN_PAGE_CACHE_KIB);

    // A full scan twice: the second finds every page in memory.
    for (int pass = 0; pass < 2; ++pass) {
      auto scan = db.prepare("SELECT count(*) FROM t WHERE v LIKE '%zz%'");
      ASSERT_TRUE(scan.step());
    }
    auto misses = [&] {
      int hit = 0, miss = 0, hw = 0;
      sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_HIT, &hit, &hw, 1);
      sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &miss, &hw, 1);
      return miss;
    };
    misses();
    auto scan = db.prepare("SELECT count(*) FROM t WHERE v LIKE '%zz%'");
    ASSERT_TRUE(scan.step());
    EXPECT_EQ(misses(), 0) << "a repeated scan read pages from the file again";
    // Far more than the engine's default 2 MiB is held.
    EXPECT_GT(sqlite3_memory_used() - before, static_cast<sqlite3_int64>(file_bytes / 2));
  }
  // Closing gives it all back.
  EXPECT_LT(sqlite3_memory_used() - before, 1 << 20);
}

std::int64_t cache_setting(Db& db) {
  auto size = db.prepare("PRAGMA cache_size");
  EXPECT_TRUE(size.step());
  return size.i64(0);
}

// The first session of a vault: opened nearly empty (the smallest cache), then
// grown by page text. The cache follows the database as the text is stored,
// within its bound, and is given back when the connection closes.
TEST(PageCache, FollowsTheDatabaseAsTextIsStoredAndIsReleasedAtClose) {
  testing::TempDir dir;
  const auto path = dir.path() / "vault.db";
  const auto key = testing::random_key();
  {
    Db db = Db::open(path.string());
    db.key(key.span());
    ensure_app_meta(db);
    migrate_schema(db);
  }
  const sqlite3_int64 before = sqlite3_memory_used();
  {
    Db db = open_vault_db(path, key.span(), true);
    EXPECT_EQ(cache_setting(db), -MIN_PAGE_CACHE_KIB);

    // About 12 MiB of text over 40 documents.
    for (int d = 0; d < 40; ++d) {
      db.exec("INSERT INTO documents (title, category, added_at) VALUES ('scan', 'Other', '2024-01-01T00:00:00Z')");
      std::vector<std::string> pages;
      for (int p = 0; p < 75; ++p) pages.push_back(std::string(4000, static_cast<char>('a' + (d + p) % 26)) + " end");
      documents::set_document_text(db, db.last_insert_rowid(), pages);
    }
    std::uint64_t bytes = std::filesystem::file_size(path) + std::filesystem::file_size(path.string() + "-wal");
    EXPECT_GT(page_cache_kib(bytes), MIN_PAGE_CACHE_KIB);
    EXPECT_EQ(cache_setting(db), -page_cache_kib(bytes)) << "the cache stayed as sized at the open";

    // The cache only grows: after a checkpoint empties the log it keeps its size.
    const std::int64_t grown = cache_setting(db);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    follow_page_cache(db);
    EXPECT_EQ(cache_setting(db), grown);

    // A repeated scan of all text finds every page in memory.
    for (int pass = 0; pass < 2; ++pass) {
      auto scan = db.prepare("SELECT count(*) FROM document_text WHERE text LIKE '%zz%'");
      ASSERT_TRUE(scan.step());
    }
    int hit = 0, miss = 0, hw = 0;
    sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &miss, &hw, 1);
    auto scan = db.prepare("SELECT count(*) FROM document_text WHERE text LIKE '%zz%'");
    ASSERT_TRUE(scan.step());
    sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_HIT, &hit, &hw, 0);
    sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_MISS, &miss, &hw, 1);
    EXPECT_EQ(miss, 0) << "a repeated scan read pages from the file again";
    EXPECT_GT(sqlite3_memory_used() - before, static_cast<sqlite3_int64>(bytes / 2));
  }
  EXPECT_LT(sqlite3_memory_used() - before, 1 << 20);
}

TEST(PageCache, FollowingKeepsTheBoundAndLeavesAFilelessDatabaseAlone) {
  Db memory = Db::open(":memory:");
  const std::int64_t own = cache_setting(memory);
  follow_page_cache(memory);
  EXPECT_EQ(cache_setting(memory), own);

  // A database already larger than the bound gets the bound, never more.
  testing::TempDir dir;
  const auto path = dir.path() / "big.db";
  {
    Db db = Db::open(path.string());
    db.exec("PRAGMA page_size = 4096; CREATE TABLE t (v BLOB);");
  }
  std::filesystem::resize_file(path, 300ull << 20);  // sparse: no disk used
  Db db = Db::open(path.string());
  db.exec("PRAGMA cache_size = -2048;");
  follow_page_cache(db);
  EXPECT_EQ(cache_setting(db), -MAX_PAGE_CACHE_KIB);
}

}  // namespace
}  // namespace lark::vault
