// JSON types and the strict reader used for everything that comes from outside.
//
// Replies and stored files use ordered_json so keys keep the order the wire and
// file formats fix. Incoming text is parsed by parse_body/parse_strict, which
// refuse a key given twice (nlohmann would silently keep the last one) and, for
// command bodies, collect top-level arrays of bytes straight into byte vectors
// so a multi-megabyte image never becomes a DOM of millions of nodes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace lark::core {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Compact text (no spaces, no line breaks); invalid UTF-8 in strings is replaced
// by U+FFFD rather than throwing; "/" is not escaped.
std::string dump_compact(const Json& j);
// Two-space indented text, for files people may read.
std::string dump_pretty(const Json& j, int indent = 2);

// Writes compact JSON text straight from values, byte for byte as
// dump_compact writes the same value built as a Json: for long lists (every
// document, every journal entry), whose tree of Json nodes costs several times
// what their text does. Values after a key or inside an array are separated
// as they come; the caller opens and closes what it opened.
class JsonWriter {
 public:
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  // An object key: plain ASCII letters, as every key of a reply is.
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void number(double v);
  void boolean(bool v);
  void null();
  template <class T>
  void optional(const std::optional<T>& v) {
    if (!v) return null();
    if constexpr (std::is_same_v<T, std::string>) string(*v);
    else if constexpr (std::is_same_v<T, double>) number(*v);
    else integer(*v);
  }
  void strings(const std::vector<std::string>& list);
  // The text written so far; the writer is empty afterwards.
  std::string take() { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void separate();
  std::string out_;
  bool after_key_ = false;
  bool first_ = true;
};

// A parsed command body.
struct ParsedBody {
  Json root;                                         // the value; usually an object
  std::map<std::string, std::string> key_errors;     // top-level key -> cause (a duplicate inside it)
  std::map<std::string, Bytes> byte_arrays;          // top-level arrays of integers 0..255
  std::optional<std::string> parse_error;            // malformed text
};

ParsedBody parse_body(std::string_view text);

// Parses a whole document, throwing std::runtime_error with the reader's text on
// malformed input or on a key given twice ("duplicate field `k`").
Json parse_strict(std::string_view text);

}  // namespace lark::core
