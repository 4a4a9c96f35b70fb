// The blob file format: layout, tamper detection, path checks, clean-up.
#include "support/files.h"
#include "encrypted_files/blob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/error.h"
#include "support/temp_dir.h"
#include "vault/db.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace lark::vault {
namespace {

using lark::testing::error_of;

namespace fs = std::filesystem;

// A temporary vault folder.
struct Dir {
  lark::testing::TempDir tmp;
  const fs::path& path = tmp.path();
};

core::Bytes random_bytes(std::size_t n) {
  core::Bytes b(n);
  if (n) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

core::Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return core::Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const core::Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

const std::string NOT_A_BLOB = "Not a Larkspindle blob (corrupt or wrong file).";
const std::string DECRYPT_FAILED = "Decryption failed: blob corrupt or key mismatch.";

class BlobTest : public ::testing::Test {
 protected:
  Dir dir;
  core::Bytes key = random_bytes(32);
  std::size_t blob_count() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir.path / "blobs", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST_F(BlobTest, RoundTripAddsExactly32BytesAndUsesTheLayout) {
  // Sizes around the streaming chunk (1 MiB) catch off-by-one errors in the tag hold-back.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{(1u << 20) - 1},
                        std::size_t{1u << 20}, std::size_t{(1u << 20) + 17}, std::size_t{(2u << 20) + 16}}) {
    SCOPED_TRACE(n);
    auto plain = random_bytes(n);
    std::string rel = write_blob_file(dir.path, key, plain);
    EXPECT_TRUE(std::regex_match(rel, std::regex("blobs/[0-9a-f]{32}\\.trb")));
    auto raw = read_file(dir.path / rel);
    ASSERT_EQ(raw.size(), n + 32);
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "TRB1");
    EXPECT_EQ(decrypt_blob(dir.path, key, rel), plain);
  }
}

// Decrypting ahead on a helper thread hands the sink the same bytes in the
// same order, refuses the same damage, and stops cleanly when the sink throws.
TEST_F(BlobTest, DecryptingAheadMatchesDecryptingInTurn) {
  auto ahead = [&](const std::string& rel, const PlainSink& sink) {
    BlobReader::open(dir.path, rel).decrypt_ahead(key, sink);
  };
  for (std::size_t n : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{(1u << 20) - 1},
                        std::size_t{1u << 20}, std::size_t{(1u << 20) + 16}, std::size_t{(5u << 20) + 3}}) {
    SCOPED_TRACE(n);
    auto plain = random_bytes(n);
    const std::string rel = write_blob_file(dir.path, key, plain);
    core::Bytes got;
    ahead(rel, [&](std::span<const std::uint8_t> c) { got.insert(got.end(), c.begin(), c.end()); });
    EXPECT_EQ(got, plain);

    if (n == 0) continue;
    auto raw = read_file(dir.path / rel);
    for (std::size_t at : {std::size_t{16}, raw.size() - 1}) {  // the first body byte, the last tag byte
      auto bad = raw;
      bad[at] ^= 0x01;
      write_file(dir.path / rel, bad);
      EXPECT_EQ(error_of([&] { ahead(rel, [](std::span<const std::uint8_t>) {}); }).message, DECRYPT_FAILED);
    }
    write_file(dir.path / rel, raw);
  }
  // A sink that gives up after the first piece: its error, and nothing after it.
  const std::string rel = write_blob_file(dir.path, key, random_bytes(4u << 20));
  int calls = 0;
  auto e = error_of([&] {
    ahead(rel, [&](std::span<const std::uint8_t>) {
      ++calls;
      throw core::app_error(core::ErrorKind::Io, "stop");
    });
  });
  EXPECT_EQ(e.message, "stop");
  EXPECT_EQ(calls, 1);
  auto reader = BlobReader::open(dir.path, rel);
  reader.decrypt_ahead(key, [](std::span<const std::uint8_t>) {});
  EXPECT_EQ(error_of([&] { reader.decrypt_ahead(key, [](std::span<const std::uint8_t>) {}); }).kind,
            core::ErrorKind::Internal);
}

TEST_F(BlobTest, SamePlaintextTwiceGivesDifferentNamesNoncesAndCiphertext) {
  auto plain = random_bytes(100);
  auto a = write_blob_file(dir.path, key, plain);
  auto b = write_blob_file(dir.path, key, plain);
  EXPECT_NE(a, b);
  auto ra = read_file(dir.path / a), rb = read_file(dir.path / b);
  EXPECT_NE(core::Bytes(ra.begin() + 4, ra.begin() + 16), core::Bytes(rb.begin() + 4, rb.begin() + 16));
  EXPECT_NE(core::Bytes(ra.begin() + 16, ra.end()), core::Bytes(rb.begin() + 16, rb.end()));
}

