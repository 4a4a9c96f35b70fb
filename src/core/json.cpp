// Strict SAX-based JSON reading (duplicate keys refused, byte arrays collected).
#include "core/json.h"

#include <deque>
#include <stdexcept>

namespace lark::core {

std::string dump_compact(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string dump_pretty(const Json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
}

void JsonWriter::open(char c) {
  separate();
  out_ += c;
  first_ = true;
}

void JsonWriter::close(char c) {
  out_ += c;
  first_ = false;
}

void JsonWriter::key(std::string_view k) {
  separate();
  out_ += '"';
  out_ += k;
  out_ += "\":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
  separate();
  // Text of ASCII only is escaped here as the library escapes it; any other
  // byte (UTF-8, or a sequence that is not) goes through the library itself,
  // which also replaces what is not UTF-8 exactly as dump_compact does.
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out_ += dump_compact(Json(std::string(s)));
      return;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t plain = 0;  // start of the run of bytes written as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
  }
  out_.append(s.data() + plain, s.size() - plain);
  out_ += '"';
}

void JsonWriter::integer(std::int64_t v) {
  separate();
  out_ += std::to_string(v);
}

void JsonWriter::number(double v) {
  separate();
  out_ += dump_compact(Json(v));
}

void JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::strings(const std::vector<std::string>& list) {
  begin_array();
  for (const auto& s : list) string(s);
  end_array();
}

namespace {

// Builds an ordered_json DOM. Records the first duplicate key per top-level key
// (or for the whole document), and when `collect_bytes` is set, gathers arrays
// directly under the top-level object into byte vectors while every element is
// an integer 0..255; the first other element turns the gathered bytes back into
// an ordinary array.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(ParsedBody& out, bool collect_bytes) : out_(out), collect_bytes_(collect_bytes) {}

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (in_bytes_ && v <= 255) {
      bytes_.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return value(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    flush_bytes();
    Json* obj = place(Json::object());
    stack_.push_back(obj);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    flush_bytes();
    if (collect_bytes_ && stack_.size() == 1 && stack_[0]->is_object() && !discard_) {
      in_bytes_ = true;
      bytes_.clear();
      return true;
    }
    Json* arr = place(Json::array());
    stack_.push_back(arr);
    return true;
  }
  bool end_array() override {
    if (in_bytes_) {
      in_bytes_ = false;
      out_.byte_arrays[top_key_] = std::move(bytes_);
      bytes_ = {};
      // Keep a placeholder so presence and null checks see the key.
      (*stack_[0])[top_key_] = Json::array();
      return true;
    }
    stack_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    Json* obj = stack_.back();
    if (stack_.size() == 1) top_key_ = k;
    if (obj->contains(k) || (stack_.size() == 1 && out_.byte_arrays.count(k))) {
      std::string attributed = stack_.size() == 1 ? k : top_key_;
      if (!out_.key_errors.count(attributed)) out_.key_errors[attributed] = "duplicate field `" + k + "`";
      if (stack_.size() == 1) out_.byte_arrays.erase(k);
      // Parse the repeated value into a scratch slot under a key that cannot clash.
      pending_key_ = k;
      dup_ = true;
      return true;
    }
    pending_key_ = k;
    dup_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    out_.parse_error = ex.what();
    return false;
  }

 private:
  bool value(Json v) {
    flush_bytes();
    place(std::move(v));
    return true;
  }

  // When a byte array meets a non-byte element, materialise it as a JSON array.
  void flush_bytes() {
    if (!in_bytes_) return;
    in_bytes_ = false;
    Json arr = Json::array();
    for (auto b : bytes_) arr.push_back(static_cast<std::uint64_t>(b));
    bytes_.clear();
    Json& slot = (*stack_[0])[top_key_];
    slot = std::move(arr);
    stack_.push_back(&slot);
  }

  Json* place(Json v) {
    if (stack_.empty()) {
      out_.root = std::move(v);
      return &out_.root;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    if (dup_) {
      scratch_.push_back(std::move(v));
      dup_ = false;
      return &scratch_.back();
    }
    Json& slot = (*top)[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  ParsedBody& out_;
  bool collect_bytes_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string top_key_;
  bool dup_ = false;
  bool discard_ = false;
  bool in_bytes_ = false;
  Bytes bytes_;
  std::deque<Json> scratch_;  // values of repeated keys, kept only so parsing continues
};

}  // namespace

ParsedBody parse_body(std::string_view text) {
  ParsedBody out;
  StrictBuilder builder(out, /*collect_bytes=*/true);
  Json::sax_parse(text.begin(), text.end(), &builder);
  if (out.parse_error) {
    out.root = Json();
    out.byte_arrays.clear();
    out.key_errors.clear();
  }
  return out;
}

Json parse_strict(std::string_view text) {
  ParsedBody out;
  StrictBuilder builder(out, /*collect_bytes=*/false);
  Json::sax_parse(text.begin(), text.end(), &builder);
  if (out.parse_error) throw std::runtime_error(*out.parse_error);
  if (!out.key_errors.empty()) throw std::runtime_error(out.key_errors.begin()->second);
  return std::move(out.root);
}

}  // namespace lark::core
