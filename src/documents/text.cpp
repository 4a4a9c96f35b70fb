// Unicode text helpers over GLib's character tables.
#include "documents/text.h"

#include <glib.h>

#include <cstring>

#include "core/wiping_heap.h"

namespace lark::documents {

namespace {

// Decodes one character at `pos`; an invalid byte decodes as itself with a
// width of one and is never white space.
struct Decoded {
  char32_t c;
  std::size_t width;
  bool valid;
};

Decoded decode_at(std::string_view s, std::size_t pos) {
  const char* p = s.data() + pos;
  auto max = static_cast<gssize>(s.size() - pos);
  gunichar c = g_utf8_get_char_validated(p, max);
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    return {static_cast<unsigned char>(*p), 1, false};
  }
  const char* next = g_utf8_next_char(p);
  return {c, static_cast<std::size_t>(next - p), true};
}

}  // namespace

bool is_unicode_space(char32_t c) {
  // GLib's test covers Zs, Zl, Zp and tab, line feed, form feed, carriage
  // return; White_Space also holds the vertical tab and NEXT LINE.
  return c == 0x0B || c == 0x85 || g_unichar_isspace(static_cast<gunichar>(c));
}

std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Decoded d = decode_at(s, begin);
    if (!d.valid || !is_unicode_space(d.c)) break;
    begin += d.width;
  }
  // Walk forward to find the end of the last non-space character.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    Decoded d = decode_at(s, pos);
    pos += d.width;
    if (!d.valid || !is_unicode_space(d.c)) end = pos;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string to_lower_unicode(std::string_view s) {
  // Runs of valid characters other than NUL go through GLib's mappings (which
  // stop at a NUL); NUL and stray bytes are copied as they are.
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0, pos = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) {
      gchar* lowered = g_utf8_strdown(s.data() + run, static_cast<gssize>(end - run));
      const std::size_t n = std::strlen(lowered);
      out.append(lowered, n);
      core::wipe_bytes(lowered, n);  // search text: GLib's free does not wipe
      g_free(lowered);
    }
  };
  while (pos < s.size()) {
    Decoded d = decode_at(s, pos);
    if (!d.valid || d.c == 0) {
      flush(pos);
      out += s[pos];
      run = pos + 1;
    }
    pos += d.width;
  }
  flush(s.size());
  return out;
}

std::vector<std::string> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0, pos = 0;
  while (pos < s.size()) {
    Decoded d = decode_at(s, pos);
    if (d.valid && is_unicode_space(d.c)) {
      if (pos > start) out.emplace_back(s.substr(start, pos - start));
      start = pos + d.width;
    }
    pos += d.width;
  }
  if (s.size() > start) out.emplace_back(s.substr(start));
  return out;
}

}  // namespace lark::documents
