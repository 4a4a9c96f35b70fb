// The database engine really is SQLCipher 4 with OpenSSL: pages on disk are
// encrypted under the raw key, a wrong key cannot read them, and the SQL the
// catalogue relies on is available.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/files.h"
#include "core/error.h"
#include "support/temp_dir.h"
#include "vault/db.h"

using lark::core::AppError;
using lark::core::ErrorKind;
using lark::testing::TempDir;
using lark::vault::Db;

namespace {

using lark::testing::slurp;

}  // namespace

TEST(SqlCipher, RawKeyEncryptsPagesAndWrongKeyFails) {
  TempDir dir;
  auto path = (dir.path() / "t.db").string();
  auto key = lark::testing::random_key();
  const std::string marker = "PLAINTEXT-MARKER-4f1c2e";
  {
    Db db = Db::open(path);
    db.key(key.span());
    EXPECT_EQ(db.cipher_version().substr(0, 2), "4.");
    db.exec("CREATE TABLE t (v TEXT); PRAGMA journal_mode = WAL;");
    auto st = db.prepare("INSERT INTO t (v) VALUES (?1)");
    for (int i = 0; i < 50; ++i) {
      st.bind(1, marker);
      st.run();
      st.reset();
    }
  }
  std::string bytes = slurp(path);
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.find(marker), std::string::npos);
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);
  EXPECT_NE(bytes.substr(0, 15), "SQLite format 3");

  {  // the right key reads it back
    Db db = Db::open(path);
    db.key(key.span());
    auto st = db.prepare("SELECT count(*), min(v) FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.i64(0), 50);
    EXPECT_EQ(st.text(1), marker);
  }
  {  // a wrong key is accepted by the key call but the first read fails
    Db db = Db::open(path);
    db.key(lark::testing::random_key().span());
    try {
      db.prepare("SELECT count(*) FROM sqlite_master").step();
      FAIL() << "read with a wrong key succeeded";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind, ErrorKind::Database);
      EXPECT_NE(e.message.find("not a database"), std::string::npos) << e.message;
    }
  }
}

TEST(SqlCipher, RekeyChangesTheKey) {
  TempDir dir;
  auto path = (dir.path() / "r.db").string();
  auto k1 = lark::testing::random_key();
  auto k2 = lark::testing::random_key();
  {
    Db db = Db::open(path);
    db.key(k1.span());
    db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);");
    db.rekey(k2.span());
  }
  Db db = Db::open(path);
  db.key(k2.span());
  auto st = db.prepare("SELECT v FROM t");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.i64(0), 7);
}

TEST(SqlCipher, KeyMustBe32Bytes) {
  Db db = Db::open_memory();
  std::vector<std::uint8_t> short_key(16, 1);
  EXPECT_THROW(db.key(short_key), AppError);
}

TEST(SqlCipher, CatalogueSqlFeatures) {
  Db db = Db::open_memory();
  db.exec(
      "CREATE TABLE d (id INTEGER PRIMARY KEY, title TEXT, dated TEXT);"
      "INSERT INTO d (title, dated) VALUES ('b 100% sure', '2024-01-02'), ('A_under', NULL), ('c back\\slash', '2023-05-06');");
  {  // NULLS LAST with COLLATE NOCASE
    auto st = db.prepare("SELECT title FROM d ORDER BY dated DESC NULLS LAST, title COLLATE NOCASE");
    std::vector<std::string> got;
    while (st.step()) got.push_back(st.text(0));
    EXPECT_EQ(got, (std::vector<std::string>{"b 100% sure", "c back\\slash", "A_under"}));
  }
  struct Case {
    const char* pattern;
    std::int64_t expect;
  };
  for (auto c : {Case{"%\\%%", 1}, Case{"%\\_%", 1}, Case{"%\\\\%", 1}, Case{"%x%", 0}}) {
    auto st = db.prepare("SELECT count(*) FROM d WHERE title LIKE ?1 ESCAPE '\\'");
    st.bind(1, c.pattern);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.i64(0), c.expect) << c.pattern;
  }
  auto st = db.prepare("SELECT instr('hello world', 'wor'), last_insert_rowid()");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.i64(0), 7);
}