TEST_F(BlobTest, TamperingInTheHeaderOrBodyAndWrongKeysAreRefused) {
  auto plain = random_bytes(5000);
  std::string rel = write_blob_file(dir.path, key, plain);
  const auto original = read_file(dir.path / rel);
  struct Case {
    std::size_t offset;
    const std::string& message;
  } cases[] = {{0, NOT_A_BLOB},         {3, NOT_A_BLOB},          {4, DECRYPT_FAILED},
               {15, DECRYPT_FAILED},    {16, DECRYPT_FAILED},     {2500, DECRYPT_FAILED},
               {5015, DECRYPT_FAILED},  {5016, DECRYPT_FAILED},   {5031, DECRYPT_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto bad = original;
    bad[c.offset] ^= 0x01;
    write_file(dir.path / rel, bad);
    auto e = error_of([&] { decrypt_blob(dir.path, key, rel); });
    EXPECT_EQ(e.kind, core::ErrorKind::Crypto);
    EXPECT_EQ(e.message, c.message);
  }
  write_file(dir.path / rel, original);
  auto other = random_bytes(32);
  EXPECT_EQ(error_of([&] { decrypt_blob(dir.path, other, rel); }).message, DECRYPT_FAILED);
  EXPECT_EQ(error_of([&] { decrypt_blob(dir.path, std::span(key).first(16), rel); }).message, DECRYPT_FAILED);
  EXPECT_EQ(decrypt_blob(dir.path, key, rel), plain);
}

TEST_F(BlobTest, ShortAndMissingFiles) {
  fs::create_directories(dir.path / "blobs");
  auto header = [](std::size_t n) {
    core::Bytes b(n, 0);
    if (n > 0) std::memcpy(b.data(), "TRB1", std::min<std::size_t>(4, n));
    return b;
  };
  struct Case {
    std::size_t size;
    const std::string& message;
  } cases[] = {{0, NOT_A_BLOB}, {15, NOT_A_BLOB}, {16, DECRYPT_FAILED}, {31, DECRYPT_FAILED}, {32, DECRYPT_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    write_file(dir.path / "blobs/short.trb", header(c.size));
    EXPECT_EQ(error_of([&] { decrypt_blob(dir.path, key, "blobs/short.trb"); }).message, c.message);
  }
  auto e = error_of([&] { decrypt_blob(dir.path, key, "blobs/gone.trb"); });
  EXPECT_EQ(e.kind, core::ErrorKind::Io);
  EXPECT_EQ(e.message, BLOB_MISSING_MESSAGE);
  // A folder where a file should be is a read failure, not "missing".
  e = error_of([&] { decrypt_blob(dir.path, key, "blobs"); });
  EXPECT_EQ(e.kind, core::ErrorKind::Io);
  EXPECT_EQ(e.message.rfind("File error: ", 0), 0u) << e.message;
}

TEST(BlobPath, TableOfStoredPaths) {
  const fs::path v = "/vault";
  for (const char* bad : {"", "../x", "/blobs/x", "./blobs/x", ".", "..", "blobs/../x", "blobs/a/../../x",
                          "blobsx/a.trb", "blob/a.trb", "other/a.trb", "x", "//blobs/a", "auxx/a", "Aux/a", "aux/../x"}) {
    SCOPED_TRACE(bad);
    auto e = error_of([&] { resolve_blob_path(v, bad); });
    EXPECT_EQ(e.kind, core::ErrorKind::Crypto);
    EXPECT_EQ(e.message, "Invalid blob path.");
  }
  for (const char* good : {"blobs", "blobs/", "blobs/a.trb", "blobs//a.trb", "blobs/./a.trb", "blobs/a.trb/",
                           "blobs/sub/a.trb", "aux/photo.jpg", "aux/a"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(resolve_blob_path(v, good), v / good);
  }
}

TEST_F(BlobTest, EquivalentSpellingsReachTheSameFile) {
  auto plain = random_bytes(10);
  std::string rel = write_blob_file(dir.path, key, plain);
  std::string name = rel.substr(6);
  EXPECT_EQ(decrypt_blob(dir.path, key, "blobs//" + name), plain);
  EXPECT_EQ(decrypt_blob(dir.path, key, "blobs/./" + name), plain);
}

TEST_F(BlobTest, DeleteRemovesFilesOnlyNeverFolders) {
  std::string rel = write_blob_file(dir.path, key, random_bytes(10));
  delete_blob_file(dir.path, rel);
  EXPECT_FALSE(fs::exists(dir.path / rel));
  delete_blob_file(dir.path, rel);  // already gone
  delete_blob_file(dir.path, "");   // no stored file
  fs::create_directories(dir.path / "blobs/sub");
  for (const char* folder : {"blobs", "blobs/", "blobs/sub"}) {
    SCOPED_TRACE(folder);
    auto e = error_of([&] { delete_blob_file(dir.path, folder); });
    EXPECT_EQ(e.kind, core::ErrorKind::Io);
    EXPECT_TRUE(fs::is_directory(dir.path / folder));
  }
  EXPECT_EQ(error_of([&] { delete_blob_file(dir.path, "../vault.db"); }).message, "Invalid blob path.");
}

TEST_F(BlobTest, ReencryptionWritesANewFileBesideTheUntouchedBlob) {
  auto plain = random_bytes(3000);
  std::string rel = write_blob_file(dir.path, key, plain);
  auto new_key = random_bytes(32);
  auto [full, tmp] = reencrypt_blob(dir.path, key, new_key, rel);
  EXPECT_EQ(full, dir.path / rel);
  EXPECT_EQ(tmp.string(), (dir.path / rel).string() + ".new");
  EXPECT_EQ(decrypt_blob(dir.path, key, rel), plain);
  EXPECT_EQ(decrypt_blob(dir.path, new_key, rel + ".new"), plain);
  EXPECT_EQ(read_file(tmp).size(), plain.size() + 32);

  // A wrong old key fails and leaves no temporary file.
  fs::remove(tmp);
  auto wrong = random_bytes(32);
  EXPECT_EQ(error_of([&] { reencrypt_blob(dir.path, wrong, new_key, rel); }).message, DECRYPT_FAILED);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(error_of([&] { reencrypt_blob(dir.path, key, std::span(new_key).first(31), rel); }).message,
            "Re-encryption failed.");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(BlobTest, AFailedWriteLeavesNoFile) {
  // The source fails after the first chunk has been encrypted and written.
  int calls = 0;
  auto e = error_of([&] {
    write_blob_stream(dir.path, key, [&](std::span<std::uint8_t> buf) -> std::size_t {
      if (++calls == 2) throw core::app_error(core::ErrorKind::Io, "Couldn't read file: boom");
      std::fill(buf.begin(), buf.end(), 7);
      return buf.size();
    });
  });
  EXPECT_EQ(e.message, "Couldn't read file: boom");
  EXPECT_EQ(blob_count(), 0u);
  EXPECT_EQ(error_of([&] { write_blob_file(dir.path, std::span(key).first(8), random_bytes(3)); }).message,
            "Encryption failed.");
  EXPECT_EQ(blob_count(), 0u);

  // A vault folder that is a file: "blobs" cannot be made.
  write_file(dir.path / "plain", {1});
  e = error_of([&] { write_blob_file(dir.path / "plain", key, random_bytes(3)); });
  EXPECT_EQ(e.kind, core::ErrorKind::Io);
  EXPECT_EQ(e.message.rfind("File error: ", 0), 0u);
}

TEST_F(BlobTest, StreamedWriteCountsThePlaintext) {
  std::size_t left = 3 * (1u << 20) + 5;
  auto w = write_blob_stream(dir.path, key, [&](std::span<std::uint8_t> buf) {
    std::size_t n = std::min(left, buf.size() / 2);  // short reads are fine
    std::fill_n(buf.begin(), n, 0xAB);
    left -= n;
    return n;
  });
  EXPECT_EQ(w.plaintext_size, 3 * (1u << 20) + 5);
  auto plain = decrypt_blob(dir.path, key, w.rel_path);
  ASSERT_EQ(plain.size(), w.plaintext_size);
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](auto b) { return b == 0xAB; }));
}

}  // namespace
}  // namespace lark::vault

