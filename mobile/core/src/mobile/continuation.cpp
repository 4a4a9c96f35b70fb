// Messages of any size: see continuation.h.
#include "mobile/continuation.h"

#include <algorithm>
#include <stdexcept>

#include "mobile/error.h"

namespace lark::mobile {

namespace {

// Writes compact text with the strict error handler, so a string holding invalid UTF-8 throws
// instead of being written, and the throw becomes SyncError("encode: ...").
std::string json_text(const Json& j) {
  try {
    return j.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    throw SyncError(std::string("encode: ") + e.what());
  }
}

std::size_t json_size(const Json& j) { return json_text(j).size(); }

// The split functions judge fitting by this length, which is the length of the very text
// encode_msg would send.
std::size_t encoded_size(const Msg& m) {
  try {
    return encode_msg(m).size();
  } catch (const std::exception& e) {
    throw SyncError(std::string("encode: ") + e.what());
  }
}

// The length of `s` written as a JSON string, quotes included: counted for
// the usual text (uids, times, names), written out for anything to escape.
std::size_t string_size(const std::string& s) {
  // Any control byte, any byte outside printable ASCII (so every multi-byte UTF-8 character), and
  // any quote or backslash is handed to the writer. The writer escapes it exactly and throws on
  // invalid UTF-8.
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') return json_size(Json(s));
  }
  // Plain text costs its bytes plus two quotes, so a 32-character uid costs 34.
  return s.size() + 2;
}

// ["uid","time"], "uid" and ["type","uid","time"].
std::size_t entry_size(const UidTime& e) { return string_size(e.sync_uid) + string_size(e.updated_at) + 3; }
// A bare uid in a Want list is its quoted string alone; the pair form adds 3 for two brackets and
// a comma.
std::size_t entry_size(const std::string& uid) { return string_size(uid); }
// Three strings, two brackets and two commas: "note", "u1" and "t1" give 6 + 4 + 4 + 4 = 18.
std::size_t entry_size(const TombstoneEntry& t) {
  return string_size(t.entity_type) + string_size(t.sync_uid) + string_size(t.deleted_at) + 4;
}

// The split functions raise this when a table name, an entry or the empty message cannot fit the
// limit on its own.
[[noreturn]] void too_large() { throw SyncError("message too large for one frame"); }

// Cuts the lists of `tables` (and `tombs`, for a manifest) into Parts and a
// Final, greedily, each within `limit` bytes of text.
template <class Part, class Final, class Entry>
std::vector<Msg> split_lists(const std::map<std::string, std::vector<Entry>>& tables,
                             const std::vector<TombstoneEntry>* tombs, std::size_t limit) {
  // Want and WantPart have no tombstones, so every use of tombstones below sits under if constexpr
  // on this flag.
  constexpr bool kManifest = std::is_same_v<Final, Manifest>;
  // Every sum starts from this empty message, whose "tables":{} (and "tombstones":[] for a
  // manifest) is already counted, so later costs add only what goes inside them.
  const std::size_t base = encoded_size(Part{});  // the longer name of the two
  if (base >= limit) too_large();
  std::vector<Msg> out;
  Part cur;
  std::size_t size = base;
  // flush empties cur.tables, so key_cost and dst must be taken again after it.
  auto flush = [&] {
    out.push_back(std::move(cur));
    cur = Part{};
    size = base;
  };
  for (const auto& [name, list] : tables) {
    // A key costs its quoted name, a colon and its list's two brackets, plus a comma after an
    // earlier key: "notes" costs 10 first and 11 after another table.
    auto key_cost = [&] { return json_size(Json(name)) + 3 + (cur.tables.empty() ? 0 : 1); };
    // A key that does not fit starts a new part, and one that fails even there cannot be carried.
    // An empty list still gets its key, so an empty table is carried too.
    if (size + key_cost() > limit) flush();
    if (size + key_cost() > limit) too_large();
    size += key_cost();
    // dst points into cur.tables and stays valid only until the next flush.
    auto* dst = &cur.tables[name];
    for (const auto& e : list) {
      std::size_t cost = entry_size(e) + (dst->empty() ? 0 : 1);
      // An entry that does not fit ends the part, and the same table's key is opened again in the
      // new part, where neither the key nor the entry needs a comma. One table's list can span
      // several parts, which join_tables appends back together in order.
      if (size + cost > limit) {
        flush();
        size += key_cost();
        dst = &cur.tables[name];
        cost = entry_size(e);
        if (size + cost > limit) too_large();
      }
      dst->push_back(e);
      size += cost;
    }
  }
  if constexpr (kManifest) {
    for (const auto& t : *tombs) {
      // After a flush there is no key to reopen, because the empty tombstones array is already
      // part of base.
      std::size_t cost = entry_size(t) + (cur.tombstones.empty() ? 0 : 1);
      if (size + cost > limit) {
        flush();
        cost = entry_size(t);
        if (size + cost > limit) too_large();
      }
      cur.tombstones.push_back(t);
      size += cost;
    }
  }
  // The last part, full or not, goes out under the Final type, and a receiver collects parts until
  // it sees that type.
  Final last;
  last.tables = std::move(cur.tables);
  if constexpr (kManifest) last.tombstones = std::move(cur.tombstones);
  out.push_back(std::move(last));
  for (const auto& m : out) {
    if (encoded_size(m) > limit) too_large();  // never expected: the sums above are exact
  }
  return out;
}

// split_row steps over bytes of the form 10xxxxxx so that no piece ends inside a character, which
// would leave a piece that is not valid UTF-8.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t escaped_size(const std::string& s) {
  std::size_t n = 2;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else if (u < 0x20) {
      n += 6;
    } else {
      n += 1;
    }
  }
  return n;
}

}  // namespace

