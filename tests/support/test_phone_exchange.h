// The phone's side of a sync exchange, for tests and benchmarks, written from
// the protocol alone.
//
// A PhoneStore holds what a phone has (rows by table, tombstones, files by
// path) and is as strict as a phone's database: condition names are unique
// (a UNIQUE constraint), and a link to a condition it does not hold is none
// (a foreign key that is cleared when its condition goes). run_phone_exchange
// plays one exchange over a paired channel: it sends its manifest, reads the
// desktop's, sends its want list (everything it lacks or holds older and has
// not deleted), reads the desktop's, sends the wanted rows with their files in
// base64 chunks and DoneSending, then reads what the desktop sends until its
// DoneSending and merges it as a real phone does, in one transaction: first
// the desktop's deletions (from its manifest) of rows not changed since, then
// the rows in the order they arrived, a row only when it is newer than the
// phone's own (a tie keeps the phone's) and not deleted here at or after its
// time. A merge that fails (a condition name another of the phone's
// conditions holds) leaves the store as it was, resets the connection and
// throws; a merge that succeeds ends the connection. Hooks let a test replace
// any message the phone sends, to play a hostile phone, make the phone one
// that commits each row as it arrives, or cut the exchange before a row.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base64.h"
#include "mobile/channel.h"
#include "mobile/continuation.h"
#include "mobile/error.h"

namespace lark::testing {

struct PhoneStore {
  // table -> sync_uid -> the row's "cols" (sync_uid, updated_at, columns,
  // "__fk__…", "__tags__"), as the protocol carries them.
  std::map<std::string, std::map<std::string, mobile::Json>> rows;
  std::vector<mobile::TombstoneEntry> tombstones;
  std::map<std::string, std::vector<std::uint8_t>> files;  // by "rel"

  static constexpr const char* kTables[] = {"conditions",   "documents", "symptom_entries",
                                            "appointments", "deadlines", "record_requests"};
  static const char* table_of(const std::string& entity) {
    static const std::map<std::string, const char*> tables = {
        {"condition", "conditions"},     {"document", "documents"}, {"symptom_entry", "symptom_entries"},
        {"appointment", "appointments"}, {"deadline", "deadlines"}, {"record_request", "record_requests"}};
    auto it = tables.find(entity);
    return it == tables.end() ? nullptr : it->second;
  }
  static std::string entity_of(const std::string& table) {
    for (const auto& e : {"condition", "document", "symptom_entry", "appointment", "deadline", "record_request"}) {
      if (table_of(e) == table) return e;
    }
    return table;
  }

  // Stores a row as the phone's own; a condition name another condition
  // holds is refused, as the phone's database refuses it, and a link to a
  // condition the phone does not hold is stored as none.
  void put(const std::string& table, mobile::Json cols) {
    const std::string uid = cols.at("sync_uid").get<std::string>();
    if (table == "conditions") {
      if (!cols.contains("name") || !cols["name"].is_string()) {
        throw mobile::SyncError("phone: NOT NULL constraint failed: conditions.name");
      }
      for (const auto& [other, c] : rows[table]) {
        if (other != uid && c.value("name", mobile::Json()) == cols["name"]) {
          throw mobile::SyncError("phone: UNIQUE constraint failed: conditions.name (" + cols["name"].dump() + ")");
        }
      }
    }
    if (auto fk = cols.find("__fk__related_condition_id"); fk != cols.end() && fk->is_string()) {
      const auto& conditions = rows["conditions"];
      if (!conditions.contains(fk->get<std::string>())) *fk = nullptr;
    }
    rows[table][uid] = std::move(cols);
  }

  // The condition a row links to, or none.
  std::optional<std::string> link_of(const mobile::Json& cols) const {
    auto fk = cols.find("__fk__related_condition_id");
    if (fk == cols.end() || !fk->is_string()) return std::nullopt;
    return fk->get<std::string>();
  }

