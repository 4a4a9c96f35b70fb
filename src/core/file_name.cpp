// Safe file names from given names.
#include "core/file_name.h"

#include <cstdint>

namespace lark::core {

namespace {

// Decodes one UTF-8 character at `s[i]`: its code point and length, or
// length 0 for a byte that does not start a valid, shortest-form character.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t cp, min;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else return {0, 0};
  if (i + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

bool dropped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||                 // C0, DEL, C1
         cp == 0x061C || cp == 0x200E || cp == 0x200F ||             // direction marks
         cp == 0x2028 || cp == 0x2029 ||                             // line and paragraph separators
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);  // embeddings, overrides, isolates
}

}  // namespace

std::string without_display_controls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, len] = decode(name, i);
    if (len == 0) {
      out += name[i++];
      continue;
    }
    if (cp < 0x20 || !dropped(cp)) out.append(name.substr(i, len));
    i += len;
  }
  return out;
}

std::string safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, len] = decode(name, i);
    if (len == 0) {
      out += '_';
      ++i;
      continue;
    }
    if (!dropped(cp)) {
      if (cp == '/') out += '_';
      else out.append(name.substr(i, len));
    }
    i += len;
  }
  const auto first = out.find_first_not_of('.');
  return first == std::string::npos ? std::string() : out.substr(first);
}

}  // namespace lark::core
