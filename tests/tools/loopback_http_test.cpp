// The loopback server's HTTP subset: bounded parsing, paths that cannot leave the
// page folder, responses, and reading a request within its deadline.
#include <gtest/gtest.h>

#include <string>

#include "loopback_server/http.h"

namespace lark::loopback {
namespace {

// The head ends at the blank line, so head_bytes is the request size minus the two body bytes
// "{}". The path keeps its percent escapes but loses the "?x=1" query. The header lookup ignores
// case: the request sends X-Lark-Key and the test asks for x-lark-key.
TEST(LoopbackHttp, ParsesAHeadWithBodyLength) {
  const std::string req =
      "POST /__invoke/plugin%3Aapp%7Cname?x=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nX-Lark-Key: abc\r\n"
      "Content-Length: 2\r\n\r\n{}";
  auto r = parse_request_head(req);
  ASSERT_EQ(r.status, ParseStatus::Done);
  EXPECT_EQ(r.head.method, "POST");
  EXPECT_EQ(r.head.path, "/__invoke/plugin%3Aapp%7Cname");
  EXPECT_EQ(r.head.header("x-lark-key"), "abc");
  EXPECT_EQ(r.head.content_length, 2u);
  EXPECT_EQ(r.head_bytes, req.size() - 2);
}

// Each case pairs a request head with the status the parser must give, and its label is printed
// with a failing check. An overflowing Content-Length counts as TooLarge, not Bad. A head of
// kMaxHeadBytes with no blank line is TooLarge rather than Incomplete, so the head limit applies
// before the end of the head is found.
TEST(LoopbackHttp, RefusesWhatItDoesNotSpeak) {
  struct Case {
    const char* label;
    std::string request;
    ParseStatus want;
  };
  const Case cases[] = {
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", ParseStatus::Incomplete},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", ParseStatus::Unsupported},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", ParseStatus::Bad},
      {"length with junk", "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", ParseStatus::Bad},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", ParseStatus::Bad},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", ParseStatus::TooLarge},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n",
       ParseStatus::TooLarge},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", ParseStatus::Bad},
      {"no colon", "GET / HTTP/1.1\r\nAbc\r\n\r\n", ParseStatus::Bad},
      {"relative target", "GET index.html HTTP/1.1\r\n\r\n", ParseStatus::Bad},
      {"other protocol", "GET / HTTP/2.0\r\n\r\n", ParseStatus::Bad},
      {"space in target", "GET /a b HTTP/1.1\r\n\r\n", ParseStatus::Bad},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", ParseStatus::Bad},
      {"endless head", "GET / HTTP/1.1\r\nA: " + std::string(kMaxHeadBytes, 'x'), ParseStatus::TooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_request_head(c.request).status, c.want) << c.label;
}

// A path maps to a folder-relative name, or to nullopt when refused, and "/" maps to index.html.
// "%2e%2e" is refused like "..", so decoding happens before the segment checks. Empty or "."
// segments, a trailing slash, a decoded backslash or NUL, malformed escapes and the empty path are
// refused as well.
TEST(LoopbackHttp, StaticPathsStayInsideThePageFolder) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-abc.js", "assets/index-abc.js"},
      {"/assets/a%20b.css", "assets/a b.css"},
      {"/../etc/passwd", std::nullopt},
      {"/assets/%2e%2e/%2e%2e/etc/passwd", std::nullopt},
      {"/assets/./x.js", std::nullopt},
      {"/assets//x.js", std::nullopt},
      {"/assets/", std::nullopt},
      {"/a%5cb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(static_relative_path(c.path), c.want) << c.path;
}

// A '%' without two following characters makes the whole decode fail instead of passing through.
TEST(LoopbackHttp, PercentDecoding) {
  EXPECT_EQ(percent_decode("plugin%3Aapp%7Cname"), "plugin:app|name");
  EXPECT_EQ(percent_decode("app_status"), "app_status");
  EXPECT_EQ(percent_decode("%"), std::nullopt);
  EXPECT_EQ(percent_decode("ab%4"), std::nullopt);
}

// For the body "null", Content-Length must be 4, and the last 8 bytes must be the blank line
// followed by the body.
TEST(LoopbackHttp, ResponsesCarryLengthAndClose) {
  const std::string r = build_response(200, "application/json", "null", {{"X-Lark-Outcome", "ok"}});
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(r.find("Content-Length: 4\r\n"), std::string::npos);
  EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(r.find("X-Lark-Outcome: ok\r\n"), std::string::npos);
  EXPECT_EQ(r.substr(r.size() - 8), "\r\n\r\nnull");
  // The head sent ahead of a body that goes out on its own is the same head.
  EXPECT_EQ(build_response_head(200, "application/json", 4, {{"X-Lark-Outcome", "ok"}}) + "null", r);
}

// Only equal length and equal content compare true; a shorter or empty side is false.
TEST(LoopbackHttp, SecretsCompare) {
  EXPECT_TRUE(secrets_equal("abc", "abc"));
  EXPECT_FALSE(secrets_equal("abc", "abd"));
  EXPECT_FALSE(secrets_equal("abc", "ab"));
  EXPECT_FALSE(secrets_equal("", "a"));
}

}  // namespace
}  // namespace lark::loopback