  // Removes a row as the phone's database does: the links to a removed
  // condition are cleared. The rows so changed are dated `at` when given (the
  // user deleted it, and the database's triggers date every change), else
  // they keep their times (a merge, which writes rows as they come).
  void erase_row(const std::string& table, const std::string& uid, const std::optional<std::string>& at = std::nullopt) {
    rows[table].erase(uid);
    if (table != "conditions") return;
    for (auto& [t, list] : rows) {
      for (auto& [u, cols] : list) {
        if (link_of(cols) != uid) continue;
        cols["__fk__related_condition_id"] = nullptr;
        if (at) cols["updated_at"] = *at;
      }
    }
  }

  // The rows linked to a condition.
  std::vector<std::string> linked_to(const std::string& condition) const {
    std::vector<std::string> out;
    for (const auto& [t, list] : rows) {
      for (const auto& [u, cols] : list) {
        if (link_of(cols) == condition) out.push_back(u);
      }
    }
    return out;
  }

  // Records a deletion; a tombstone only ever moves forward in time.
  void note_deletion(const std::string& entity, const std::string& uid, const std::string& at) {
    for (auto& t : tombstones) {
      if (t.entity_type == entity && t.sync_uid == uid) {
        if (at > t.deleted_at) t.deleted_at = at;
        return;
      }
    }
    tombstones.push_back({entity, uid, at});
  }

  // The phone's user deletes a row at the phone's time `at` (the rows linked
  // to a condition lose the link, dated `at` too).
  void remove(const std::string& table, const std::string& uid, const std::string& at) {
    erase_row(table, uid, at);
    note_deletion(entity_of(table), uid, at);
  }

  // Merges what the desktop sent: its deletions (`desktop_tombstones`, from
  // its manifest) of rows the phone has not changed since, then the rows in
  // the order given: a row the phone deleted at or after its time is skipped,
  // one no newer than the phone's copy too, any other replaces it. All or
  // nothing: on a failure the store is unchanged.
  void merge(const std::vector<mobile::Row>& received, const std::vector<mobile::TombstoneEntry>& desktop_tombstones = {}) {
    PhoneStore next = *this;
    next.apply_deletions(desktop_tombstones);
    for (const auto& row : received) next.apply_row(row);
    *this = std::move(next);
  }

  // The desktop's deletions of rows not changed here since.
  void apply_deletions(const std::vector<mobile::TombstoneEntry>& desktop_tombstones) {
    for (const auto& t : desktop_tombstones) {
      const char* table = table_of(t.entity_type);
      if (!table) continue;
      auto& list = rows[table];
      if (auto it = list.find(t.sync_uid); it != list.end()) {
        if (it->second.at("updated_at").get<std::string>() > t.deleted_at) continue;  // changed here since
        erase_row(table, t.sync_uid);
      }
      note_deletion(t.entity_type, t.sync_uid, t.deleted_at);
    }
  }

  // One row from the desktop: skipped when deleted here at or after its time
  // or no newer than the phone's copy, else stored. A row refused leaves the
  // store as it was.
  void apply_row(const mobile::Row& row) {
    const std::string uid = row.cols.at("sync_uid").get<std::string>();
    const std::string ts = row.cols.at("updated_at").get<std::string>();
    for (const auto& t : tombstones) {
      if (t.sync_uid == uid && t.deleted_at >= ts) return;
    }
    auto& table = rows[row.table];
    if (auto it = table.find(uid); it != table.end() && it->second.at("updated_at").get<std::string>() >= ts) return;
    put(row.table, row.cols);
  }

  // The names of the phone's conditions.
  std::set<std::string> condition_names() const {
    std::set<std::string> out;
    if (auto it = rows.find("conditions"); it != rows.end()) {
      for (const auto& [uid, c] : it->second) out.insert(c.at("name").get<std::string>());
    }
    return out;
  }

  mobile::Manifest manifest() const {
    mobile::Manifest m;
    for (const char* t : kTables) {
      auto& list = m.tables[t];
      auto it = rows.find(t);
      if (it == rows.end()) continue;
      for (const auto& [uid, cols] : it->second) list.push_back({uid, cols.at("updated_at").get<std::string>()});
    }
    m.tombstones = tombstones;
    return m;
  }

