// "lock" while a document's file is being read back for the page: the lock
// does not wait for the read, and no decrypted byte is answered after it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "core/durable_file.h"
#include "support/files.h"
#include "support/test_vault.h"

namespace lark::documents {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

constexpr std::size_t kChunk = 1 << 20;

// Holds the second whole-chunk read of a file (a read under way, its first
// piece already decrypted) until released.
class HeldRead : public core::FileOps {
 public:
  HeldRead() : scope_(*this) {}
  ~HeldRead() override { release(); }

  ssize_t read(int fd, void* data, std::size_t n) override {
    if (n >= kChunk) {
      std::unique_lock lock(mu_);
      if (++chunks_ == 2) {
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
    }
    return core::FileOps::read(fd, data, n);
  }
  bool wait_reached() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 30s, [&] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int chunks_ = 0;
  bool reached_ = false, released_ = false;
  core::ScopedFileOps scope_;
};

// Replies in the order they were sent.
struct Replies {
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, shell::Reply>> in_order;

  void send(testing::OpenVault& v, const std::string& tag, const char* command, const Json& args) {
    v.dispatcher->dispatch(command, shell::CallBody::json_text(core::dump_compact(args)), [this, tag](shell::Reply r) {
      std::lock_guard lock(mu);
      in_order.emplace_back(tag, std::move(r));
      arrived.notify_all();
    });
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mu);
    return arrived.wait_for(lock, 60s, [&] { return in_order.size() >= n; });
  }
};

// A lock that arrives while one read is under way (held inside a read) and
// another waits its turn answers at once, while the read is still held; both
// reads then end with "locked", without bytes.
TEST(ReadAndLock, ALockEndsReadsUnderWayAndWaiting) {
  testing::OpenVault v;
  testing::TempDir outside;
  const fs::path src = outside / "scan.pdf";
  {
    std::string content(3 * kChunk + 100, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(content.data()), static_cast<int>(content.size()));
    testing::spill(src, content);
  }
  const Json doc = v.ok("import_document", {{"srcPath", src.string()}, {"new", {{"title", "Scan"}, {"category", "Other"}}}});

  Replies replies;
  {
    HeldRead held;
    replies.send(v, "read under way", "read_document_blob", {{"id", doc["id"]}});
    ASSERT_TRUE(held.wait_reached()) << "the read never reached its second chunk";
    replies.send(v, "read waiting", "read_document_blob", {{"id", doc["id"]}});
    replies.send(v, "lock", "lock", Json::object());
    ASSERT_TRUE(replies.wait_for_count(1)) << "the lock waited for the held read";
    held.release();
    ASSERT_TRUE(replies.wait_for_count(3)) << "not every call answered";
  }

  std::lock_guard lock(replies.mu);
  const Json locked = {{"kind", "locked"}, {"message", "The vault is locked."}};
  ASSERT_EQ(replies.in_order.size(), 3u);
  EXPECT_EQ(replies.in_order[0].first, "lock");
  EXPECT_EQ(replies.in_order[1].first, "read under way");
  EXPECT_EQ(replies.in_order[2].first, "read waiting");
  for (int i = 1; i < 3; ++i) {
    const shell::Reply& r = replies.in_order[static_cast<std::size_t>(i)].second;
    SCOPED_TRACE(replies.in_order[static_cast<std::size_t>(i)].first);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.is_bytes);
    EXPECT_TRUE(r.bytes.empty());
    if (!r.ok) {
      EXPECT_EQ(Json::parse(r.json), locked);
    }
  }
  EXPECT_TRUE(replies.in_order[0].second.ok) << replies.in_order[0].second.json;
  std::lock_guard state_lock(v.services.state.mu);
  EXPECT_FALSE(v.session().is_open());
}

}  // namespace
}  // namespace lark::documents