std::size_t json_text_size(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      // Braces plus a comma between members, and for each member its key, a colon and its value:
      // {"a":1,"b":true} gives 2 + 1 + (3+1+1) + (3+1+4) = 16.
      std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);
      for (auto it = v.begin(); it != v.end(); ++it) n += escaped_size(it.key()) + 1 + json_text_size(it.value());
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2 + (v.empty() ? 0 : v.size() - 1);
      for (const auto& e : v) n += json_text_size(e);
      return n;
    }
    case Json::value_t::string: return escaped_size(v.get_ref<const std::string&>());
    case Json::value_t::null: return 4;
    case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
    default: return json_size(v);  // numbers: as the writer writes them
  }
}

// A manifest that fits goes out whole as one Manifest; only a larger one is cut up.
std::vector<Msg> split_manifest(const Manifest& m, std::size_t limit) {
  if (encoded_size(m) <= limit) return {m};
  return split_lists<ManifestPart, Manifest>(m.tables, &m.tombstones, limit);
}

std::vector<Msg> split_want(const Want& w, std::size_t limit) {
  if (encoded_size(w) <= limit) return {w};
  return split_lists<WantPart, Want>(w.tables, nullptr, limit);
}

std::vector<Msg> split_row(const Row& r, std::size_t limit) {
  if (encoded_size(r) <= limit) return {r};
  // The cols text is written once, and that text is cut into the "text" strings of RowParts.
  const std::string text = json_text(r.cols);
  // This base uses last = false, because "false" is one byte longer than "true", so it bounds the
  // size of either kind of part.
  const std::size_t base = encoded_size(RowPart{r.table, "", false});
  // Eight bytes exceed the cost of any one character below (four for a UTF-8 sequence, two for a
  // quote or backslash), so every pass of the outer loop takes at least one character and moves
  // on.
  if (base + 8 > limit) too_large();
  const std::size_t budget = limit - base;
  std::vector<Msg> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Inside a JSON string the text's quotes and backslashes take two bytes; it
    // holds no raw control characters, being JSON itself.
    std::size_t end = start, cost = 0;
    // Each step takes one character, meaning its lead byte and the continuation bytes after it.
    // With a budget of 8, {"a":1} costs 9, so it is cut into {"a":1 and }.
    while (end < text.size()) {
      std::size_t next = end + 1;
      while (next < text.size() && is_continuation_byte(text[next])) ++next;
      std::size_t c = 0;
      for (std::size_t i = end; i < next; ++i) c += (text[i] == '"' || text[i] == '\\') ? 2 : 1;
      if (cost + c > budget) break;
      cost += c;
      end = next;
    }
    // Only the piece that reaches the end of the text has last set, and that is where a
    // RowAssembler parses the row.
    out.push_back(RowPart{r.table, text.substr(start, end - start), end >= text.size()});
    start = end;
  }
  return out;
}