  // What the phone wants of the desktop's manifest.
  mobile::Want want_of(const mobile::Manifest& desktop) const {
    mobile::Want w;
    for (const auto& [table, list] : desktop.tables) {
      for (const auto& e : list) {
        bool deleted = false;
        for (const auto& t : tombstones) deleted |= t.sync_uid == e.sync_uid && t.deleted_at >= e.updated_at;
        if (deleted) continue;
        auto tab = rows.find(table);
        if (tab != rows.end()) {
          auto r = tab->second.find(e.sync_uid);
          if (r != tab->second.end() && r->second.at("updated_at").get<std::string>() >= e.updated_at) continue;
        }
        w.tables[table].push_back(e.sync_uid);
      }
    }
    return w;
  }

  // The messages that answer the desktop's want: rows in the desktop's table
  // order, each document's file in chunks right after its row.
  std::vector<mobile::Msg> answer(const mobile::Want& want) const {
    std::vector<mobile::Msg> out;
    for (const char* t : kTables) {
      auto w = want.tables.find(t);
      auto tab = rows.find(t);
      if (w == want.tables.end() || tab == rows.end()) continue;
      for (const auto& uid : w->second) {
        auto r = tab->second.find(uid);
        if (r == tab->second.end()) continue;
        for (auto& m : mobile::split_row(mobile::Row{t, r->second})) out.push_back(std::move(m));
        if (std::string(t) == "documents" && r->second.contains("file_blob_path") &&
            r->second["file_blob_path"].is_string()) {
          const std::string rel = r->second["file_blob_path"].get<std::string>();
          auto f = files.find(rel);
          if (f != files.end()) {
            for (auto& m : chunks(rel, f->second)) out.push_back(std::move(m));
          }
        }
      }
    }
    return out;
  }

  // A file as the protocol sends it: base64 cut into pieces of 48,000
  // characters, "last" on the final one; an empty file is one empty piece.
  static std::vector<mobile::Msg> chunks(const std::string& rel, const std::vector<std::uint8_t>& bytes) {
    const std::string text = core::base64_encode(bytes);
    std::vector<mobile::Msg> out;
    std::size_t at = 0;
    do {
      const std::size_t n = std::min<std::size_t>(48000, text.size() - at);
      out.push_back(mobile::BlobChunk{rel, text.substr(at, n), at + n >= text.size()});
      at += n;
    } while (at < text.size());
    return out;
  }
};

// What the phone saw of the desktop in one exchange.
struct PhoneSaw {
  mobile::Manifest manifest;
  mobile::Want want;
  std::vector<mobile::Row> rows;                         // in arrival order
  std::map<std::string, std::vector<std::uint8_t>> files;  // decoded, by "rel"
  std::size_t chunk_messages = 0;
  bool cut = false;  // the connection dropped before the desktop's DoneSending
};

struct PhoneHooks {
  // Replaces the phone's want list (after it is computed).
  std::function<void(mobile::Want&)> edit_want;
  // Replaces the messages the phone sends after the want lists.
  std::function<void(std::vector<mobile::Msg>&)> edit_sends;
  // Read what the desktop sends but keep none of it (a phone that is only
  // there to send).
  bool stop_after_sending = false;
  // Rewrites the JSON text of each message the phone sends after the want
  // lists (another peer's way of writing the same message, or a broken one).
  std::function<std::string(std::string)> edit_text;
  // A phone that commits what the desktop sends as it arrives, as the
  // protocol allows: the desktop's deletions first, then each row on its own
  // (a document once its file is in, or once the next row shows none
  // follows). A row it refuses ends the exchange; what came before stays.
  bool row_by_row = false;
  // The connection drops just before the phone takes this row (an exchange
  // cut): it keeps what it committed (row by row) or nothing, resets the
  // connection, and returns with PhoneSaw::cut set.
  std::function<bool(const mobile::Row&)> cut_before;
};

// Ends the connection with a reset, the way a phone that gives up on an
// exchange drops it: the socket is closed at once without lingering, and the
// channel is left holding a descriptor of /dev/null.
inline void reset_connection(mobile::Channel& ch) {
  const linger now{1, 0};
  ::setsockopt(ch.fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, ch.fd());
    ::close(null);
  }
}

