// The database engine really is SQLCipher 4 with OpenSSL: pages on disk are
// encrypted under the raw key, a wrong key cannot read them, and the SQL the
// catalogue relies on is available.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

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

// Every page of a file the engine writes is checked and decrypted here with
// OpenSSL alone, following the published SQLCipher 4 layout (4 KiB pages, the
// file's salt in the first 16 bytes, an IV and an HMAC-SHA512 at each page's
// end, the HMAC key derived from the raw key and the salt with 0x3a), so the
// engine's crypto provider writes what any SQLCipher 4 reads, and reads it.
TEST(SqlCipher, PagesAreInTheStandardLayout) {
  TempDir dir;
  auto path = (dir.path() / "t.db").string();
  auto key = lark::testing::random_key();
  const std::string marker = "PLAINTEXT-MARKER-9d2a71";
  {
    Db db = Db::open(path);
    db.key(key.span());
    db.exec("CREATE TABLE t (v TEXT);");
    auto st = db.prepare("INSERT INTO t (v) VALUES (?1)");
    for (int i = 0; i < 40; ++i) {
      st.bind(1, marker + std::string(300, 'x'));
      st.run();
      st.reset();
    }
  }
  const std::string bytes = slurp(path);
  constexpr std::size_t kPage = 4096, kMac = 64, kReserve = 80;  // the reserve: a 16-byte IV, then the HMAC
  ASSERT_EQ(bytes.size() % kPage, 0u);
  ASSERT_GE(bytes.size() / kPage, 3u);

  unsigned char salt[16], hmac_salt[16], hmac_key[32];
  std::memcpy(salt, bytes.data(), 16);
  for (int i = 0; i < 16; ++i) hmac_salt[i] = salt[i] ^ 0x3a;
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.span().data()), 32, hmac_salt, 16, 2, EVP_sha512(),
                              32, hmac_key),
            1);

  bool found = false;
  for (std::size_t n = 0; n < bytes.size() / kPage; ++n) {
    SCOPED_TRACE("page " + std::to_string(n + 1));
    const auto* page = reinterpret_cast<const unsigned char*>(bytes.data() + n * kPage);
    const std::size_t from = n == 0 ? 16 : 0;
    const unsigned char* iv = page + kPage - kReserve;
    const std::uint32_t pgno = static_cast<std::uint32_t>(n + 1);
    const unsigned char pgno_le[4] = {static_cast<unsigned char>(pgno), static_cast<unsigned char>(pgno >> 8),
                                      static_cast<unsigned char>(pgno >> 16), static_cast<unsigned char>(pgno >> 24)};
    std::vector<unsigned char> signed_part(page + from, page + kPage - kMac);
    signed_part.insert(signed_part.end(), pgno_le, pgno_le + 4);
    unsigned char mac[kMac];
    unsigned int mac_len = 0;
    ASSERT_NE(HMAC(EVP_sha512(), hmac_key, 32, signed_part.data(), signed_part.size(), mac, &mac_len), nullptr);
    ASSERT_EQ(mac_len, kMac);
    EXPECT_EQ(std::memcmp(mac, page + kPage - kMac, kMac), 0) << "HMAC";

    std::vector<unsigned char> plain(kPage);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key.span().data(), iv), 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    const int size = static_cast<int>(kPage - kReserve - from);
    EXPECT_EQ(EVP_DecryptUpdate(c, plain.data(), &n1, page + from, size), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(c, plain.data() + n1, &n2), 1);
    EVP_CIPHER_CTX_free(c);
    ASSERT_EQ(n1 + n2, size);
    if (n == 0) {
      // The database header after the salt: the page size and the reserve.
      EXPECT_EQ(plain[0], 0x10);
      EXPECT_EQ(plain[1], 0x00);
      EXPECT_EQ(plain[4], kReserve);
    }
    if (std::string(plain.begin(), plain.end()).find(marker) != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "no page decrypted to the rows";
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
