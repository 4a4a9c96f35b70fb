// Argument and record readers with hand-checked integer ranges.
#include "core/args.h"

#include <algorithm>
#include <limits>

#include "core/hex.h"
#include "core/path_text.h"

namespace lark::core {

// Builds the phrase that names an unexpected value in error text. For example, -1 gives "integer
// `-1`" and the string 7 gives `string "7"`, because `dump_compact` keeps the quotes. Arrays and
// objects are named only as "sequence" and "map", never printed.
std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + dump_compact(v) + "`";
    case Json::value_t::string: return "string " + dump_compact(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {
// Used when the value is the wrong kind of JSON. `value_mismatch` is used when the kind is right
// but the number is out of range.
[[noreturn]] void type_mismatch(const Json& v, std::string_view expected) {
  throw ArgCause("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected));
}
[[noreturn]] void value_mismatch(const Json& v, std::string_view expected) {
  throw ArgCause("invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected));
}
}  // namespace

std::string read_text(const Json& v) {
  if (!v.is_string()) type_mismatch(v, "a string");
  return v.get<std::string>();
}

// `is_number_integer` is true for both signed and unsigned storage, so the first test takes only
// signed values. Non-negative integers can arrive unsigned. So 2^63 lands in the second branch and
// fails with "invalid value", while 7.5 fails with "invalid type: floating point `7.5`".
std::int64_t read_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) value_mismatch(v, "i64");
    return static_cast<std::int64_t>(u);
  }
  type_mismatch(v, "i64");
}

std::uint32_t read_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) value_mismatch(v, "u32");
    return static_cast<std::uint32_t>(u);
  }
  if (v.is_number_integer()) value_mismatch(v, "u32");
  type_mismatch(v, "u32");
}

// Any JSON number is accepted; integers are converted to double.
double read_f64(const Json& v) {
  if (!v.is_number()) type_mismatch(v, "f64");
  return v.get<double>();
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) type_mismatch(v, "a boolean");
  return v.get<bool>();
}

// Elements are read in order. The first bad element throws the element reader's cause, which does
// not name its position, and no partial list is returned.
std::vector<std::string> read_text_list(const Json& v) {
  if (!v.is_array()) type_mismatch(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_text(e));
  return out;
}

std::vector<std::int64_t> read_i64_list(const Json& v) {
  if (!v.is_array()) type_mismatch(v, "a sequence");
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_i64(e));
  return out;
}

// An element counts as a byte only when stored unsigned and at most 255. So 256 and -1 fail as
// "invalid value: ..., expected u8", and a string or float fails as "invalid type".
Bytes read_bytes(const Json& v) {
  if (!v.is_array()) type_mismatch(v, "a sequence");
  Bytes out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_number_unsigned() && e.get<std::uint64_t>() <= 255) {
      out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
    } else if (e.is_number_integer()) {
      value_mismatch(e, "u8");
    } else {
      type_mismatch(e, "u8");
    }
  }
  return out;
}

// ---- Record ----

Record::Record(const Json& value, std::string_view record_name) : value_(value) {
  // `value_` is a reference, so the `Record` must not outlive the JSON it was built from. Anything
  // other than an object fails as "expected struct <name>".
  if (!value.is_object()) type_mismatch(value, "struct " + std::string(record_name));
}

