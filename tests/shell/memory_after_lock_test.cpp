// After a vault session that stores a marker text through every kind of call
// (an import whose title, notes and file carry it, a notes change, page text,
// a journal entry, a search for it and the replies that show it) and a
// "lock", no copy of the marker is left anywhere in the process's readable
// memory: not in request bodies, parsed arguments, records, reply JSON, the
// engine's decrypted pages, or the stacks the commands ran on.
//
// What each build shows: under AddressSanitizer a freed block is never reused
// while it sits in quarantine, so a block freed without wiping would keep its
// copy until the scan; a clean scan there means every freed block that held
// the marker was wiped. Without sanitizers (the allocator users run) a freed
// block can be reused and overwritten by chance, so a clean scan there is the
// weaker claim that nothing is left as the program really runs, but it checks
// the release allocator and the wiping heap linked as it ships.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/secure_bytes.h"
#include "core/wiping_heap.h"
#include "shell/dispatcher.h"
#include "support/app_env.h"
#include "support/memory_scan.h"

namespace lark::shell {
namespace {

// Any 12 bytes of the marker in a row count as a copy: an allocator reuses the
// first bytes of a freed block for its lists and would hide the rest of a
// whole-text match.
constexpr std::size_t kRun = 12;

// 28 letters made up from their positions, masked as they are made: the plain
// text never exists in the test's own memory outside the bodies it sends.
testing::MaskedText marker() {
  testing::MaskedText m;
  for (int i = 0; i < 28; ++i) m.masked.push_back(static_cast<std::uint8_t>(('a' + (i * 7 + 3) % 26) ^ m.mask));
  return m;
}

// A JSON request body: `before`, the marker, `after`, built in one reserved
// buffer so that its growth leaves no copy behind.
std::string body(std::string_view before, std::string_view after = "\"") {
  std::string b;
  b.reserve(before.size() + after.size() + 64);
  b += before;
  marker().append_to(b);
  b += after;
  return b;
}

class MemoryAfterLock : public ::testing::Test {
 protected:
  Reply run(const char* name, std::string text) {
    std::promise<Reply> done;
    auto reply = done.get_future();
    dispatcher_.dispatch(name, CallBody::json_text(std::move(text)), [&](Reply r) { done.set_value(std::move(r)); });
    return reply.get();
  }
  // Runs a call that must succeed and says whether its reply shows the marker.
  bool shows_marker(const char* name, std::string text) {
    Reply r = run(name, std::move(text));
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    const bool shown = r.is_bytes ? marker().occurs_in(std::string_view(
                                        reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()))
                                  : marker().occurs_in(r.json);
    return shown;
  }

  testing::AppFolderEnv env_;
  testing::StagingEnv staging_;
  testing::FastKdf kdf_;
  Services services_;
  Dispatcher dispatcher_{build_registry(), services_};
};

TEST_F(MemoryAfterLock, NoCopyOfStoredTextAfterLock) {
  std::string error;
  // The scan sees a live copy.
  {
    std::string live = body("");
    EXPECT_EQ(testing::find_in_memory(marker(), &error, kRun).size(), 1u) << error;
    core::cleanse_string(live);
  }
  ASSERT_TRUE(testing::find_in_memory(marker(), nullptr, kRun).empty()) << "the check above left a copy";

  ASSERT_EQ(run("setup", R"({"password":"correct horse battery"})").json, "null");
  // A file whose content carries the marker.
  const auto src = env_.root() / "letter.txt";
  {
    std::string content = body("Dear veteran, ", " regards.\n");
    std::ofstream(src, std::ios::binary) << content;
    core::cleanse_string(content);
  }
  const std::string src_json = core::dump_compact(core::Json(src.string()));
  std::int64_t id = 0;
  {
    Reply imported = run("import_document", body(R"({"srcPath":)" + src_json + R"(,"new":{"title":"Letter )",
                                                 R"(","category":"Other","notes":"first note"}})"));
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_TRUE(marker().occurs_in(imported.json));
    id = core::Json::parse(imported.json)["id"].get<std::int64_t>();
  }
  const std::string id_text = std::to_string(id);

  EXPECT_TRUE(shows_marker("update_document", body(R"({"id":)" + id_text + R"(,"patch":{"notes":"see )", "\"}}")));
  EXPECT_EQ(run("set_document_text", body(R"({"id":)" + id_text + R"(,"pages":["page one )", "\"]}")).json, "null");
  EXPECT_TRUE(shows_marker("get_document_text", R"({"id":)" + id_text + "}"));
  EXPECT_TRUE(shows_marker("read_document_blob", R"({"id":)" + id_text + "}"));
  EXPECT_TRUE(shows_marker("create_symptom_entry",
                           body(R"({"new":{"entryDate":"2026-01-05","severity":4,"description":"knee )", "\"}}")));
  EXPECT_TRUE(shows_marker("list_symptom_entries", R"({"filter":{}})"));
  {
    // The search below scans the page text on the session's read connections
    // too (on a machine with cores to spare): their pages must go at the lock.
    std::lock_guard g(services_.state.mu);
    if (std::thread::hardware_concurrency() >= 3) {
      EXPECT_FALSE(services_.state.session.text_readers.empty());
    }
  }
  EXPECT_TRUE(shows_marker("list_documents", body(R"({"filter":{"search":")", "\"}}")));
  EXPECT_TRUE(shows_marker("list_documents", R"({"filter":{}})"));

  ASSERT_EQ(run("lock", "{}").json, "null");
  dispatcher_.drain();
  {
    std::lock_guard g(services_.state.mu);
    EXPECT_TRUE(services_.state.session.text_readers.empty());
  }
  const auto found = testing::find_in_memory(marker(), &error, kRun);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_TRUE(found.empty()) << found.size() << " copies, the first at " << found.front();

  // And it sees a freed block that was not wiped (last: under the sanitizer
  // such a block stays in quarantine for the rest of the run). A live block
  // after it keeps the allocator from handing the freed one back to the
  // system, and the direct calls keep the compiler from dropping the pair.
  core::set_heap_wiping(false);
  auto* freed = static_cast<char*>(::operator new(64 * 1024));
  void* guard = ::operator new(64);
  {
    std::string plain;
    plain.reserve(64);
    marker().append_to(plain);
    std::copy(plain.begin(), plain.end(), freed + 32 * 1024);
    core::wipe_bytes(plain.data(), plain.size());
  }
  asm volatile("" : : "r"(freed) : "memory");  // the copy is really made before the free
  ::operator delete(freed);
  core::set_heap_wiping(true);
  EXPECT_GE(testing::find_in_memory(marker(), nullptr, kRun).size(), 1u) << "a freed, unwiped copy must be seen";
  ::operator delete(guard);
}

}  // namespace
}  // namespace lark::shell
