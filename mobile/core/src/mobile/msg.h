// The messages of a sync exchange and their JSON text.
//
// Each message travels as one compact JSON text, externally tagged: a variant
// with fields is an object whose single key is the variant's name and whose
// value holds the fields ({"Want":{"tables":{…}}}); DoneSending is the bare
// string "DoneSending". Fields are written in a fixed order, without white
// space, non-ASCII text as UTF-8.
//
// The reader is strict where strictness protects the receiver and lenient where
// a newer peer may add something: variant names must match exactly, fields may
// come in any order and unknown fields are skipped, but a missing or repeated
// field, a key repeated anywhere in the text, a wrong type, anything after the
// value, or nesting deeper than MAX_MSG_DEPTH levels is refused.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lark::mobile {

using Json = nlohmann::ordered_json;

// The longest JSON text that is sent as one message.
inline constexpr std::size_t MAX_MSG_JSON_BYTES = 49000;
// The deepest nesting of arrays and objects a received message may have.
inline constexpr std::size_t MAX_MSG_DEPTH = 128;

// [sync_uid, updated_at]
struct UidTime {
  std::string sync_uid;
  std::string updated_at;
  bool operator==(const UidTime&) const = default;
};

// [entity_type, sync_uid, deleted_at]
struct TombstoneEntry {
  std::string entity_type;
  std::string sync_uid;
  std::string deleted_at;
  bool operator==(const TombstoneEntry&) const = default;
};

struct Manifest {
  std::map<std::string, std::vector<UidTime>> tables;
  std::vector<TombstoneEntry> tombstones;
  bool operator==(const Manifest&) const = default;
};

struct Want {
  std::map<std::string, std::vector<std::string>> tables;
  bool operator==(const Want&) const = default;
};

struct Row {
  std::string table;
  Json cols = Json::object();  // column key -> any JSON value
  bool operator==(const Row&) const = default;
};

struct BlobChunk {
  std::string rel;
  std::string data_b64;
  bool last = false;
  bool operator==(const BlobChunk&) const = default;
};

struct DoneSending {
  bool operator==(const DoneSending&) const = default;
};

// Continuation parts, for a Manifest, a Want or a Row whose text would exceed
// MAX_MSG_JSON_BYTES (see mobile/continuation.h). A sender uses them only when
// the single message does not fit, so a peer that knows only the five forms
// above is no worse off: it refuses the unknown variant name.
//
// Any number of ManifestParts, then the final Manifest; the receiver joins the
// lists of every table and the tombstones, in order.
struct ManifestPart {
  std::map<std::string, std::vector<UidTime>> tables;
  std::vector<TombstoneEntry> tombstones;
  bool operator==(const ManifestPart&) const = default;
};
// Any number of WantParts, then the final Want.
struct WantPart {
  std::map<std::string, std::vector<std::string>> tables;
  bool operator==(const WantPart&) const = default;
};
// One row's "cols" object as compact JSON text, cut into pieces at character
// boundaries; the piece with "last" true completes it. The pieces of one row
// come one after the other.
struct RowPart {
  std::string table;
  std::string text;
  bool last = false;
  bool operator==(const RowPart&) const = default;
};

// In declaration order: the variant index is the message's index.
using Msg = std::variant<Manifest, Want, Row, BlobChunk, DoneSending, ManifestPart, WantPart, RowPart>;

// "Manifest", "Want", …
std::string_view msg_name(const Msg& m);

// The compact JSON text. Throws std::runtime_error with the writer's text (a
// string that is not valid UTF-8, for instance).
std::string encode_msg(const Msg& m);

// Parses one message. Throws std::runtime_error with the reader's text
// ("missing field `cols`", "unknown variant `row`", "trailing characters", …).
Msg decode_msg(std::string_view text);

// A BlobChunk read in place: views into the received text.
struct BlobChunkView {
  std::string_view rel;       // checked: printable ASCII, nothing escaped
  std::string_view data_b64;  // not checked: may hold any byte but a quote
  bool last = false;
};

// Recognises a BlobChunk written the way send_msg writes it
// ({"BlobChunk":{"rel":…,"data_b64":…,"last":…}}: these fields in this order,
// no white space inside, "rel" printable ASCII without escapes) without
// building a document, and gives views into `text`; nothing for any other text.
// Its "data_b64" text is taken up to the next quote unread: when every
// character of it is in the base64 alphabet or "=", decode_msg(text) gives
// exactly this chunk; otherwise only decode_msg can say what the text is.
std::optional<BlobChunkView> peek_blob_chunk(std::string_view text);

// Parses one JSON value with the reader's rules (no repeated key, no nesting
// deeper than MAX_MSG_DEPTH, nothing after the value). Throws std::runtime_error.
Json parse_strict_json(std::string_view text);

// A readable rendering for failure texts: the name, and for a variant with
// fields a blank and the fields in braces ("Want { tables: {…} }").
std::string render_msg(const Msg& m);

}  // namespace lark::mobile
