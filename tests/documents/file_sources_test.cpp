// What import and preview accept as a source, a lock arriving during a large
// import, and an import whose read-back fails after its row committed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include "support/file_ops.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "encrypted_files/blob.h"

namespace lark::documents {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

class FileSources : public ::testing::Test {
 protected:
  // Dispatches a call on the command worker and waits at most `limit` for its reply.
  std::optional<shell::Reply> dispatch(const char* name, const Json& args, std::chrono::seconds limit = 10s) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    v.dispatcher->dispatch(name, shell::CallBody::json_text(core::dump_compact(args)),
                           [promise](shell::Reply r) { promise->set_value(std::move(r)); });
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  std::size_t blob_count() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(v.dir / "blobs", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  static Json fields() { return {{"title", "Doc"}, {"category", "Other"}}; }

  testing::OpenVault v;
  testing::TempDir outside;
};

// Only regular files are read; nothing else blocks the command worker or
// fills the disk, and each refusal says what the source is.
TEST_F(FileSources, OnlyRegularFilesAreReadAndNothingBlocks) {
  const fs::path regular = outside / "a.pdf";
  testing::spill(regular, "%PDF-1.4 small");
  const fs::path fifo = outside / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sock = outside / "sock";
  int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    fs::path path;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {regular, nullptr},
      {fifo, "Couldn't read file: it is a pipe, not a regular file"},
      {"/dev/zero", "Couldn't read file: it is a device, not a regular file"},
      {outside.path(), "Couldn't read file: it is a folder, not a file"},
      {sock, "Couldn't read file: it is a socket, not a regular file"},
  };
  for (const char* command : {"import_document", "read_source_preview"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.path.string());
      Json args = {{"srcPath", c.path.string()}};
      if (std::string(command) == "import_document") args["new"] = fields();
      auto reply = dispatch(command, args);
      if (!reply) {
        // Unblock a stuck reader so the test can end, then fail.
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
        FAIL() << "no answer within the time-out";
      }
      if (!c.message) {
        EXPECT_TRUE(reply->ok) << reply->json;
        continue;
      }
      ASSERT_FALSE(reply->ok);
      EXPECT_EQ(Json::parse(reply->json), (Json{{"kind", "io"}, {"message", c.message}}));
    }
  }
  ::close(sfd);
  EXPECT_EQ(blob_count(), 1u) << "only the regular file was stored";
}

// "lock" cancels a running import at its next chunk instead of queueing
// behind it: the import answers "locked", leaves no file, and the lock runs.
TEST_F(FileSources, LockStopsALargeImport) {
  const fs::path big = outside / "big.bin";
  testing::spill(big, "");
  fs::resize_file(big, 64u << 20);  // sparse: 64 chunks
  std::optional<std::future<shell::Reply>> lock_reply;
  auto lock_promise = std::make_shared<std::promise<shell::Reply>>();
  std::size_t chunks_written = 0;
  {
    testing::RecordingFileOps rec;
    rec.on_op = [&](std::size_t, const testing::FileOp& op) {
      if (op.op != "write" || op.path.parent_path() != v.dir / "blobs") return;
      if (++chunks_written == 2) {
        lock_reply = lock_promise->get_future();
        v.dispatcher->dispatch("lock", shell::CallBody::json_text("{}"),
                               [lock_promise](shell::Reply r) { lock_promise->set_value(std::move(r)); });
      }
    };
    auto import = dispatch("import_document", {{"srcPath", big.string()}, {"new", fields()}}, 60s);
    ASSERT_TRUE(import.has_value());
    EXPECT_EQ(Json::parse(import->json), (Json{{"kind", "locked"}, {"message", "The vault is locked."}}));
  }
  EXPECT_LT(chunks_written, 5u) << "stopped within a chunk or two of the lock";
  ASSERT_TRUE(lock_reply.has_value());
  ASSERT_EQ(lock_reply->wait_for(10s), std::future_status::ready);
  EXPECT_EQ(lock_reply->get().json, "null");
  EXPECT_FALSE(v.session().is_open());
  EXPECT_EQ(blob_count(), 0u);
}