void send_manifest(Channel& ch, const Manifest& m) {
  for (const auto& msg : split_manifest(m)) send_msg(ch, msg);
}

void send_want(Channel& ch, const Want& w) {
  for (const auto& msg : split_want(w)) send_msg(ch, msg);
}

void send_row(Channel& ch, const Row& r, const std::function<void(std::size_t)>& before_each) {
  // Encoded once: the text that shows whether the row fits is the one sent.
  std::string text;
  try {
    text = encode_msg(r);
  } catch (const std::exception& e) {
    throw SyncError(std::string("encode: ") + e.what());
  }
  // A row that fits goes out as a single Row, and before_each hears its length first.
  if (text.size() <= MAX_MSG_JSON_BYTES) {
    if (before_each) before_each(text.size());
    return send_msg_text(ch, text);
  }
  // With before_each, each part is encoded here, so the length reported is the length of the text
  // then written.
  for (const auto& msg : split_row(r)) {
    if (!before_each) {
      send_msg(ch, msg);
      continue;
    }
    const std::string part = encode_msg(msg);
    before_each(part.size());
    send_msg_text(ch, part);
  }
}

namespace {

// Appends each list under the same name in into, so a split table is joined back in order. count
// is shared by all messages of one transfer, and each table name adds one.
template <class Entry>
void join_tables(std::map<std::string, std::vector<Entry>>& into, std::map<std::string, std::vector<Entry>>&& from,
                 std::size_t& count, std::size_t max_entries, const char* too_large_text) {
  for (auto& [name, list] : from) {
    count += 1 + list.size();  // a name costs as much as an entry, so empty lists are bounded too
    if (count > max_entries) throw SyncError(too_large_text);
    auto& dst = into[name];
    dst.insert(dst.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
}

}  // namespace

// Each message, table name, entry and tombstone counts one. A ManifestPart and a final Manifest,
// each with one table of 3 entries, count 1 + 4 + 1 + 4 = 10. A max_entries of 0 refuses even an
// empty Manifest.
Manifest recv_manifest(Channel& ch, std::size_t max_entries) {
  Manifest out;
  std::size_t count = 0;
  for (;;) {
    Msg m = recv_msg(ch);
    if (++count > max_entries) throw SyncError("manifest too large");  // each part counts too
    auto take = [&](auto&& piece) {
      join_tables(out.tables, std::move(piece.tables), count, max_entries, "manifest too large");
      count += piece.tombstones.size();
      if (count > max_entries) throw SyncError("manifest too large");
      out.tombstones.insert(out.tombstones.end(), std::make_move_iterator(piece.tombstones.begin()),
                            std::make_move_iterator(piece.tombstones.end()));
    };
    // Only parts may come before the final Manifest; any other message ends the receive with a
    // failure.
    if (auto* part = std::get_if<ManifestPart>(&m)) {
      take(std::move(*part));
    } else if (auto* last = std::get_if<Manifest>(&m)) {
      take(std::move(*last));
      return out;
    } else {
      throw SyncError("expected manifest");
    }
  }
}

Want recv_want(Channel& ch, std::size_t max_entries) {
  Want out;
  std::size_t count = 0;
  for (;;) {
    Msg m = recv_msg(ch);
    if (++count > max_entries) throw SyncError("want list too large");  // each part counts too
    if (auto* part = std::get_if<WantPart>(&m)) {
      join_tables(out.tables, std::move(part->tables), count, max_entries, "want list too large");
    } else if (auto* last = std::get_if<Want>(&m)) {
      join_tables(out.tables, std::move(last->tables), count, max_entries, "want list too large");
      return out;
    } else {
      throw SyncError("expected want list");
    }
  }
}

// A moved-from optional still holds a value, so reset is needed for a later call to give nothing.
std::optional<RowAssembler::Dropped> RowAssembler::take_dropped() {
  auto out = std::move(dropped_);
  dropped_.reset();
  return out;
}

// Once a uid has been found, the rest of the row is not searched. The uid is exactly kUid
// characters after the key, and it is taken only when all of them are in one view.
void RowAssembler::look_for_uid(std::string_view text) {
  if (!dropped_uid_.empty()) return;
  // A quote inside a JSON string is escaped, so this key can only be the
  // text's own (a phone writes it at the top of the row).
  constexpr std::string_view kKey = "\"sync_uid\":\"";
  constexpr std::size_t kUid = 32;
  constexpr std::size_t kKeep = kKey.size() + kUid;
  auto found = [&](std::string_view in) {
    const auto at = in.find(kKey);
    if (at == std::string_view::npos || in.size() < at + kKeep) return false;
    dropped_uid_ = std::string(in.substr(at + kKey.size(), kUid));
    return true;
  };
  // The key may begin in the end of the text before.
  const std::string joint = tail_ + std::string(text.substr(0, std::min(text.size(), kKeep)));
  if (found(joint) || found(text)) return;
  // tail_ is included, so a text shorter than kKeep still leaves enough of the earlier bytes for
  // the next call.
  const std::string end = tail_ + std::string(text.substr(text.size() > kKeep ? text.size() - kKeep : 0));
  tail_ = end.substr(end.size() > kKeep ? end.size() - kKeep : 0);
}

std::optional<Row> RowAssembler::add(RowPart part) {
  // table_ is set from a row's first part until its last part.
  if (table_ && *table_ != part.table) {
    throw SyncError("unexpected message mid-row: " + render_msg(Msg(std::move(part))));
  }
  // The bound counts the collected cols text, which is what row_text_size measures for the sender.
  // While a row is being dropped, nothing is collected and this check is skipped.
  if (!dropping_ && text_.size() + part.text.size() > max_bytes_) {
    if (!drop_oversized_) throw SyncError("row too large");
    dropping_ = true;
    // The collected text is searched before the swap frees its memory, which clear alone would
    // keep.
    look_for_uid(text_);
    std::string().swap(text_);
  }
  if (dropping_) {
    // This covers a first part that is itself past the bound, so in_progress stays true and parts
    // of other tables are still refused.
    if (!table_) table_ = part.table;
    look_for_uid(part.text);
    if (!part.last) return std::nullopt;
    // Every piece of state is reset, so the next row starts clean; add still gives nothing for
    // this part.
    dropped_ = Dropped{std::move(*table_), std::move(dropped_uid_)};
    table_.reset();
    dropping_ = false;
    dropped_uid_.clear();
    tail_.clear();
    return std::nullopt;
  }
  if (!table_) table_ = part.table;
  text_ += part.text;
  if (!part.last) return std::nullopt;
  // State is cleared before parsing, so a failed parse leaves the assembler ready for a new row.
  // The string is cleared because a moved-from string's content is not specified.
  Row row;
  row.table = std::move(*table_);
  table_.reset();
  std::string text = std::move(text_);
  text_.clear();
  try {
    row.cols = parse_strict_json(text);
  } catch (const std::exception& e) {
    throw SyncError(std::string("decode: ") + e.what());
  }
  // Only an object of columns is accepted as a row, as read_row also requires.
  if (!row.cols.is_object()) throw SyncError("decode: invalid type: a row's text must hold an object of columns");
  return row;
}

}  // namespace lark::mobile
