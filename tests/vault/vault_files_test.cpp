// The vault's files on disk and its key derivation: "location.json",
// "vault.meta.json", the vault test, the application folder and Argon2id.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/files.h"
#include "core/error.h"
#include "core/hex.h"
#include "support/app_env.h"
#include "support/temp_dir.h"
#include "vault/kdf.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault/open.h"

namespace lark::vault {
namespace {

using lark::testing::slurp;
using lark::testing::spill;
using lark::testing::error_of;

namespace fs = std::filesystem;
using testing::TempDir;

// The expected text pins the exact bytes written: two-space indentation, keys in this order, and
// no newline after the closing brace. The caller supplies only the salt and the creation stamp, so
// the KDF name and the three costs come from new_vault_meta itself.
TEST(VaultFiles, GoldenBytes) {
  TempDir dir;
  write_vault_meta(dir.path(), new_vault_meta("00112233445566778899aabbccddeeff", "2024-03-01T12:00:00Z"));
  EXPECT_EQ(slurp(dir / "vault.meta.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"kdf\": {\n"
            "    \"algo\": \"argon2id\",\n"
            "    \"mCost\": 65536,\n"
            "    \"tCost\": 3,\n"
            "    \"pCost\": 1,\n"
            "    \"saltHex\": \"00112233445566778899aabbccddeeff\"\n"
            "  },\n"
            "  \"createdAt\": \"2024-03-01T12:00:00Z\"\n"
            "}");

  // Neither level of this folder exists yet, so the write must create both before placing
  // location.json in it.
  fs::path app = dir / "app" / "nested";
  write_location_pointer(app, "/home/vet/My Vault/ü");
  EXPECT_EQ(slurp(app / "location.json"), "{\n  \"dataDir\": \"/home/vet/My Vault/ü\"\n}");
  // Rewriting replaces the whole file.
  write_location_pointer(app, "/x");
  EXPECT_EQ(slurp(app / "location.json"), "{\n  \"dataDir\": \"/x\"\n}");
  // A path that is not UTF-8 is written with U+FFFD per ill-formed sequence.
  EXPECT_EQ(location_pointer_text(std::string("/v\xFF\xC3" "a")), "{\n  \"dataDir\": \"/v\xEF\xBF\xBD\xEF\xBF\xBD" "a\"\n}");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");        // a truncated sequence is one replacement
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are refused
}

// Each case writes location.json and then checks either the folder read back or the start of the
// error message, so text after the expected prefix may vary.
TEST(VaultFiles, ReadLocationPointer) {
  struct Case {
    const char* text;
    std::optional<std::string> dir;  // expected folder; none: expect an error
    const char* message;
  };
  // Unknown keys such as "other" are ignored, but a second "dataDir" is refused rather than
  // letting the last value win.
  const Case cases[] = {
      {"{\"dataDir\": \"/x\", \"other\": 5}", "/x", ""},
      {"{}", std::nullopt, "Data format error: missing field `dataDir`"},
      {"{\"dataDir\": 7}", std::nullopt, "Data format error: invalid type: integer `7`, expected a string"},
      {"[]", std::nullopt, "Data format error: invalid type: sequence, expected struct LocationPointer"},
      {"{\"dataDir\": \"/a\", \"dataDir\": \"/b\"}", std::nullopt, "Data format error: duplicate field `dataDir`"},
      {"{\"dataDir\": \"\xFF\"}", std::nullopt, "File error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir app;
    spill(app / "location.json", c.text);
    if (c.dir) {
      EXPECT_EQ(read_location_pointer(app.path()), fs::path(*c.dir));
    } else {
      auto e = error_of([&] { read_location_pointer(app.path()); });
      EXPECT_EQ(e.message.substr(0, std::string(c.message).size()), c.message) << e.message;
      // The expected kind follows from the message. Only the invalid UTF-8 case starts with "File"
      // and must be Io; every other failure here must be Internal.
      EXPECT_EQ(e.kind, e.message.starts_with("File") ? core::ErrorKind::Io : core::ErrorKind::Internal);
    }
  }
  // A missing location.json and a missing folder both give no pointer rather than an error, unlike
  // the malformed files above.
  TempDir empty;
  EXPECT_EQ(read_location_pointer(empty.path()), std::nullopt);
  EXPECT_EQ(read_location_pointer(empty / "missing-folder"), std::nullopt);
}

// The contents of the two files play no part: empty files are enough, and only their presence is
// tested.
TEST(VaultFiles, VaultExistsNeedsBothFiles) {
  TempDir dir;
  EXPECT_FALSE(vault_exists(dir.path()));
  spill(dir / "vault.db", "");
  EXPECT_FALSE(vault_exists(dir.path()));
  spill(dir / "vault.meta.json", "");
  EXPECT_TRUE(vault_exists(dir.path()));
  fs::remove(dir / "vault.db");
  fs::create_symlink(dir / "elsewhere.db", dir / "vault.db");  // dangling link: not there
  EXPECT_FALSE(vault_exists(dir.path()));
  EXPECT_FALSE(vault_exists("/nonexistent/folder"));
}

TEST(VaultFiles, ApplicationFolderFollowsXdgDataHome) {
  testing::AppFolderEnv env;
  EXPECT_EQ(get_app_folder(), env.app_folder());
  // A relative XDG_DATA_HOME is ignored, as the base-directory rules ask.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(get_app_folder(), fs::path(home) / ".local/share/app.tamrick.desktop");
}

TEST(VaultFiles, ReadVaultMeta) {
  // The salt here is one byte ("00"), and reading still succeeds, so read_vault_meta does not
  // check the salt length.
  const std::string good_kdf = R"("algo":"argon2id","mCost":65536,"tCost":3,"pCost":1,"saltHex":"00")";
  struct Case {
    std::string text;
    const char* message;  // empty: must parse
  };
  const Case cases[] = {
      {"{\"version\":9,\"kdf\":{" + good_kdf + ",\"x\":1},\"createdAt\":\"t\",\"extra\":true}", ""},
      {"{\"kdf\":{" + good_kdf + "},\"createdAt\":\"t\"}", "Data format error: missing field `version`"},
      {"{\"version\":1,\"createdAt\":\"t\"}", "Data format error: missing field `kdf`"},
      {"{\"version\":1,\"kdf\":{" + good_kdf + "}}", "Data format error: missing field `createdAt`"},
      {R"({"version":1,"kdf":{"algo":"argon2id","tCost":3,"pCost":1,"saltHex":"00"},"createdAt":"t"})",
       "Data format error: missing field `mCost`"},
      {R"({"version":1,"kdf":{"algo":"argon2id","mCost":-1,"tCost":3,"pCost":1,"saltHex":"00"},"createdAt":"t"})",
       "Data format error: invalid value: integer `-1`, expected u32"},
      {R"({"version":1,"kdf":{"algo":"argon2id","mCost":4294967296,"tCost":3,"pCost":1,"saltHex":"00"},"createdAt":"t"})",
       "Data format error: invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1,"kdf":{"algo":"argon2id","mCost":1.5,"tCost":3,"pCost":1,"saltHex":"00"},"createdAt":"t"})",
       "Data format error: invalid type: floating point `1.5`, expected u32"},
      {"not json", "Data format error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    spill(dir / "vault.meta.json", c.text);
    // The test reads only the message's first character, so an empty message selects the
    // must-parse branch.
    if (!*c.message) {
      auto m = read_vault_meta(dir.path());
      EXPECT_EQ(m.version, 9u);
      EXPECT_EQ(m.kdf.m_cost, 65536u);
      EXPECT_EQ(m.created_at, "t");
    } else {
      auto e = error_of([&] { read_vault_meta(dir.path()); });
      EXPECT_EQ(e.kind, core::ErrorKind::Internal);
      EXPECT_TRUE(e.message.starts_with(c.message)) << e.message;
    }
  }
  TempDir none;
  // With no meta file the error is Io and carries the operating system's text, whereas malformed
  // content gives Internal.
  auto e = error_of([&] { read_vault_meta(none.path()); });
  EXPECT_EQ(e.kind, core::ErrorKind::Io);
  EXPECT_TRUE(e.message.starts_with("File error: No such file or directory (os error 2)")) << e.message;

  // The algorithm name is compared case-sensitively, so "Argon2id" is refused. The next line
  // passes with every cost at 1, a memory cost that derive_vault_key would refuse, so check_kdf
  // does not judge the costs.
  auto bad = error_of([] { check_kdf(KdfMeta{"Argon2id", 65536, 3, 1, ""}); });
  EXPECT_EQ(bad, core::app_error(core::ErrorKind::Crypto, "Unsupported KDF: Argon2id"));
  EXPECT_NO_THROW(check_kdf(KdfMeta{"argon2id", 1, 1, 1, ""}));
}

// Runs Debian's argon2 command-line tool and gives its raw hexadecimal output.
std::string argon2_cli(const std::string& password, const std::string& salt, int t, int log2_kib, int p) {
  // printf '%s' feeds the password without a trailing newline. "-v 13" selects Argon2 version 0x13
  // and "-m" takes memory as a power of two in KiB. "-l 64" asks for a 64-byte hash, and "-r"
  // prints it as bare hex.
  std::string cmd = "printf '%s' '" + password + "' | argon2 '" + salt + "' -id -v 13 -t " + std::to_string(t) +
                    " -m " + std::to_string(log2_kib) + " -p " + std::to_string(p) + " -l 64 -r";
  FILE* f = ::popen(cmd.c_str(), "r");
  // An empty result makes the 128-character check at the call site fail, and its message points at
  // the tool.
  if (!f) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  ::pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The span views the string's bytes without copying them, so it is valid only while s lives and is
// unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Kdf, MatchesTheReferenceTool) {
  struct Case {
    std::string password, salt;
    std::uint32_t t, log2_kib, p;
  };
  const Case cases[] = {
      {"correct horse battery", "0123456789abcdef", 3, 16, 1},  // the parameters of every new vault
      {"  sp\xC3\xA4" "ces  ", "saltsalt", 1, 10, 2},             // untrimmed, non-ASCII, two lanes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // The tool takes memory as log2 of KiB, but derive_vault_key takes KiB directly. So 16 becomes
    // 1u << 16 = 65536 KiB (the mCost written for new vaults), and 10 becomes 1024 KiB.
    std::string expected = argon2_cli(c.password, c.salt, static_cast<int>(c.t), static_cast<int>(c.log2_kib),
                                      static_cast<int>(c.p));
    // A 64-byte key is 128 hex characters; any other length means the tool is missing or failed,
    // and this case stops.
    ASSERT_EQ(expected.size(), 128u) << "argon2 tool unavailable or failed: '" << expected << "'";
    auto derived = derive_vault_key(c.password, bytes_of(c.salt), 1u << c.log2_kib, c.t, c.p);
    EXPECT_EQ(core::hex_encode(derived.span()), expected);
  }
}

TEST(Kdf, KeysAreStableAndDistinct) {
  std::string salt = "0123456789abcdef";
  // 64 KiB with one pass and one lane keeps the derivation quick while staying above the 8
  // KiB-per-lane floor tested below.
  auto a = derive_vault_key("password1", bytes_of(salt), 64, 1, 1);
  auto b = derive_vault_key("password1", bytes_of(salt), 64, 1, 1);
  auto c = derive_vault_key("password2", bytes_of(salt), 64, 1, 1);
  EXPECT_TRUE(a.equals(b.span()));
  EXPECT_FALSE(a.equals(c.span()));
  EXPECT_EQ(a.size(), 64u);
  // The database key and the vault key taken from one derived key must differ.
  EXPECT_NE(core::hex_encode(database_key_of(a)), core::hex_encode(vault_key_of(a)));
}

TEST(Kdf, ParameterAndInputErrors) {
  struct Case {
    std::uint32_t m, t, p;
    std::size_t salt_len;
    const char* message;
  };
  const Case cases[] = {
      {4, 3, 1, 16, "Bad KDF params: memory cost is too small"},
      {15, 1, 2, 16, "Bad KDF params: memory cost is too small"},  // below 8 KiB per lane
      {64, 0, 1, 16, "Bad KDF params: time cost is too small"},
      {64, 1, 0, 16, "Bad KDF params: not enough threads"},
      // Our own bounds: a damaged file must not make one attempt take 100 GiB or forever.
      {4194305, 3, 1, 16, "Bad KDF params: memory cost is too large"},
      {0xFFFFFFFF, 3, 1, 16, "Bad KDF params: memory cost is too large"},
      {65536, 101, 1, 16, "Bad KDF params: time cost is too large"},
      {65536, 3, 65, 16, "Bad KDF params: too many threads"},
      {64, 1, 1, 7, "Key derivation error: salt is too short"},
  };
  // The counter must not move across the loop, which shows every bad input is refused before any
  // derivation starts.
  const auto runs_before = kdf_run_count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string salt(c.salt_len, 's');
    auto e = error_of([&] { derive_vault_key("password", bytes_of(salt), c.m, c.t, c.p); });
    EXPECT_EQ(e, core::app_error(core::ErrorKind::Crypto, c.message));
  }
  EXPECT_EQ(kdf_run_count(), runs_before);  // nothing was derived
}

TEST(OpenVaultDb, RefusesAnEngineOtherThanSqlCipher4) {
  // A test that only looked for "4." anywhere in the string would accept "14.0", which must throw.
  for (const char* v : {"", "3.4.1", "5.0.0", "14.0"}) {
    EXPECT_THROW(require_sqlcipher4(v), core::AppError) << v;
  }
  EXPECT_NO_THROW(require_sqlcipher4("4.5.6 community"));
  // The engine this build links is SQLCipher 4, and a raw key is applied.
  TempDir dir;
  auto key = testing::random_key();
  {
    // The block ends db before the same file is opened again with the last argument true.
    Db db = open_vault_db(dir / "vault.db", key.span(), false);
    db.exec("CREATE TABLE t (x);");
  }
  EXPECT_NO_THROW(open_vault_db(dir / "vault.db", key.span(), true));
  auto other = testing::random_key();
  // A wrong key on an existing database is reported as the incorrect-password error with argument
  // 0, not as a generic database failure.
  EXPECT_EQ(error_of([&] { open_vault_db(dir / "vault.db", other.span(), true); }), core::incorrect_password_error(0));
}

}  // namespace
}  // namespace lark::vault
