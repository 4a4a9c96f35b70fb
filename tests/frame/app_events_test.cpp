// The menu handler and the queue of files to open.
#include <gtest/gtest.h>

#include "frame/app_events.h"
#include "platform/fake/fake_events.h"

using namespace lark::frame;

namespace {

using RecordingSink = lark::platform::RecordingEventSink;
using Events = RecordingSink::Events;

}  // namespace

// Each case sends one menu id to handle_menu_event with a fresh recording sink and two quit
// callbacks that log their own names, so both the emitted events and the order of the quit steps
// are checked for each id. Matching is case-sensitive, so "Lock" does nothing. Unknown or empty
// ids emit nothing and quit nothing.
TEST(Menu, ItemsByIdSendTheirEventOrQuit) {
  struct Case {
    const char* id;
    Events events;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"lock", {{"menu://lock", "null"}}, {}},
      {"settings", {{"menu://settings", "null"}}, {}},
      {"quit", {}, {"quit_from_menu", "exit_app"}},
      {"about", {}, {}},
      {"Lock", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    std::vector<std::string> steps;
    // The callbacks only record a name, so the expected steps for "quit" also prove the order:
    // "quit_from_menu" must run before "exit_app".
    MenuPorts ports{&sink, [&] { steps.push_back("quit_from_menu"); }, [&] { steps.push_back("exit_app"); }};
    handle_menu_event(c.id, ports);
    EXPECT_EQ(sink.events(), c.events) << c.id;
    EXPECT_EQ(steps, c.steps) << c.id;
  }
  // Without an event port the items do nothing and nothing breaks.
  handle_menu_event("lock", MenuPorts{});
}

TEST(OpenFiles, LocalFilesAreQueuedInOrderWithOneEvent) {
  lark::shell::OpenQueue queue;
  RecordingSink sink;
  handle_open_uris({"file:///a/one.pdf", "file:///a/two%20words.pdf", "file:///a/three.larkspindle",
                    "file:///a/caf%e9.pdf"},
                   queue, &sink);
  EXPECT_EQ(sink.events(), (Events{{"open://files", "null"}}));
  // A name that is not UTF-8 is queued as a file URI that keeps its bytes.
  EXPECT_EQ(queue.take(), (std::vector<std::string>{"/a/one.pdf", "/a/two words.pdf", "/a/three.larkspindle",
                                                    "file:///a/caf%E9.pdf"}));
}

TEST(OpenFiles, WebUrlsQueueNothingAndSendNoEvent) {
  lark::shell::OpenQueue queue;
  RecordingSink sink;
  // A file URI with a host such as "server" is not local, so a batch with no local file returns an
  // empty list, emits no event and leaves the queue empty.
  EXPECT_TRUE(handle_open_uris({"https://www.va.gov/", "file://server/x.pdf"}, queue, &sink).empty());
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(queue.take().empty());
}

// Duplicates are not merged: two calls give two events and two copies of the same path. take()
// drains the queue, so the second take is empty.
TEST(OpenFiles, RepeatedOpensAreQueuedTwiceUntilTaken) {
  lark::shell::OpenQueue queue;
  RecordingSink sink;
  handle_open_uris({"file:///a.pdf"}, queue, &sink);
  handle_open_uris({"https://x/", "file:///a.pdf"}, queue, &sink);
  EXPECT_EQ(sink.events().size(), 2u);
  EXPECT_EQ(queue.take(), (std::vector<std::string>{"/a.pdf", "/a.pdf"}));
  EXPECT_TRUE(queue.take().empty());
}

// Enter reports an empty paths list and leave reports null. Drop reports the local paths in order,
// leaves out the web URL and keeps a non-UTF-8 name as a file URI.
TEST(FileDrop, HoverAndDropTellThePageTheLocalPaths) {
  RecordingSink sink;
  handle_file_drag_enter(&sink);
  handle_file_drag_leave(&sink);
  auto dropped = handle_file_drop({"file:///scans/rating%20decision.pdf", "https://example.com/x.pdf",
                                   "file:///scans/dd214.png", "file:///scans/%E9t%E9.pdf"},
                                  &sink);
  EXPECT_EQ(dropped, (std::vector<std::string>{"/scans/rating decision.pdf", "/scans/dd214.png",
                                               "file:///scans/%E9t%E9.pdf"}));
  EXPECT_EQ(sink.events(),
            (Events{{"drag://enter", R"({"paths":[]})"},
                    {"drag://leave", "null"},
                    {"drag://drop",
                     R"({"paths":["/scans/rating decision.pdf","/scans/dd214.png","file:///scans/%E9t%E9.pdf"]})"}}));
  // A drop of nothing local still ends the hover on the page.
  RecordingSink other;
  // A drop with nothing local still emits a drop event, with an empty list.
  EXPECT_TRUE(handle_file_drop({"https://example.com/"}, &other).empty());
  EXPECT_EQ(other.events(), (Events{{"drag://drop", R"({"paths":[]})"}}));
  // A null sink is accepted, and the drop must simply complete.
  handle_file_drop({"file:///a"}, nullptr);
}
