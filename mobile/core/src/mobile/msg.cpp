// Message JSON text: see msg.h.
#include "mobile/msg.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace lark::mobile {

namespace {

// msg_name reads this by the variant's index, so its order must match the order of Msg's
// alternatives; expected_names and decode_msg read it too.
constexpr std::string_view kNames[] = {"Manifest", "Want", "Row", "BlobChunk", "DoneSending",
                                        "ManifestPart", "WantPart", "RowPart"};

// These are plain runtime_error texts; callers in the exchange add the "decode: " or "encode: "
// context.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Builds the document while refusing repeated keys and deep nesting; nlohmann's
// own parser would keep the last of two equal keys and recurse without bound.
class StrictDomBuilder : public nlohmann::json_sax<Json> {
 public:
  // The parser reports tokens one by one, and the builder fills the caller's root in place as they
  // arrive.
  explicit StrictDomBuilder(Json& root) : root_(root) {}

  // Each scalar goes where the next value belongs: as the root, at the end of the open array, or
  // under the pending key of the open object.
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  // JSON text never yields a binary value, so one is refused should it arrive.
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

  // Depth is checked before anything is placed. The new container's address is kept on the stack,
  // and only the top container is ever changed, so the addresses below it stay valid while it
  // fills.
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    Json* obj = place(Json::object());
    stack_.push_back(Frame{obj, {}});
    return true;
  }
  // Each open object keeps its own key set, so one key may appear in two objects but not twice in
  // one. The key waits in pending_key_ until its value arrives.
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) return refuse("duplicate field `" + k + "`");
    pending_key_ = std::move(k);
    return true;
  }
  // Once a container is popped, later values go to its parent.
  bool end_object() override {
    stack_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    Json* arr = place(Json::array());
    stack_.push_back(Frame{arr, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    --depth_;
    return true;
  }
  // Syntax errors reach the builder here, and the library's text is kept as the cause.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string text = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto pos = text.find("] "); text.starts_with("[json.exception") && pos != std::string::npos) {
      text.erase(0, pos + 2);
    }
    return refuse(text);
  }

  const std::string& error() const { return error_; }

 private:
  // A container being filled and the keys it has taken so far; for an array the set stays empty.
  struct Frame {
    Json* value;
    std::unordered_set<std::string> keys;
  };

  // depth_ counts open containers, so [[1]] reaches 2, and going one past MAX_MSG_DEPTH stops the
  // parse.
  bool enter() {
    if (++depth_ > MAX_MSG_DEPTH) return refuse("recursion limit exceeded");
    return true;
  }
  // Returns the address of the value as stored rather than of v, so a container placed here can
  // then be filled through that address.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // operator[] creates the member here; a repeat of the key was already refused in key().
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  // Only the first text is kept, and returning false makes the parser stop at once.
  bool refuse(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  Json& root_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  std::size_t depth_ = 0;
  std::string error_;
};

Json parse_document(std::string_view text) {
  Json root;
  StrictDomBuilder sax(root);
  // With the strict flag, anything after the value other than whitespace is an error. When the
  // builder has given no text, the failure reads "malformed JSON".
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true);
  if (!ok) fail(sax.error().empty() ? std::string("malformed JSON") : sax.error());
  return root;
}

// Every kind of number, and any other type, is reported as "number".
std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

// For `last` given a string, this gives "invalid type: string for `last`, expected a boolean".
[[noreturn]] void wrong_type(std::string_view what, const Json& v, std::string_view expected) {
  fail("invalid type: " + type_name(v) + " for " + std::string(what) + ", expected " + std::string(expected));
}

const std::string& as_string(const Json& v, std::string_view what) {
  if (!v.is_string()) wrong_type(what, v, "a string");
  return v.get_ref<const std::string&>();
}

bool as_bool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) wrong_type(what, v, "a boolean");
  return v.get<bool>();
}