inline PhoneSaw run_phone_exchange(mobile::Channel& ch, PhoneStore& store, const PhoneHooks& hooks = {}) {
  PhoneSaw saw;
  mobile::send_manifest(ch, store.manifest());
  saw.manifest = mobile::recv_manifest(ch);
  mobile::Want want = store.want_of(saw.manifest);
  if (hooks.edit_want) hooks.edit_want(want);
  mobile::send_want(ch, want);
  saw.want = mobile::recv_want(ch);
  std::vector<mobile::Msg> sends = store.answer(saw.want);
  if (hooks.edit_sends) hooks.edit_sends(sends);
  for (const auto& m : sends) {
    if (!hooks.edit_text) {
      mobile::send_msg(ch, m);
      continue;
    }
    const std::string text = hooks.edit_text(mobile::encode_msg(m));
    ch.send_raw_frame(ch.transport().encrypt(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
  mobile::send_msg(ch, mobile::DoneSending{});
  if (hooks.stop_after_sending) {
    while (!std::holds_alternative<mobile::DoneSending>(mobile::recv_msg(ch))) {
    }
    ch.abort();
    return saw;
  }

  mobile::RowAssembler parts;
  std::map<std::string, std::string> texts;
  // Row by row: the row waiting for its file, and what commits one.
  std::optional<mobile::Row> pending;
  auto commit = [&](const mobile::Row& row) {
    try {
      store.apply_row(row);
    } catch (const mobile::SyncError&) {
      reset_connection(ch);
      throw;
    }
  };
  auto commit_pending = [&] {
    if (!pending) return;
    const mobile::Row row = std::move(*pending);
    pending.reset();
    commit(row);
  };
  if (hooks.row_by_row) store.apply_deletions(saw.manifest.tombstones);
  for (;;) {
    mobile::Msg m = mobile::recv_msg(ch);
    std::optional<mobile::Row> row;
    if (auto* p = std::get_if<mobile::RowPart>(&m)) {
      row = parts.add(std::move(*p));
    } else if (auto* r = std::get_if<mobile::Row>(&m)) {
      row = std::move(*r);
    } else if (auto* c = std::get_if<mobile::BlobChunk>(&m)) {
      ++saw.chunk_messages;
      texts[c->rel] += c->data_b64;
      if (c->last) {
        auto bytes = core::base64_decode(texts[c->rel]);
        if (!bytes) throw mobile::SyncError("phone: bad base64 from the desktop");
        saw.files[c->rel] = std::move(*bytes);
        texts.erase(c->rel);
        if (hooks.row_by_row) {
          store.files[c->rel] = saw.files[c->rel];
          commit_pending();
        }
      }
    } else if (std::holds_alternative<mobile::DoneSending>(m)) {
      if (hooks.row_by_row) commit_pending();
      break;
    } else {
      throw mobile::SyncError("phone: unexpected " + std::string(mobile::msg_name(m)));
    }
    if (!row) continue;
    if (hooks.row_by_row) commit_pending();
    if (hooks.cut_before && hooks.cut_before(*row)) {
      saw.cut = true;
      reset_connection(ch);
      return saw;
    }
    if (hooks.row_by_row) {
      const auto rel = row->cols.find("file_blob_path");
      if (row->table == "documents" && rel != row->cols.end() && rel->is_string() && !rel->get<std::string>().empty()) {
        pending = *row;  // committed once its file is in
      } else {
        commit(*row);
      }
    }
    saw.rows.push_back(std::move(*row));
  }
  if (!hooks.row_by_row) {
    try {
      store.merge(saw.rows, saw.manifest.tombstones);
    } catch (const mobile::SyncError&) {
      reset_connection(ch);
      throw;
    }
  }
  for (const auto& [rel, bytes] : saw.files) store.files[rel] = bytes;
  ch.abort();  // the phone hangs up: the desktop reads the end of the stream
  return saw;
}

}  // namespace lark::testing
