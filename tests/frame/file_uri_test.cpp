// File URIs of "open these files" requests → local paths.
#include <gtest/gtest.h>

#include "frame/file_uri.h"

using namespace lark::frame;

TEST(FileUri, LocalFileUrisBecomePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///tmp/a.txt", "/tmp/a.txt"},
      {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
      {"file://LOCALHOST/tmp/a.txt", "/tmp/a.txt"},
      {"FILE:///tmp/a.txt", "/tmp/a.txt"},
      {"file:/tmp/a.txt", "/tmp/a.txt"},
      {"file://localhost", "/"},
      {"file:///", "/"},
      {"file:///home/vet/My%20Records/DD-214.pdf", "/home/vet/My Records/DD-214.pdf"},
      {"file:///tmp/%C3%BC%20%E2%80%93%20x.larkspindle", "/tmp/\u00fc \u2013 x.larkspindle"},
      {"file:///tmp/%c3%bc", "/tmp/\u00fc"},
      {"file:///tmp/100%", "/tmp/100%"},
      {"file:///tmp/%zz%4", "/tmp/%zz%4"},
      {"file:///tmp/a?q=%2F..%2F", "/tmp/a"},  // an encoded "/" after the path is not part of it
      {"file:///tmp/a?x=1#frag", "/tmp/a"},
      {"file:///tmp/a%3Fx%23y", "/tmp/a?x#y"},
      {"file:///tmp/./a/../b", "/tmp/b"},
      {"file:///tmp/%2e%2E/b", "/b"},
      {"file:///../../x", "/x"},
      {"file:///dir/", "/dir/"},
      {"file:///dir/..", "/"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(file_uri_to_path(uri), std::optional<std::string>(path)) << uri;
}

// A name that is not UTF-8 keeps its bytes: the path is exact, and the page
// gets it as a file URI that the commands read back as those bytes.
TEST(FileUri, BytesThatAreNotUtf8AreKept) {
  EXPECT_EQ(file_uri_to_path("file:///tmp/caf%E9.pdf"), "/tmp/caf\xE9.pdf");  // Latin-1 é
  EXPECT_EQ(file_uri_to_path("file:///tmp/%E2%82.pdf"), "/tmp/\xE2\x82.pdf");  // cut short
  EXPECT_EQ(paths_from_uris({"file:///tmp/caf%e9.pdf", "file:///tmp/%C3%BC%20x.pdf"}),
            (std::vector<std::string>{"file:///tmp/caf%E9.pdf", "/tmp/\u00fc x.pdf"}));
}

TEST(FileUri, OtherUrisAreDropped) {
  for (const char* uri : {"https://example.com/a.pdf", "http://localhost/a", "mailto:a@b.c", "trash:///a.pdf",
                          "recent:///x", "sftp://host/a", "file://server/share/a.pdf", "file://localhost:8080/a",
                          "file://user@localhost/a", "file://127.0.0.1/a", "file:relative/a", "file:", "file",
                          "/tmp/a.pdf", "", ":///a", "1file:///a", "file:///tmp/a%00b", "file:///tmp/%00",
                          // An encoded "/" would slip past the dot-segment resolution.
                          "file:///tmp/a%2Fb", "file:///home/vet/docs/%2F..%2F..%2Fetc%2Fpasswd",
                          "file:///home/vet/..%2f..%2fx", "file:///tmp/%2F"}) {
    EXPECT_EQ(file_uri_to_path(uri), std::nullopt) << uri;
  }
}

TEST(FileUri, ListsKeepOrderAndDuplicates) {
  const std::vector<std::string> uris = {"file:///b", "https://x/", "file:///a", "file:///b"};
  EXPECT_EQ(paths_from_uris(uris), (std::vector<std::string>{"/b", "/a", "/b"}));
  EXPECT_TRUE(paths_from_uris({"https://x/"}).empty());
}