// The fields of a variant's object by name; unknown names are left unread.
class Fields {
 public:
  // A body that is not an object fails here. need() fails on a missing field, and fields that are
  // never asked for are ignored.
  Fields(const Json& obj, std::string_view variant) : obj_(obj) {
    if (!obj.is_object()) wrong_type(variant, obj, "an object of fields");
  }
  const Json& need(const char* name) const {
    auto it = obj_.find(name);
    if (it == obj_.end()) fail(std::string("missing field `") + name + "`");
    return *it;
  }

 private:
  const Json& obj_;
};

std::vector<std::string> string_array(const Json& v, std::string_view what) {
  if (!v.is_array()) wrong_type(what, v, "an array of strings");
  std::vector<std::string> out;
  out.reserve(v.size());
  // Every element must be a string, and the first element that is not fails under the name in
  // what.
  for (const auto& e : v) out.push_back(as_string(e, what));
  return out;
}

// An array of exactly n strings.
std::vector<std::string> string_tuple(const Json& v, std::size_t n, std::string_view what) {
  if (!v.is_array()) wrong_type(what, v, "an array");
  // The length is checked before the types: ["u"] read as a pair fails with "invalid length 1 for
  // a [sync_uid, updated_at] pair, expected 2 elements".
  if (v.size() != n) {
    fail("invalid length " + std::to_string(v.size()) + " for " + std::string(what) + ", expected " +
         std::to_string(n) + " elements");
  }
  return string_array(v, what);
}

template <class M>
M read_manifest(const Json& body, std::string_view variant) {
  // Both fields must be present before either's type is checked. The same reading serves Manifest
  // and ManifestPart, whose bodies share one shape.
  Fields f(body, variant);
  const Json& tables = f.need("tables");
  const Json& tombs = f.need("tombstones");
  M m;
  if (!tables.is_object()) wrong_type("`tables`", tables, "an object");
  for (const auto& [name, list] : tables.items()) {
    if (!list.is_array()) wrong_type("a table's list", list, "an array");
    // A table with an empty list is still kept as an empty entry, matching split_lists, which
    // sends one.
    auto& out = m.tables[name];
    out.reserve(list.size());
    for (const auto& pair : list) {
      auto p = string_tuple(pair, 2, "a [sync_uid, updated_at] pair");
      out.push_back(UidTime{std::move(p[0]), std::move(p[1])});
    }
  }
  if (!tombs.is_array()) wrong_type("`tombstones`", tombs, "an array");
  m.tombstones.reserve(tombs.size());
  for (const auto& t : tombs) {
    auto p = string_tuple(t, 3, "a tombstone");
    m.tombstones.push_back(TombstoneEntry{std::move(p[0]), std::move(p[1]), std::move(p[2])});
  }
  return m;
}

template <class W>
W read_want(const Json& body, std::string_view variant) {
  Fields f(body, variant);
  const Json& tables = f.need("tables");
  if (!tables.is_object()) wrong_type("`tables`", tables, "an object");
  W w;
  // Each list must be an array of strings, read by string_array.
  for (const auto& [name, list] : tables.items()) w.tables[name] = string_array(list, "a table's list of uids");
  return w;
}

Row read_row(const Json& body) {
  Fields f(body, "Row");
  const Json& table = f.need("table");
  const Json& cols = f.need("cols");
  Row r;
  r.table = as_string(table, "`table`");
  if (!cols.is_object()) wrong_type("`cols`", cols, "an object");
  // cols is copied whole; only its being an object is checked, not the columns inside it.
  r.cols = cols;
  return r;
}

BlobChunk read_chunk(const Json& body) {
  Fields f(body, "BlobChunk");
  const Json& rel = f.need("rel");
  const Json& data = f.need("data_b64");
  const Json& last = f.need("last");
  BlobChunk c;
  c.rel = as_string(rel, "`rel`");
  c.data_b64 = as_string(data, "`data_b64`");
  // last must be a JSON boolean; 0 or 1 is refused.
  c.last = as_bool(last, "`last`");
  return c;
}