// A source that another program changes while it is being read is refused
// and nothing of it is kept: no row, no file, no temporary. The change is made
// from the seam once the first piece has been written to the vault.
TEST_F(FileSources, ASourceChangedDuringTheImportIsRefused) {
  constexpr std::size_t kSize = 4u << 20;  // four pieces
  struct Case {
    const char* what;
    std::function<void(int fd)> change;
  } cases[] = {
      {"cut short", [](int fd) { ASSERT_EQ(::ftruncate(fd, (3u << 20) / 2), 0); }},
      {"grown", [](int fd) { ASSERT_EQ(::ftruncate(fd, kSize + 10), 0); }},
      {"rewritten in place",
       [](int fd) {
         const std::string other(4096, 'B');
         ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 2u << 20), static_cast<ssize_t>(other.size()));
         struct stat st {};
         ASSERT_EQ(::fstat(fd, &st), 0);
         // A different modification time whatever the clock's grain.
         const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - 100, st.st_mtim.tv_nsec}};
         ASSERT_EQ(::futimens(fd, times), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = outside / "scan.pdf";
    testing::spill(src, std::string(kSize, 'A'));
    Json e;
    {
      testing::RecordingFileOps rec;
      int writes = 0;
      rec.on_op = [&](std::size_t, const testing::FileOp& op) {
        if (op.op != "write" || op.path.parent_path() != v.dir / "blobs") return;
        if (++writes != 2) return;  // the header, then the first piece
        int fd = ::open(src.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        c.change(fd);
        ::close(fd);
      };
      e = v.err("import_document", {{"srcPath", src.string()}, {"new", fields()}});
      EXPECT_GE(writes, 2) << "the change was made while the file was read";
    }
    EXPECT_EQ(e, (Json{{"kind", "validation"},
                       {"message", "The file changed while it was being imported. Try again once it is complete."}}));
    EXPECT_EQ(v.ok("document_count"), 0);
    EXPECT_EQ(blob_count(), 0u);
  }
  // The same file left alone is imported whole.
  const fs::path src = outside / "scan.pdf";
  testing::spill(src, std::string(kSize, 'A'));
  Json d = v.ok("import_document", {{"srcPath", src.string()}, {"new", fields()}});
  EXPECT_EQ(d["fileSize"], kSize);
}

// A lock that arrived before an import started does not cancel it.
TEST_F(FileSources, AnEarlierLockDoesNotCancelLaterWork) {
  v.services.state.file_work.cancel();
  const fs::path src = outside / "a.txt";
  testing::spill(src, "text");
  EXPECT_TRUE(v.call("import_document", {{"srcPath", src.string()}, {"new", fields()}}).ok);
}

// A failure after COMMIT (here: reading the new row back is refused by the
// engine) keeps the committed document's file, which still decrypts.
TEST_F(FileSources, AFailureAfterCommitKeepsTheFile) {
  const fs::path src = outside / "letter.pdf";
  testing::spill(src, "%PDF committed");
  // Only a read once the import's transaction has committed fails (the row
  // is read inside it too, to check that phone sync can carry it).
  auto deny_reading_extras = [](void* db, int action, const char* table, const char* column, const char*, const char*) {
    bool deny = action == SQLITE_READ && table && column && std::strcmp(table, "documents") == 0 &&
                std::strcmp(column, "extra_categories") == 0 && sqlite3_get_autocommit(static_cast<sqlite3*>(db)) != 0;
    return deny ? SQLITE_DENY : SQLITE_OK;
  };
  sqlite3_set_authorizer(v.db().raw(), deny_reading_extras, v.db().raw());
  Json e = v.err("import_document", {{"srcPath", src.string()}, {"new", fields()}});
  sqlite3_set_authorizer(v.db().raw(), nullptr, nullptr);
  EXPECT_EQ(e["kind"], "database") << e;

  ASSERT_EQ(blob_count(), 1u);
  Json list = v.ok("list_documents", {{"filter", Json::object()}});
  ASSERT_EQ(list.size(), 1u);
  auto r = v.call("read_document_blob", {{"id", list[0]["id"]}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "%PDF committed");
}

}  // namespace
}  // namespace lark::documents
