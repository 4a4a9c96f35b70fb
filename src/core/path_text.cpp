// Paths as text: valid UTF-8 as itself, anything else as an escaped file URI.
#include "core/path_text.h"

#include "core/args.h"
#include "core/error.h"
#include "core/hex.h"

namespace lark::core {

namespace {

constexpr std::string_view kFileUriPrefix = "file://";

// The characters a path keeps as they are in its URI (unreserved, the
// sub-delimiters, ":", "@" and "/"); every other byte is escaped.
bool keeps_in_uri(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::string path_to_text(std::string_view path) {
  if (is_valid_utf8(path) && !path.starts_with("file:")) return std::string(path);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kFileUriPrefix);
  // Choosers and the desktop give absolute paths; a relative one's URI has no
  // "/" after the prefix, so path_from_text refuses it rather than guess.
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps_in_uri(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string path_from_text(std::string_view text) {
  if (!text.starts_with(kFileUriPrefix)) return std::string(text);
  const std::string_view rest = text.substr(kFileUriPrefix.size());
  if (!rest.starts_with('/'))
    throw ArgCause("invalid value: string " + dump_compact(Json(std::string(text))) +
                   ", expected a path or a local file URI");
  const std::string out = percent_decode(rest);
  if (out.find('\0') != std::string::npos)
    throw ArgCause("invalid value: string " + dump_compact(Json(std::string(text))) +
                   ", expected a path without a NUL byte");
  return out;
}

void check_storable_folder(std::string_view text) {
  if (text.starts_with(kFileUriPrefix))
    throw app_error(ErrorKind::Validation,
                    "That folder's name can't be read as text, so it can't be kept as a setting. Rename the "
                    "folder (in the file manager) and choose it again.");
}

}  // namespace lark::core
