// The vault connection's page cache: sized to the database within its bounds,
// holding the whole of a vault that fits (so a repeated search decrypts
// nothing again), and released when the connection closes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "vault/db.h"
#include "vault/open.h"

namespace lark::vault {
namespace {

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

}  // namespace
}  // namespace lark::vault
