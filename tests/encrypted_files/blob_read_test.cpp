// Reading a whole blob into memory: sizes around the chunk and tag
// boundaries, a file that changes while it is read, and a cancellation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <openssl/rand.h>

#include "core/durable_file.h"
#include "core/error.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "encrypted_files/blob.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using lark::testing::error_of;

constexpr std::size_t kChunk = 1 << 20;

core::Bytes random_bytes(std::size_t n) {
  core::Bytes b(n);
  if (n) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// Runs `before` once, ahead of the first read of a whole chunk.
class BeforeFirstChunk : public core::FileOps {
 public:
  explicit BeforeFirstChunk(std::function<void()> before) : before_(std::move(before)), scope_(*this) {}
  ssize_t read(int fd, void* data, std::size_t n) override {
    if (n >= kChunk && before_) std::exchange(before_, nullptr)();
    return core::FileOps::read(fd, data, n);
  }

 private:
  std::function<void()> before_;
  core::ScopedFileOps scope_;
};

class BlobRead : public ::testing::Test {
 protected:
  lark::testing::TempDir dir;
  core::Bytes key = random_bytes(32);
};

// Every size around the places where a piece ends or the tag starts comes
// back whole.
TEST_F(BlobRead, SizesAroundChunkAndTagBoundaries) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                        kChunk - 16, kChunk - 1, kChunk, kChunk + 1, kChunk + 16, 2 * kChunk + 17}) {
    SCOPED_TRACE(n);
    const core::Bytes plain = random_bytes(n);
    const std::string rel = write_blob_file(dir.path(), key, plain);
    EXPECT_EQ(decrypt_blob(dir.path(), key, rel), plain);
  }
}

// A blob that grows or shrinks after it was opened is refused as changed,
// not answered with the part that happened to verify.
TEST_F(BlobRead, AFileChangedWhileReadIsRefused) {
  const core::Bytes plain = random_bytes(3 * kChunk);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"grows", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 5); }},
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - kChunk); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rel = write_blob_file(dir.path(), key, plain);
    const fs::path full = dir.path() / rel;
    BeforeFirstChunk change([&] { c.change(full); });
    auto e = error_of([&] { decrypt_blob(dir.path(), key, rel); });
    EXPECT_EQ(e.kind, core::ErrorKind::Crypto);
    EXPECT_EQ(e.message, "Decryption failed: blob corrupt or key mismatch.");
  }
}

// A cancellation during the read ends it with "locked" before the next chunk.
TEST_F(BlobRead, ACancellationStopsTheReadAtTheNextChunk) {
  const std::string rel = write_blob_file(dir.path(), key, random_bytes(3 * kChunk));
  core::CancelSource source;
  const core::CancelToken token = source.token();
  std::size_t chunks_after = 0;
  bool cancelled = false;
  struct Counting : core::FileOps {
    std::function<void()> on_chunk;
    ssize_t read(int fd, void* data, std::size_t n) override {
      if (n >= kChunk) on_chunk();
      return core::FileOps::read(fd, data, n);
    }
  } ops;
  ops.on_chunk = [&] {
    if (cancelled) ++chunks_after;
    if (!cancelled) {
      source.cancel();
      cancelled = true;
    }
  };
  core::ScopedFileOps scope(ops);
  auto e = error_of([&] { decrypt_blob(dir.path(), key, rel, token); });
  EXPECT_EQ(e.kind, core::ErrorKind::Locked);
  EXPECT_EQ(e.message, "The vault is locked.");
  EXPECT_EQ(chunks_after, 0u);
}

}  // namespace
}  // namespace lark::vault
