// Trimming and strict column reading for the claim record stores.
#include "claims/record_rows.h"

#include <sqlite3.h>

namespace lark::claims::rec {

namespace {

// The code points of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence text[pos, pos+len); U+FFFD otherwise.
char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char lead = b(0);
  // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
  // 11110xxx is 4. A continuation byte, or a byte 0xF8 and above, gives 0 and so U+FFFD, as does a
  // length that differs from the caller's.
  std::size_t want = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (want == 0 || want != len) return 0xFFFD;
  if (len == 1) return lead;
  // 0x7F >> len keeps the lead's payload bits (0x1F, 0x0F, 0x07). For example, C2 A0 gives (0x02
  // << 6) | 0x20 = U+00A0.
  char32_t c = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b(i) & 0x3F);
  }
  return c;
}

// Length of the sequence that starts at `pos` (1 for a stray byte).
std::size_t forward_len(std::string_view text, std::size_t pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  // A stray lead byte, or a sequence cut off by the end of text, counts as one byte. Decoding that
  // byte gives U+FFFD, which is not white space, so trimming stops there.
  std::size_t want = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (pos + want > text.size()) return 1;
  return want;
}

// Maps SQLite type codes 1–5 to names for the message; any other code prints "?".
[[noreturn]] void bad_column(const vault::Stmt& st, int col, std::string_view name) {
  static constexpr const char* kTypes[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  int t = sqlite3_column_type(st.raw(), col);
  const char* type = (t >= 1 && t <= 5) ? kTypes[t] : kTypes[0];
  throw core::database_error("Invalid column type " + std::string(type) + " at index: " + std::to_string(col) +
                             ", name: " + std::string(name));
}

int type_of(const vault::Stmt& st, int col) { return sqlite3_column_type(st.raw(), col); }

}  // namespace

// The returned view points into `text`, so the caller must keep it alive. Text made only of white
// space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = forward_len(text, start);
    if (!is_white_space(decode(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t len = end - begin;
    // forward_len confirms that the lead found really spans to `end`. If it does not, the last
    // byte is taken alone and ends the trim.
    if (forward_len(text, begin) != len) {
      begin = end - 1;  // a stray byte: not white space
      len = 1;
    }
    if (!is_white_space(decode(text, begin, len))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

core::AppError invalid(std::string text) { return core::app_error(core::ErrorKind::Validation, std::move(text)); }

// Reads only INTEGER storage; text or real values are not converted and throw instead.
std::int64_t col_i64(const vault::Stmt& st, int col, std::string_view name) {
  if (type_of(st, col) != SQLITE_INTEGER) bad_column(st, col, name);
  return st.i64(col);
}

std::optional<std::int64_t> col_opt_i64(const vault::Stmt& st, int col, std::string_view name) {
  if (type_of(st, col) == SQLITE_NULL) return std::nullopt;
  return col_i64(st, col, name);
}

std::string col_text(const vault::Stmt& st, int col, std::string_view name) {
  if (type_of(st, col) != SQLITE_TEXT) bad_column(st, col, name);
  return st.text(col);
}

std::optional<std::string> col_opt_text(const vault::Stmt& st, int col, std::string_view name) {
  if (type_of(st, col) == SQLITE_NULL) return std::nullopt;
  return col_text(st, col, name);
}

// INTEGER storage is accepted as well and read as a double.
std::optional<double> col_opt_f64(const vault::Stmt& st, int col, std::string_view name) {
  int t = type_of(st, col);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) bad_column(st, col, name);
  return st.f64(col);
}

// None becomes JSON null.
core::Json opt_json(const std::optional<std::string>& v) { return v ? core::Json(*v) : core::Json(nullptr); }
core::Json opt_json(const std::optional<std::int64_t>& v) { return v ? core::Json(*v) : core::Json(nullptr); }
core::Json opt_json(const std::optional<double>& v) { return v ? core::Json(*v) : core::Json(nullptr); }

}  // namespace lark::claims::rec