// Returns a non-null pointer for a key holding JSON null. Only `present` treats null as missing.
const Json* Record::find(std::string_view key) const {
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

// A null value passes `require`, so a required field sent as null fails with "invalid type: null,
// expected ...", not "missing field".
const Json& Record::require(std::string_view key) const {
  const Json* v = find(key);
  if (!v) throw ArgCause("missing field `" + std::string(key) + "`");
  return *v;
}

const Json* Record::present(std::string_view key) const {
  const Json* v = find(key);
  return (v && !v->is_null()) ? v : nullptr;
}

std::string Record::text(std::string_view key) const { return read_text(require(key)); }
std::optional<std::string> Record::opt_text(std::string_view key) const {
  if (auto v = present(key)) return read_text(*v);
  return std::nullopt;
}
// The three patch states: absent key is `Absent`, JSON null is `Null`, and any other value must
// read as text and becomes `Set`.
Patch<std::string> Record::patch_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return {};
  if (v->is_null()) return Patch<std::string>::null();
  return Patch<std::string>::set(read_text(*v));
}
std::int64_t Record::i64(std::string_view key) const { return read_i64(require(key)); }
std::optional<std::int64_t> Record::opt_i64(std::string_view key) const {
  if (auto v = present(key)) return read_i64(*v);
  return std::nullopt;
}
Patch<std::int64_t> Record::patch_i64(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return {};
  if (v->is_null()) return Patch<std::int64_t>::null();
  return Patch<std::int64_t>::set(read_i64(*v));
}
std::uint32_t Record::u32(std::string_view key) const { return read_u32(require(key)); }
std::optional<std::uint32_t> Record::opt_u32(std::string_view key) const {
  if (auto v = present(key)) return read_u32(*v);
  return std::nullopt;
}
double Record::f64(std::string_view key) const { return read_f64(require(key)); }
std::optional<double> Record::opt_f64(std::string_view key) const {
  if (auto v = present(key)) return read_f64(*v);
  return std::nullopt;
}
bool Record::boolean(std::string_view key) const { return read_bool(require(key)); }
std::optional<bool> Record::opt_bool(std::string_view key) const {
  if (auto v = present(key)) return read_bool(*v);
  return std::nullopt;
}
Patch<bool> Record::patch_bool(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return {};
  if (v->is_null()) return Patch<bool>::null();
  return Patch<bool>::set(read_bool(*v));
}
std::vector<std::string> Record::text_list(std::string_view key) const { return read_text_list(require(key)); }
std::optional<std::vector<std::string>> Record::opt_text_list(std::string_view key) const {
  if (auto v = present(key)) return read_text_list(*v);
  return std::nullopt;
}
std::vector<std::int64_t> Record::i64_list(std::string_view key) const { return read_i64_list(require(key)); }
std::optional<std::vector<std::int64_t>> Record::opt_i64_list(std::string_view key) const {
  if (auto v = present(key)) return read_i64_list(*v);
  return std::nullopt;
}

// ---- Args ----

Args Args::from_json_text(std::string command, std::string_view text) {
  // Parse and duplicate-key errors recorded by `parse_body` do not fail here. `pre_check` reports
  // them on the first keyed read, so they carry that key and command.
  Args a;
  a.command_ = std::move(command);
  a.body_ = parse_body(text);
  return a;
}

Args Args::from_json(std::string command, Json value) {
  Args a;
  a.command_ = std::move(command);
  a.body_.root = std::move(value);
  return a;
}

// After this, every keyed read fails in `pre_check`. Only `bytes_or_body` returns the payload.
Args Args::from_bytes_payload(std::string command, Bytes payload) {
  Args a;
  a.command_ = std::move(command);
  a.bytes_payload_ = true;
  a.payload_ = std::move(payload);
  return a;
}

void Args::fail(std::string_view key, const std::string& cause) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + cause);
}

// Checks run in a fixed order: bytes payload first, then a whole-body parse error, then an error
// recorded for this particular key.
void Args::pre_check(std::string_view key) const {
  if (bytes_payload_) {
    throw ArgCause("command " + command_ + " expected a value for key " + std::string(key) +
                   " but the IPC call used a bytes payload");
  }
  if (body_.parse_error) throw ArgCause(*body_.parse_error);
  auto it = body_.key_errors.find(std::string(key));
  if (it != body_.key_errors.end()) throw ArgCause(it->second);
}

// For a key whose array the parser kept as raw bytes, a JSON array of unsigned numbers is built on
// first use. It is cached in the mutable `materialised_`. Later reads return the same pointer,
// which stays valid for the life of the `Args` because map nodes do not move.
const Json* Args::present(std::string_view key) const {
  // A body that is not an object behaves as if every key were absent.
  if (!body_.root.is_object()) return nullptr;
  auto it = body_.root.find(key);
  if (it == body_.root.end() || it->is_null()) return nullptr;
  auto b = body_.byte_arrays.find(std::string(key));
  if (b != body_.byte_arrays.end()) {
    auto m = materialised_.find(key);
    if (m == materialised_.end()) {
      Json arr = Json::array();
      for (auto byte : b->second) arr.push_back(static_cast<std::uint64_t>(byte));
      m = materialised_.emplace(std::string(key), std::move(arr)).first;
    }
    return &m->second;
  }
  return &*it;
}

// Unlike `present`, a key holding null is returned as that null, so the reader reports a type
// error. A non-null value still goes through `present` so byte arrays are materialised. An absent
// key, or a body that is not an object, gives "missing required key".
const Json& Args::require(std::string_view key) const {
  const Json* v = nullptr;
  if (body_.root.is_object()) {
    auto it = body_.root.find(key);
    if (it != body_.root.end()) v = it->is_null() ? &*it : present(key);
  }
  if (!v) throw ArgCause("command " + command_ + " missing required key " + std::string(key));
  return *v;
}

