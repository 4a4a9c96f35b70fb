// The HTTP/1.1 subset of the loopback command server: bounded parsing, static
// paths that cannot leave the page folder, and responses.
#include "http.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lark::loopback {

namespace {

// ASCII lower-casing. Each byte goes through unsigned char before std::tolower, so bytes above
// 0x7f are not passed as negative values. Used for header names and file extensions.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips only spaces and tabs. CR and LF never reach here because fields are already split on
// CRLF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A header name holding anything outside this set, such as a space before the colon, makes the
// request Bad.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Returns -1 for a non-hex digit, and percent_decode treats any negative result as a broken
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A status missing from this table still goes out, with the phrase "Unknown".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace

std::string RequestHead::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string() : it->second;
}

ParseResult parse_request_head(std::string_view buffer) {
  ParseResult r;
  // Without a blank line the head is unfinished. Once the buffer already exceeds kMaxHeadBytes,
  // waiting longer cannot help. For example, 16385 bytes with no CRLFCRLF gives TooLarge instead
  // of Incomplete.
  const std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    r.status = buffer.size() > kMaxHeadBytes ? ParseStatus::TooLarge : ParseStatus::Incomplete;
    return r;
  }
  // The limit covers the head plus its blank line. If end is 16381, then 16385 > 16384, so the
  // head is refused even though it is complete.
  if (end + 4 > kMaxHeadBytes) {
    r.status = ParseStatus::TooLarge;
    return r;
  }
  // The body, if any, is buffer[head_bytes, head_bytes + content_length).
  r.head_bytes = end + 4;
  std::string_view head = buffer.substr(0, end);

  // Request line: METHOD SP target SP HTTP/1.x
  const std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  // There must be exactly two spaces. "GET / HTTP/1.1" gives sp1=3 and sp2=5, and any third space
  // makes it Bad.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    r.status = ParseStatus::Bad;
    return r;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  // The method must be all upper-case letters. The target must start with '/', so "*" and absolute
  // URLs are refused.
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return std::isupper(c); }) ||
      target.empty() || target.front() != '/' || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    r.status = ParseStatus::Bad;
    return r;
  }
  // Controls, space, DEL and non-ASCII bytes are refused. Such bytes can arrive only
  // percent-encoded.
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7f) {
      r.status = ParseStatus::Bad;
      return r;
    }
  }
  r.head.method = std::string(method);
  r.head.target = std::string(target);
  // Cut at the first '?' or '#' but not decoded, so "/a%20b?x=1" gives "/a%20b".
  r.head.path = std::string(target.substr(0, target.find_first_of("?#")));

  // Header fields.
  bool have_length = false;
  // When the head has no CRLF there are no fields, pos starts at head.size() and the loop is
  // skipped.
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view field = head.substr(pos, next - pos);
    pos = next + 2;
    if (field.empty()) continue;
    if (field.front() == ' ' || field.front() == '\t') {  // obsolete line folding
      r.status = ParseStatus::Bad;
      return r;
    }
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      r.status = ParseStatus::Bad;
      return r;
    }
    std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) {
      r.status = ParseStatus::Bad;
      return r;
    }
    std::string key = lower(name);
    std::string_view value = trim(field.substr(colon + 1));
    // Any Transfer-Encoding is refused, so the body length can come only from Content-Length.
    if (key == "transfer-encoding") {
      r.status = ParseStatus::Unsupported;
      return r;
    }
    if (key == "content-length") {
      std::size_t n = 0;
      // from_chars into size_t takes digits only. "12abc" stops at 'a' and is Bad, while a value
      // past size_t's range is TooLarge.
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
        r.status = ec == std::errc::result_out_of_range ? ParseStatus::TooLarge : ParseStatus::Bad;
        return r;
      }
      // A repeated Content-Length is accepted only when it is identical. Conflicting values would
      // leave the body length ambiguous.
      if (have_length && n != r.head.content_length) {
        r.status = ParseStatus::Bad;
        return r;
      }
      have_length = true;
      r.head.content_length = n;
      if (n > kMaxBodyBytes) {
        r.status = ParseStatus::TooLarge;
        return r;
      }
    }
    r.head.headers.emplace(std::move(key), std::string(value));
  }
  r.status = ParseStatus::Done;
  return r;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two characters must follow '%'. For "%4", i=0 and 2 >= 2, so it fails, while "%41" passes.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" decodes to '/'. Because static_relative_path checks segments after decoding, an
      // encoded "..%2F" is still caught.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Both a literal NUL and a decoded %00 are refused.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> static_relative_path(std::string_view path) {
  auto decoded = percent_decode(path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  // Only an exact "/" maps to the index page. "/index.html" takes the normal path.
  if (*decoded == "/") return std::string("index.html");
  if (decoded->find('\\') != std::string::npos) return std::nullopt;
  std::string_view rest(*decoded);
  rest.remove_prefix(1);
  std::size_t start = 0;
  // The loop bound is <=, so a trailing slash produces an empty last segment and is refused. For
  // example, "/css/" yields "css" and "", giving nullopt, and "/a/../b" fails on "..".
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view seg = rest.substr(start, slash - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    start = slash + 1;
  }
  return std::string(rest);
}

std::string content_type_for(std::string_view name) {
  // Only the text after the last dot counts, lower-cased: "APP.JS" maps to js, and "a.tar.gz" maps
  // to gz, which falls back to octet-stream like a name with no dot.
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : lower(name.substr(dot + 1));
  // The function-local static is built once, and its initialisation is thread-safe in C++11 and
  // later. std::less<> allows transparent lookup.
  static const std::map<std::string, std::string, std::less<>> types = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string build_response_head(int status, std::string_view content_type, std::size_t content_length,
                                const std::map<std::string, std::string>& extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(content_length) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  // Extra headers follow the fixed ones in the map's name order.
  for (const auto& [k, v] : extra_headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  return out;
}

std::string build_response(int status, std::string_view content_type, std::string_view body,
                           const std::map<std::string, std::string>& extra_headers) {
  // Content-Length is taken from body.size(), so head and body always agree.
  std::string out = build_response_head(status, content_type, body.size(), extra_headers);
  out.append(body);
  return out;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // The && skips CRYPTO_memcmp on a length mismatch. For equal lengths it reads every byte instead
  // of stopping at the first difference.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lark::loopback
