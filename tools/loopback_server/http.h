// The small HTTP/1.1 subset the loopback command server speaks.
//
// Requests are parsed from one buffer: a request line, header fields and a body
// of exactly Content-Length bytes. Everything is bounded: the head may not exceed
// kMaxHeadBytes, the body kMaxBodyBytes; chunked bodies, obsolete line folding
// and malformed lengths are refused rather than guessed at. Responses always
// close the connection. Pure functions, no I/O: safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lark::loopback {

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

// One parsed request head. Header names are lower-cased; a repeated name keeps
// its first value (Content-Length repeated with different values is refused).
struct RequestHead {
  std::string method;
  std::string target;  // as sent, e.g. "/__invoke/app_status?x"
  std::string path;    // the target without query, still percent-encoded
  std::map<std::string, std::string> headers;
  std::size_t content_length = 0;

  // The header's value, or empty when absent.
  std::string header(std::string_view lower_name) const;
};

enum class ParseStatus {
  Incomplete,  // need more bytes
  Done,        // head parsed; `head_bytes` is its length including the blank line
  Bad,         // malformed: answer 400
  TooLarge,    // head or declared body over the limits: answer 413/431
  Unsupported, // Transfer-Encoding or another feature we don't speak: answer 501
};

struct ParseResult {
  ParseStatus status = ParseStatus::Incomplete;
  RequestHead head;
  std::size_t head_bytes = 0;
};

// Parses the request head at the start of `buffer`.
ParseResult parse_request_head(std::string_view buffer);

// Percent-decodes `text`; nullopt for a broken escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The file below the page folder that a request path names, as a relative path
// ("index.html" for "/"), or nullopt when the path could escape the folder or is
// not plain (empty or dot segments, backslashes, NUL, broken escapes).
std::optional<std::string> static_relative_path(std::string_view path);

// The Content-Type for a file name, by extension.
std::string content_type_for(std::string_view name);

// A complete response with the given status, headers and body; it always carries
// Content-Length, Cache-Control: no-store and Connection: close.
std::string build_response(int status, std::string_view content_type, std::string_view body,
                           const std::map<std::string, std::string>& extra_headers = {});

// The head alone of such a response, for a body sent on its own afterwards
// (a large one that should not be copied behind the head).
std::string build_response_head(int status, std::string_view content_type, std::size_t content_length,
                                const std::map<std::string, std::string>& extra_headers = {});

// Constant-time comparison of two secrets (length leaks, content doesn't).
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace lark::loopback