// Every keyed read goes through `guarded`: `pre_check`, then the reader. Any `ArgCause` becomes an
// `ArgError` naming the key and the command.
std::string Args::text(std::string_view key) const { return guarded(key, [&] { return read_text(require(key)); }); }
std::optional<std::string> Args::opt_text(std::string_view key) const {
  return guarded(key, [&]() -> std::optional<std::string> {
    if (auto v = present(key)) return read_text(*v);
    return std::nullopt;
  });
}
std::int64_t Args::i64(std::string_view key) const { return guarded(key, [&] { return read_i64(require(key)); }); }
std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
  return guarded(key, [&]() -> std::optional<std::int64_t> {
    if (auto v = present(key)) return read_i64(*v);
    return std::nullopt;
  });
}
std::uint32_t Args::u32(std::string_view key) const { return guarded(key, [&] { return read_u32(require(key)); }); }
double Args::f64(std::string_view key) const { return guarded(key, [&] { return read_f64(require(key)); }); }
std::optional<double> Args::opt_f64(std::string_view key) const {
  return guarded(key, [&]() -> std::optional<double> {
    if (auto v = present(key)) return read_f64(*v);
    return std::nullopt;
  });
}
bool Args::boolean(std::string_view key) const { return guarded(key, [&] { return read_bool(require(key)); }); }
std::optional<bool> Args::opt_bool(std::string_view key) const {
  return guarded(key, [&]() -> std::optional<bool> {
    if (auto v = present(key)) return read_bool(*v);
    return std::nullopt;
  });
}
std::vector<std::string> Args::text_list(std::string_view key) const {
  return guarded(key, [&] { return read_text_list(require(key)); });
}
std::string Args::path(std::string_view key) const {
  return guarded(key, [&] { return path_from_text(read_text(require(key))); });
}
std::vector<std::int64_t> Args::i64_list(std::string_view key) const {
  return guarded(key, [&] { return read_i64_list(require(key)); });
}
// A key kept as raw bytes is returned directly, skipping the JSON array. Otherwise the array is
// read element by element with `read_bytes`.
Bytes Args::bytes(std::string_view key) const {
  return guarded(key, [&]() -> Bytes {
    auto b = body_.byte_arrays.find(std::string(key));
    if (b != body_.byte_arrays.end() && body_.root.is_object()) return b->second;
    return read_bytes(require(key));
  });
}

// With a raw-bytes call the whole payload is returned whatever `key` is, and `pre_check` is never
// run.
Bytes Args::bytes_or_body(std::string_view key) const {
  if (bytes_payload_) return payload_;
  return bytes(key);
}

SecretText Args::secret_text(std::string_view key) const {
  // When the secret was taken out earlier, the body holds '*'s at this key, so `text` checks only
  // presence and type.
  std::string checked = text(key);  // presence and type; the taken-out value reads as '*'s
  cleanse_string(checked);
  if (secrets_) {
    auto it = secrets_->find(key);
    if (it != secrets_->end()) return std::move(it->second);
  }
  // Not taken out (a caller that passed no secrets): a copy is unavoidable.
  std::string value = text(key);
  SecretText out = SecretText::with_capacity(value.size());
  out.buffer().assign(value);
  cleanse_string(value);
  return out;
}

// ---- secrets in request text ----

namespace {

// Makes one forward pass over the top-level object, with `i_` as the cursor into `t_`. It returns
// quietly at the first token it cannot follow, keeping the secrets already taken.
class SecretScanner {
 public:
  SecretScanner(std::string& text, std::span<const std::string_view> keys) : t_(text), keys_(keys) {}

  SecretArgs run() {
    SecretArgs out;
    ws();
    if (!eat('{')) return out;
    ws();
    if (eat('}')) return out;
    for (;;) {
      ws();
      std::string key;
      // Keys are decoded before the comparison, so a key written with escapes still matches its
      // plain name.
      if (!peek('"') || !decode_plain(key)) return out;
      ws();
      if (!eat(':')) return out;
      ws();
      const bool secret = std::find(keys_.begin(), keys_.end(), std::string_view(key)) != keys_.end();
      // Only string values are taken. A secret key holding another kind of value is skipped, and
      // the ordinary reader refuses it by type.
      if (secret && peek('"')) {
        const std::size_t open = i_;
        std::size_t close = 0;
        if (!string_end(close)) return out;
        SecretText value = SecretText::with_capacity(close - open);
        if (!decode(open, close, value.buffer())) return out;
        // Only the characters between the quotes are overwritten, escapes included. For example
        // `"ab\"c"` becomes `"*****"`, which is still a valid JSON string of the same length.
        std::fill(t_.begin() + static_cast<std::ptrdiff_t>(open) + 1, t_.begin() + static_cast<std::ptrdiff_t>(close), '*');
        // When a key appears twice, the later string replaces the earlier one here. The ordinary
        // reader still sees both and reports the duplicate.
        out.insert_or_assign(key, std::move(value));
        i_ = close + 1;
      } else if (!skip_value()) {
        return out;
      }
      ws();
      if (eat(',')) continue;
      return out;  // '}' or malformed: either way the scan is over
    }
  }