namespace lark::vault {
namespace {

// A damaged or sparse blob claiming a huge size is refused before anything is
// read or allocated; a large one under the bound is read and refused by its tag.
TEST(BlobSize, AClaimedSizeIsNotTrustedBeforeTheTag) {
  lark::testing::TempDir dir;
  fs::create_directories(dir / "blobs");
  const fs::path file = dir / "blobs/huge.trb";
  lark::testing::spill(file, std::string("TRB1") + std::string(12, '\0'));
  fs::resize_file(file, MAX_IN_MEMORY_PLAINTEXT + BLOB_OVERHEAD + 1);  // sparse
  core::Bytes key(32, 7);
  auto e = lark::testing::error_of([&] { decrypt_blob(dir.path(), key, "blobs/huge.trb"); });
  EXPECT_EQ(e.kind, core::ErrorKind::Validation);
  EXPECT_EQ(e.message, "Document too large to open here. Export it instead.");
  fs::resize_file(file, 64u << 20);
  e = lark::testing::error_of([&] { decrypt_blob(dir.path(), key, "blobs/huge.trb"); });
  EXPECT_EQ(e.message, "Decryption failed: blob corrupt or key mismatch.");
}

}  // namespace
}  // namespace lark::vault

namespace lark::vault {
namespace {

namespace fs = std::filesystem;

// A process killed in the middle of an import leaves no part of a file under a
// name a document could own, and the clean-up after the next unlock removes
// the temporary whatever its age.
TEST(ImportCrash, APartialFileNeverHasABlobNameAndTheNextUnlockRemovesIt) {
  testing::TempDir t;
  const fs::path dir = t.path();
  std::vector<std::uint8_t> key(32, 7);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int calls = 0;
    try {
      write_blob_stream(dir, key, [&](std::span<std::uint8_t> buf) {
        if (++calls == 3) ::_exit(0);  // the kill: no destructor or clean-up runs
        std::fill(buf.begin(), buf.end(), std::uint8_t{'x'});
        return buf.size();
      });
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir / "blobs")) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(is_blob_file_name(left[0].filename().native()));
  EXPECT_TRUE(is_temporary_blob_name(left[0].filename().native()));
  EXPECT_GT(fs::file_size(left[0]), 0u) << "part of the file reached the disk";