RowPart read_row_part(const Json& body) {
  Fields f(body, "RowPart");
  const Json& table = f.need("table");
  const Json& text = f.need("text");
  const Json& last = f.need("last");
  RowPart p;
  p.table = as_string(table, "`table`");
  p.text = as_string(text, "`text`");
  p.last = as_bool(last, "`last`");
  return p;
}

// Gives each name in backquotes, joined by commas, in the order of kNames.
std::string expected_names() {
  std::string s;
  for (auto n : kNames) {
    if (!s.empty()) s += ", ";
    s += "`" + std::string(n) + "`";
  }
  return s;
}

// Every message except DoneSending becomes an object with one key, its name, over a body of
// fields; DoneSending becomes the bare string. These are the shapes decode_msg reads back.
Json to_json(const Msg& m) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Manifest> || std::is_same_v<T, ManifestPart>) {
          Json tables = Json::object();
          for (const auto& [name, list] : v.tables) {
            Json arr = Json::array();
            for (const auto& p : list) arr.push_back(Json::array({p.sync_uid, p.updated_at}));
            tables[name] = std::move(arr);
          }
          Json tombs = Json::array();
          for (const auto& t : v.tombstones) tombs.push_back(Json::array({t.entity_type, t.sync_uid, t.deleted_at}));
          Json body = Json::object();
          body["tables"] = std::move(tables);
          body["tombstones"] = std::move(tombs);
          return Json{{std::is_same_v<T, Manifest> ? "Manifest" : "ManifestPart", std::move(body)}};
        } else if constexpr (std::is_same_v<T, Want> || std::is_same_v<T, WantPart>) {
          Json tables = Json::object();
          for (const auto& [name, list] : v.tables) tables[name] = list;
          Json body = Json::object();
          body["tables"] = std::move(tables);
          return Json{{std::is_same_v<T, Want> ? "Want" : "WantPart", std::move(body)}};
        } else if constexpr (std::is_same_v<T, Row>) {
          Json body = Json::object();
          body["table"] = v.table;
          // A Row whose cols is not an object is written with {}, so its text still decodes as a
          // Row.
          body["cols"] = v.cols.is_object() ? v.cols : Json::object();
          return Json{{"Row", std::move(body)}};
        } else if constexpr (std::is_same_v<T, BlobChunk>) {
          Json body = Json::object();
          body["rel"] = v.rel;
          body["data_b64"] = v.data_b64;
          body["last"] = v.last;
          return Json{{"BlobChunk", std::move(body)}};
        } else if constexpr (std::is_same_v<T, RowPart>) {
          Json body = Json::object();
          body["table"] = v.table;
          body["text"] = v.text;
          body["last"] = v.last;
          return Json{{"RowPart", std::move(body)}};
        } else {
          return Json("DoneSending");
        }
      },
      m);
}

// True for text that JSON writes as it stands: printable ASCII other than the
// quote and the backslash. A file chunk is 48,000 characters, so eight are
// checked at a time (the usual bit tricks: a byte below n, above n, equal to c).
bool plain_json_text(std::string_view s) {
  // Each test sets the top bit of a byte's lane when that byte is out of range. below_space marks
  // bytes under a space, above_tilde marks bytes that have the high bit or reach it when one is
  // added, and zero_byte after the XOR marks bytes equal to a quote or a backslash.
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zero_byte = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  auto bad_word = [&](std::uint64_t x) {
    const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
    const std::uint64_t above_tilde = ((x + ones) | x) & highs;
    return below_space | above_tilde | zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\'));
  };
  std::size_t i = 0;
  std::uint64_t bad = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    // memcpy reads eight bytes from any address without needing an aligned load.
    std::memcpy(&x, s.data() + i, 8);
    bad |= bad_word(x);
  }
  // The marks of all words are tested once after the loop, the last fewer than eight bytes are
  // checked one at a time, and an empty string passes.
  if (bad) return false;
  for (; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x20 || u > 0x7e || u == '"' || u == '\\') return false;
  }
  return true;
}

