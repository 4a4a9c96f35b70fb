// File URI → local path conversion for files the desktop asks us to open.
#include "frame/file_uri.h"

#include "core/path_text.h"
#include "frame/text_util.h"

namespace lark::frame {

namespace {

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_dot(std::string_view seg) { return seg == "." || ascii_lower(seg) == "%2e"; }

bool is_dot_dot(std::string_view seg) {
  const std::string s = ascii_lower(seg);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." segments of an absolute, still percent-encoded path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;  // after the leading "/"
  bool trailing_slash = false;
  while (true) {
    const std::size_t next = path.find('/', pos);
    const std::string_view seg = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    const bool last = next == std::string_view::npos;
    if (is_dot_dot(seg)) {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else if (is_dot(seg)) {
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    if (last) break;
    pos = next + 1;
  }
  std::string result;
  for (auto seg : out) {
    result.push_back('/');
    result.append(seg);
  }
  if (trailing_slash || result.empty()) result.push_back('/');
  return result;
}

}  // namespace

std::optional<std::string> file_uri_to_path(std::string_view uri) {
  // Scheme.
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(uri[i], i == 0)) return std::nullopt;
  if (ascii_lower(uri.substr(0, colon)) != "file") return std::nullopt;
  std::string_view rest = uri.substr(colon + 1);

  // Drop the fragment and the query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

  // Authority: only none or "localhost".
  if (rest.starts_with("//")) {
    const std::size_t end = rest.find('/', 2);
    const std::string_view host = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    if (!host.empty() && ascii_lower(host) != "localhost") return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // An encoded "/" would be decoded after the dot segments were resolved, so
  // "%2F..%2F" could climb out of the folder it names: refused, as GLib does.
  if (ascii_lower(rest).find("%2f") != std::string::npos) return std::nullopt;

  const std::string decoded = percent_decode(remove_dot_segments(rest));
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& u : uris)
    if (auto p = file_uri_to_path(u)) out.push_back(core::path_to_text(*p));
  return out;
}

}  // namespace lark::frame