  Db db = Db::open_memory();
  ensure_app_meta(db);
  migrate_schema(db);
  // Changed just now, and still removed: a temporary is never a document's.
  remove_orphan_blobs(db, dir, key, fs::file_time_type::min());
  EXPECT_TRUE(fs::is_empty(dir / "blobs"));

  // A finished import has only its final name.
  const std::string rel = write_blob_file(dir, key, std::vector<std::uint8_t>{'a', 'b'});
  EXPECT_TRUE(is_blob_file_name(fs::path(rel).filename().native()));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "blobs")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace lark::vault

namespace lark::vault {
namespace {

namespace fs = std::filesystem;

// The clean-up after unlock removes every file of the two document folders
// that no row names and that is older than the unlock, whatever its name (a
// phone's file keeps a name of its own, in "blobs/" or "aux/"), and spares one
// changed since (an import or a sync writing it before its row commits).
TEST(OrphanFiles, UnlockRemovesOlderFilesOfAnyNameAndSparesFreshOnes) {
  testing::TempDir t;
  const fs::path dir = t.path();
  std::vector<std::uint8_t> key(32, 7);
  Db db = Db::open_memory();
  ensure_app_meta(db);
  migrate_schema(db);
  const auto now = fs::file_time_type::clock::now();
  // A file of this vault under `rel`, last changed `age` ago.
  auto file = [&](const std::string& rel, std::chrono::seconds age) {
    const std::string made = write_blob_file(dir, key, std::vector<std::uint8_t>{'x'});
    fs::create_directories((dir / rel).parent_path());
    fs::rename(dir / made, dir / rel);
    fs::last_write_time(dir / rel, now - age);
  };
  using std::chrono::hours;
  file("aux/scan.pdf", hours(1));                               // a phone's file the merge left behind
  file("blobs/0123456789abcdef0123456789abcdef.trb", hours(1));  // an import's, its row deleted
  file("blobs/letter.pdf", hours(1));                           // a phone's, in the other folder
  file("aux/kept.pdf", hours(1));                               // named by a row
  file("blobs/fresh.pdf", std::chrono::seconds(0));             // in flight
  db.exec("INSERT INTO documents (title, category, file_blob_path, added_at) VALUES ('t', 'medical', 'aux/kept.pdf', 'x')");

  remove_orphan_blobs(db, dir, key, now - std::chrono::minutes(1));
  EXPECT_FALSE(fs::exists(dir / "aux/scan.pdf"));
  EXPECT_FALSE(fs::exists(dir / "blobs/0123456789abcdef0123456789abcdef.trb"));
  EXPECT_FALSE(fs::exists(dir / "blobs/letter.pdf"));
  EXPECT_TRUE(fs::exists(dir / "aux/kept.pdf"));
  EXPECT_TRUE(fs::exists(dir / "blobs/fresh.pdf"));

  // Another vault's file is never this one's to remove.
  file("aux/foreign.pdf", hours(1));
  std::vector<std::uint8_t> other(32, 9);
  remove_orphan_blobs(db, dir, other, now - std::chrono::minutes(1));
  EXPECT_TRUE(fs::exists(dir / "aux/foreign.pdf"));
}

}  // namespace
}  // namespace lark::vault