// Only characters of the base64 alphabet and "=", checked as above.
bool base64_text(std::string_view s) {
  // Using | instead of || keeps each test free of early exits, and bytes are taken in blocks of 64
  // with one check per block. Only characters are checked, not where "=" stands.
  auto bad = [](unsigned char c) {
    return !((c >= 'A' && c <= 'Z') | (c >= 'a' && c <= 'z') | (c >= '0' && c <= '9') | (c == '+') | (c == '/') |
             (c == '='));
  };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  for (; i + 64 <= s.size(); i += 64) {
    bool any = false;
    for (std::size_t j = 0; j < 64; ++j) any |= bad(p[i + j]);
    if (any) return false;
  }
  for (; i < s.size(); ++i) {
    if (bad(p[i])) return false;
  }
  return true;
}

// The four characters JSON allows between tokens.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// With the strict handler, invalid UTF-8 throws instead of being replaced, and encode_msg turns
// that into a plain failure text.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::strict); }

// A value's text for failure messages, cut short: a manifest can be 49 KB.
std::string brief(const Json& j) {
  constexpr std::size_t kMax = 120;
  // The replace handler lets a failure message be built even from a value holding invalid UTF-8.
  std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (s.size() > kMax) {
    s.resize(kMax);
    s += "…";
  }
  return s;
}

}  // namespace

std::string_view msg_name(const Msg& m) { return kNames[m.index()]; }

// The same strict parser decode_msg uses, here for a RowAssembler's joined text.
Json parse_strict_json(std::string_view text) { return parse_document(text); }

std::string encode_msg(const Msg& m) {
  // A file chunk is nearly all base64 text, which JSON writes as it stands:
  // no document, no escaping pass over 48,000 characters.
  if (const auto* c = std::get_if<BlobChunk>(&m); c && plain_json_text(c->rel) && plain_json_text(c->data_b64)) {
    constexpr std::string_view a = R"({"BlobChunk":{"rel":")", b = R"(","data_b64":")", t = R"(","last":true}})",
                               f = R"(","last":false}})";
    std::string out;
    // f is the longer of the two endings, so the reservation covers either one.
    out.reserve(a.size() + c->rel.size() + b.size() + c->data_b64.size() + f.size());
    out.append(a).append(c->rel).append(b).append(c->data_b64).append(c->last ? t : f);
    return out;
  }
  try {
    // A row's columns are written where they are, not copied into a document first.
    if (const auto* r = std::get_if<Row>(&m)) {
      // The table name is written escaped, and cols that is not an object is written as {}, as in
      // to_json.
      std::string out = R"({"Row":{"table":)";
      out += dump(Json(r->table));
      out += R"(,"cols":)";
      out += r->cols.is_object() ? dump(r->cols) : std::string("{}");
      out += "}}";
      return out;
    }
    return dump(to_json(m));
  } catch (const nlohmann::json::exception& ex) {
    std::string text = ex.what();
    if (auto pos = text.find("] "); text.starts_with("[json.exception") && pos != std::string::npos) {
      text.erase(0, pos + 2);
    }
    throw std::runtime_error(text);
  }
}