 private:
  bool peek(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  // Skips exactly the four whitespace characters that JSON allows.
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // With i_ on an opening quote: the index of the closing quote.
  bool string_end(std::size_t& close) const {
    // A backslash skips the next character, so an escaped quote does not end the string. Escapes
    // are not validated here.
    for (std::size_t j = i_ + 1; j < t_.size(); ++j) {
      if (t_[j] == '\\') {
        ++j;
        continue;
      }
      if (t_[j] == '"') {
        close = j;
        return true;
      }
    }
    return false;
  }
  // Needs four hex digits that end before `close`. For example, `00e9` gives 0xE9.
  bool hex4(std::size_t at, std::size_t close, unsigned& v) const {
    if (at + 4 > close) return false;
    v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      int d = hex_digit_value(t_[k]);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  }
  // Encodes one code point as UTF-8. For example, 0xE9 becomes 0xC3 0xA9: 0xC0|(0xE9>>6) and
  // 0x80|(0xE9&0x3F).
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Decodes the string between the quotes at `open` and `close` into `out`
  // (whose capacity suffices: decoding never lengthens). False for anything
  // the JSON grammar refuses, which is then left to the ordinary reader.
  bool decode(std::size_t open, std::size_t close, std::string& out) const {
    for (std::size_t j = open + 1; j < close; ++j) {
      const char c = t_[j];
      // Raw control characters are refused, as JSON requires them to be escaped.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++j >= close) return false;
      switch (t_[j]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(j + 1, close, cp)) return false;
          // This leaves `j` on the last hex digit, so the loop's `++j` moves past the escape.
          j += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (j + 2 >= close || t_[j + 1] != '\\' || t_[j + 2] != 'u' || !hex4(j + 3, close, lo) || lo < 0xDC00 ||
                lo > 0xDFFF) {
              return false;
            }
            // This moves `j` to the last hex digit of the second escape: it passes the backslash,
            // the `u` and four digits.
            j += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          put_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return true;
  }
  bool decode_plain(std::string& out) {
    std::size_t close = 0;
    if (!string_end(close)) return false;
    out.reserve(close - i_);
    if (!decode(i_, close, out)) return false;
    i_ = close + 1;
    return true;
  }
  // Strings are skipped to their closing quote. Objects and arrays are skipped by a depth count
  // over both bracket kinds, jumping over strings so brackets inside them do not count. Other
  // values run to the next delimiter, and an empty run fails.
  bool skip_value() {
    if (peek('"')) {
      std::size_t close = 0;
      if (!string_end(close)) return false;
      i_ = close + 1;
      return true;
    }
    if (peek('{') || peek('[')) {
      int depth = 0;
      while (i_ < t_.size()) {
        const char c = t_[i_];
        if (c == '"') {
          std::size_t close = 0;
          if (!string_end(close)) return false;
          i_ = close + 1;
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++i_;
        if (depth == 0) return true;
      }
      return false;
    }
    const std::size_t start = i_;
    while (i_ < t_.size() && std::string_view(",}] \t\r\n").find(t_[i_]) == std::string_view::npos) ++i_;
    return i_ > start;
  }

  std::string& t_;
  std::span<const std::string_view> keys_;
  std::size_t i_ = 0;
};

}  // namespace

SecretArgs take_secret_strings(std::string& text, std::span<const std::string_view> keys) {
  return SecretScanner(text, keys).run();
}

// A null pointer means no value was read for the key. JSON null gives none, and anything else
// follows `read_i64`'s range and type rules.
std::optional<std::int64_t> take_optional_i64_value(const Json* pending) {
  if (!pending) throw ArgCause("value is missing");
  if (pending->is_null()) return std::nullopt;
  return read_i64(*pending);
}

}  // namespace lark::core