// Only the exact layout of encode_msg's fast path is recognised, with whitespace allowed just
// around the whole text; anything else gives nothing, and decode_msg then parses fully. The views
// point into text and live only as long as it does.
std::optional<BlobChunkView> peek_blob_chunk(std::string_view text) {
  constexpr std::string_view kHead = R"({"BlobChunk":{"rel":")", kMid = R"(","data_b64":")", kLast = R"(","last":)";
  std::size_t at = 0;
  while (at < text.size() && is_json_space(text[at])) ++at;
  std::size_t end = text.size();
  while (end > at && is_json_space(text[end - 1])) --end;
  std::string_view s = text.substr(at, end - at);
  if (!s.starts_with(kHead)) return std::nullopt;
  s.remove_prefix(kHead.size());
  // rel ends at its first quote, and plain_json_text then refuses any backslash, so an escaped
  // quote inside rel makes the fast path give up.
  const auto rel_end = s.find('"');
  if (rel_end == std::string_view::npos) return std::nullopt;
  BlobChunkView v;
  v.rel = s.substr(0, rel_end);
  if (!plain_json_text(v.rel)) return std::nullopt;
  s.remove_prefix(rel_end);
  if (!s.starts_with(kMid)) return std::nullopt;
  s.remove_prefix(kMid.size());
  // data_b64 is not checked here; decode_msg checks its alphabet before building a chunk from it.
  const auto data_end = s.find('"');
  if (data_end == std::string_view::npos) return std::nullopt;
  v.data_b64 = s.substr(0, data_end);
  s.remove_prefix(data_end);
  if (!s.starts_with(kLast)) return std::nullopt;
  s.remove_prefix(kLast.size());
  // Exactly "true}}" or "false}}" must remain, so a further field or an inner space sends the text
  // to the full parser.
  if (s == "true}}") {
    v.last = true;
  } else if (s != "false}}") {
    return std::nullopt;
  }
  return v;
}

Msg decode_msg(std::string_view text) {
  // The fast path is taken only when data_b64 is all base64 characters; since neither view holds
  // an escape, both are copied as they stand.
  if (const auto v = peek_blob_chunk(text); v && base64_text(v->data_b64)) {
    return BlobChunk{std::string(v->rel), std::string(v->data_b64), v->last};
  }
  const Json doc = parse_document(text);
  // Of bare strings only "DoneSending" is a message. Another known name given as a bare string is
  // refused as a unit variant, and anything else is refused as unknown.
  if (doc.is_string()) {
    const auto& name = doc.get_ref<const std::string&>();
    if (name == "DoneSending") return DoneSending{};
    for (auto n : kNames) {
      if (name == n) fail("invalid type: unit variant `" + name + "`, expected a variant with fields");
    }
    fail("unknown variant `" + name + "`, expected one of " + expected_names());
  }
  if (!doc.is_object()) wrong_type("a message", doc, "a variant name or an object with one variant");
  // There must be exactly one key: {"Want":{"tables":{}}} gives an empty Want, while
  // {"Want":{},"Row":{}} fails with "found 2".
  if (doc.size() != 1) fail("expected an object with exactly one variant key, found " + std::to_string(doc.size()));
  const auto it = doc.begin();
  const std::string& name = it.key();
  const Json& body = it.value();
  if (name == "Manifest") return read_manifest<Manifest>(body, "Manifest");
  if (name == "Want") return read_want<Want>(body, "Want");
  if (name == "ManifestPart") return read_manifest<ManifestPart>(body, "ManifestPart");
  if (name == "WantPart") return read_want<WantPart>(body, "WantPart");
  if (name == "RowPart") return read_row_part(body);
  if (name == "Row") return read_row(body);
  if (name == "BlobChunk") return read_chunk(body);
  // DoneSending written as an object is refused, because it is sent only as the bare string.
  if (name == "DoneSending") fail("invalid type: `DoneSending` is sent as the bare string \"DoneSending\"");
  fail("unknown variant `" + name + "`, expected one of " + expected_names());
}

// Builds a readable form for failure messages: the name, then each field as key: value, each value
// cut short by brief. DoneSending is shown as its name alone.
std::string render_msg(const Msg& m) {
  const Json j = to_json(m);
  if (j.is_string()) return j.get<std::string>();
  const auto top = j.begin();
  std::string out = top.key() + " {";
  bool first = true;
  for (auto f = top.value().begin(); f != top.value().end(); ++f) {
    out += first ? " " : ", ";
    first = false;
    out += f.key() + ": " + brief(f.value());
  }
  out += " }";
  return out;
}

}  // namespace lark::mobile
