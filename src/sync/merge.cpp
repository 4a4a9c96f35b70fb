// Manifest, want and merge: see merge.h (the staging of a phone's rows is
// staging.cpp).
#include "sync/merge.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/error.h"
#include "core/file_name.h"
#include "mobile/error.h"
#include "sync/sql_value.h"
#include "vault/open.h"
#include "vault/schema.h"
#include "vault/text_limits.h"

namespace lark::sync {

namespace {

using mobile::Json;
using mobile::SyncError;

// The name of a condition that reaches the desktop for the first time under
// a passing name, its real name lost on the way (made unique like any other).
constexpr std::string_view kNamelessCondition = "Unnamed condition";
constexpr std::string_view kTriggerFilter =
    " FROM sqlite_master WHERE type = 'trigger' AND (name LIKE 'trg_%_sync_%' OR name LIKE 'trg_%_tombstone')";

std::optional<std::int64_t> id_of(vault::Db& db, std::string_view table, const std::string& uid) {
  auto st = db.cached("SELECT id FROM " + std::string(table) + " WHERE sync_uid = ?1");
  st->bind(1, uid);
  if (!st->step()) return std::nullopt;
  return st->i64(0);
}

// A value as text: a TEXT value itself, anything else (no file) empty.
std::string text_of(const SqlValue& v) {
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
}

// The rows that name each file path of a table with a blob column, kept
// in step with the merge's writes, so that the rule "one file belongs to one
// document" costs a look-up per row rather than a scan of the table.
class FileOwners {
 public:
  void load(vault::Db& vault, const SyncTable& t) {
    auto st = vault.prepare("SELECT sync_uid, " + std::string(t.blob_column) + " FROM " + std::string(t.name) +
                            " WHERE " + std::string(t.blob_column) + " <> ''");
    while (st.step()) {
      owners_[st.text(1)].push_back(st.is_null(0) ? std::nullopt : std::optional<std::string>(st.text(0)));
    }
  }
  // Whether a row other than the one of `uid` names `path`.
  bool named_by_other(const std::string& path, const std::string& uid) const {
    auto it = owners_.find(path);
    if (it == owners_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const auto& o) { return !o || *o != uid; });
  }
  void add(const std::string& path, const std::string& uid) {
    if (!path.empty()) owners_[path].push_back(uid);
  }
  void remove(const std::string& path, const std::string& uid) {
    auto it = owners_.find(path);
    if (it == owners_.end()) return;
    auto& list = it->second;
    if (auto o = std::find(list.begin(), list.end(), std::optional<std::string>(uid)); o != list.end()) list.erase(o);
    if (list.empty()) owners_.erase(it);
  }

 private:
  std::unordered_map<std::string, std::vector<std::optional<std::string>>> owners_;
};

// The vault's deletions, read in one pass, so that a phone row's look-up
// searches no database.
class Tombstones {
 public:
  explicit Tombstones(vault::Db& vault) {
    auto st = vault.prepare("SELECT entity_type, sync_uid, deleted_at FROM tombstones");
    while (st.step()) {
      if (st.is_null(0) || st.is_null(1) || st.is_null(2)) continue;  // matches no row
      deleted_at_.emplace(key(st.text(0), st.text(1)), st.text(2));
    }
  }
  // Whether the vault deleted the row `uid` of `entity` at or after `time`.
  bool covers(std::string_view entity, const std::string& uid, const std::string& time) const {
    auto it = deleted_at_.find(key(entity, uid));
    return it != deleted_at_.end() && it->second >= time;
  }

 private:
  static std::string key(std::string_view entity, std::string_view uid) {
    std::string k(entity);
    k += '\0';
    k += uid;
    return k;
  }
  std::unordered_map<std::string, std::string> deleted_at_;
};

// The vault's rows of one table by sync uid: id, time and file path, read in
// one pass over the table rather than a search of its index per phone row
// (which, on a large vault, reads and decrypts a page per row). The merge
// keeps it in step with its writes.
class LocalRows {
 public:
  struct Row {
    std::int64_t id = 0;
    std::string updated_at;
    std::string file;  // the blob column's text, empty for none
  };
  LocalRows(vault::Db& vault, const SyncTable& t) {
    std::string sql = "SELECT id, sync_uid, updated_at";
    if (!t.blob_column.empty()) sql += ", " + std::string(t.blob_column);
    sql += " FROM " + std::string(t.name) + " WHERE sync_uid IS NOT NULL";
    auto st = vault.prepare(sql);
    const bool file = !t.blob_column.empty();
    while (st.step()) rows_[st.text(1)] = Row{st.i64(0), st.text(2), file ? st.text(3) : std::string()};
  }
  const Row* find(const std::string& uid) const {
    auto it = rows_.find(uid);
    return it == rows_.end() ? nullptr : &it->second;
  }
  Row& put(const std::string& uid) { return rows_[uid]; }

 private:
  std::unordered_map<std::string, Row> rows_;
};

}  // namespace

mobile::Manifest build_manifest(vault::Db& vault) {
  return database_step([&] {
    mobile::Manifest m;
    for (const auto& t : SYNC_TABLES) {
      auto& list = m.tables[std::string(t.name)];
      auto st = vault.prepare("SELECT sync_uid, updated_at FROM " + std::string(t.name));
      while (st.step()) {
        if (st.is_null(0) || st.is_null(1)) throw SyncError("database: a synced row has no sync identity");
        list.push_back({st.text(0), st.text(1)});
      }
    }
    // A deletion older than the row of that uid the vault holds now (the
    // row came back in a later version) deletes nothing any more: a phone
    // that applied it before that row would lose the links to the row.
    auto st = vault.prepare("SELECT entity_type, sync_uid, deleted_at FROM tombstones");
    while (st.step()) {
      mobile::TombstoneEntry e{st.text(0), st.text(1), st.text(2)};
      if (const SyncTable* t = find_sync_entity(e.entity_type)) {
        auto newer = vault.cached("SELECT 1 FROM " + std::string(t->name) + " WHERE sync_uid = ?1 AND updated_at > ?2");
        newer->bind(1, e.sync_uid).bind(2, e.deleted_at);
        if (newer->step()) continue;
      }
      m.tombstones.push_back(std::move(e));
    }
    return m;
  });
}

mobile::Want compute_want(vault::Db& vault, const mobile::Manifest& peer) {
  check_manifest(peer, latest_accepted_time());
  return database_step([&] {
    mobile::Want want;
    const Tombstones tombstones(vault);
    for (const auto& t : SYNC_TABLES) {
      auto it = peer.tables.find(std::string(t.name));
      if (it == peer.tables.end()) continue;
      const LocalRows local_rows(vault, t);
      std::vector<std::string> wanted;
      std::set<std::string> seen;
      for (const auto& [uid, ts] : it->second) {
        if (tombstones.covers(t.entity_type, uid, ts)) continue;
        const LocalRows::Row* local = local_rows.find(uid);
        if (local && ts <= local->updated_at) continue;
        if (seen.insert(uid).second) wanted.push_back(uid);
      }
      if (!wanted.empty()) want.tables[std::string(t.name)] = std::move(wanted);
    }
    return want;
  });
}

namespace {

// A table's staged rows in id order: all held at once (`held`), or read one
// at a time as they are merged, so memory does not grow with the rows a
// phone sends.
class StagedRows {
 public:
  struct Staged {
    SqlValue id;
    SqlValue uid;
    SqlValue ts;
    std::vector<SqlValue> values;
  };

  StagedRows(vault::Db& staging, const SyncTable& t, bool held)
      : st_(staging.prepare("SELECT id, sync_uid, updated_at, " + column_list(t) + " FROM " + std::string(t.name) +
                            " ORDER BY id")),
        columns_(t.columns.size()),
        held_(held) {
    if (!held_) return;
    while (next()) all_.push_back(std::move(current_));
  }

  class iterator {
   public:
    iterator(StagedRows* rows, std::size_t at) : rows_(rows), at_(at) {}
    Staged& operator*() const { return rows_->held_ ? rows_->all_[at_] : rows_->current_; }
    iterator& operator++() {
      ++at_;
      if (!rows_->held_ && !rows_->next()) rows_ = nullptr;
      return *this;
    }
    bool operator!=(const iterator& o) const { return rows_ != o.rows_ || (rows_ && at_ != o.at_); }

   private:
    StagedRows* rows_;
    std::size_t at_;
  };

  // Held rows may be walked more than once; streamed ones once.
  iterator begin() {
    if (held_) return all_.empty() ? end() : iterator(this, 0);
    return next() ? iterator(this, 0) : end();
  }
  iterator end() { return held_ ? iterator(this, all_.size()) : iterator(nullptr, 0); }

 private:
  bool next() {
    if (!st_.step()) return false;
    current_ = Staged{read_value(st_, 0), read_value(st_, 1), read_value(st_, 2), {}};
    current_.values.reserve(columns_);
    for (std::size_t i = 0; i < columns_; ++i) current_.values.push_back(read_value(st_, static_cast<int>(3 + i)));
    return true;
  }

  vault::Stmt st_;
  std::size_t columns_;
  bool held_;
  Staged current_;
  std::vector<Staged> all_;
};

// Gives each merged document (vault id, staging id) the phone's tags. Both
// sides' tag names are read once; a document whose tags are already the
// phone's is left as it is.
void merge_document_tags(vault::Db& vault, vault::Db& staging,
                         const std::vector<std::pair<std::int64_t, std::int64_t>>& docs) {
  if (docs.empty()) return;
  std::unordered_map<std::int64_t, std::vector<std::string>> phone_tags;  // by staging id, in tag order
  {
    auto st = staging.prepare(
        "SELECT dt.document_id, t.name FROM document_tags dt JOIN tags t ON t.id = dt.tag_id\n"
        "  ORDER BY dt.document_id, dt.tag_id");
    while (st.step()) phone_tags[st.i64(0)].push_back(st.text(1));
  }
  std::unordered_map<std::string, std::int64_t> tag_ids;
  {
    auto st = vault.prepare("SELECT id, name FROM tags");
    while (st.step()) tag_ids.emplace(st.text(1), st.i64(0));
  }
  std::vector<std::int64_t> wanted, held;
  for (const auto& [vault_id, staging_id] : docs) {
    wanted.clear();
    if (auto it = phone_tags.find(staging_id); it != phone_tags.end()) {
      for (const auto& name : it->second) {
        auto id = tag_ids.find(name);
        if (id == tag_ids.end()) {
          vault.cached("INSERT INTO tags (name) VALUES (?1)")->bind(1, name).run();
          id = tag_ids.emplace(name, vault.last_insert_rowid()).first;
        }
        wanted.push_back(id->second);
      }
    }
    held.clear();
    {
      auto q = vault.cached("SELECT tag_id FROM document_tags WHERE document_id = ?1");
      q->bind(1, vault_id);
      while (q->step()) held.push_back(q->i64(0));
    }
    std::vector<std::int64_t> wanted_set = wanted;
    std::sort(wanted_set.begin(), wanted_set.end());
    wanted_set.erase(std::unique(wanted_set.begin(), wanted_set.end()), wanted_set.end());
    std::sort(held.begin(), held.end());
    if (held == wanted_set) continue;
    vault.cached("DELETE FROM document_tags WHERE document_id = ?1")->bind(1, vault_id).run();
    for (const auto tag_id : wanted) {
      vault.cached("INSERT OR IGNORE INTO document_tags (document_id, tag_id) VALUES (?1, ?2)")
          ->bind(1, vault_id)
          .bind(2, tag_id)
          .run();
    }
  }
  vault.exec("DELETE FROM tags WHERE id NOT IN (SELECT DISTINCT tag_id FROM document_tags)");
}

// Drops from the featured-document list ("featured_docs", a JSON array of
// ids) every id no document row holds, in the merge's transaction: a document
// the phone deleted must not leave its id pinned for the next document that
// takes it.
void drop_deleted_featured(vault::Db& vault) {
  auto text = vault::get_meta(vault, "featured_docs");
  if (!text) return;
  const Json ids = Json::parse(*text, nullptr, false);
  if (!ids.is_array()) return;
  Json kept = Json::array();
  for (const auto& id : ids) {
    if (!id.is_number_integer()) continue;
    auto q = vault.cached("SELECT 1 FROM documents WHERE id = ?1");
    q->bind(1, id.get<std::int64_t>());
    if (q->step()) kept.push_back(id);
  }
  if (kept.size() != ids.size()) vault::set_meta(vault, "featured_docs", kept.dump());
}

// The time of a row the merge writes in a version of its own, `ts` being the
// newer of the two versions it merged: two thousandths of a second after it.
// So the phone takes the merge's version over the one it holds, whichever
// way its clock is off, while any edit its user makes later still wins; and
// a version dated one thousandth earlier fits between the two (the name a
// condition passes through on its way to the phone, see exchange.h).
std::string merged_time(vault::Db& vault, const std::string& ts) {
  if (is_sync_time(ts)) return shift_time(ts, 2);
  auto st = vault.cached("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
  if (!st->step()) throw SyncError("database: no time");
  return st->text(0);
}

// The key of a vault condition in the name plan: its sync uid, or its id when
// it has none.
std::string condition_key(const vault::Stmt& st, int uid_col, int id_col) {
  return st.is_null(uid_col) ? "#" + std::to_string(st.i64(id_col)) : st.text(uid_col);
}

// A phone condition row the merge writes: its uid, and the name it sends
// (none when it leaves the name out).
struct WrittenCondition {
  std::string uid;
  std::optional<std::string> name;
};

// The phone's conditions that must take another name, uid -> new name.
//
// The names the merge leaves in place are settled first: every desktop
// condition the phone does not overwrite, and every one it overwrites without
// sending a name. Then each phone row that sends a name, in the order staged,
// keeps it when no other condition holds it, else takes "<name> (phone)",
// then "<name> (phone 2)" and on: the first name that no condition holds and
// that the phone sent for none of its own, so the phone can take it too.
std::map<std::string, std::string> plan_condition_names(vault::Db& vault, vault::Db& staging,
                                                        const std::vector<WrittenCondition>& written) {
  std::map<std::string, const WrittenCondition*> by_uid;
  for (const auto& w : written) by_uid[w.uid] = &w;
  std::map<std::string, std::string> holder;  // settled name -> key of its condition
  {
    auto st = vault.prepare("SELECT id, sync_uid, name FROM conditions");
    while (st.step()) {
      const std::string key = condition_key(st, 1, 0);
      auto w = by_uid.find(key);
      if (w != by_uid.end() && w->second->name) continue;  // its name comes from the phone
      if (!st.is_null(2)) holder[st.text(2)] = key;
    }
  }
  std::set<std::string> phone_names;  // every name the phone holds for a condition it sent
  {
    auto st = staging.prepare("SELECT name FROM conditions WHERE name IS NOT NULL");
    while (st.step()) phone_names.insert(st.text(0));
  }
  std::map<std::string, std::string> renamed;
  std::vector<const WrittenCondition*> clashing;
  for (const auto& w : written) {
    if (!w.name) continue;
    auto [it, free] = holder.emplace(*w.name, w.uid);
    if (!free && it->second != w.uid) clashing.push_back(&w);
  }
  for (const auto* w : clashing) {
    for (std::uint64_t k = 1;; ++k) {
      // The name is shortened first, at a character boundary, so the suffix
      // never takes it past the length a name may have.
      const std::string suffix = k == 1 ? " (phone)" : " (phone " + std::to_string(k) + ")";
      const std::size_t room = vault::text_limit("conditions", "name") - suffix.size();
      std::string candidate = std::string(vault::fit_text_bytes(*w->name, room)) + suffix;
      if (holder.contains(candidate) || phone_names.contains(candidate)) continue;
      holder.emplace(candidate, w->uid);
      renamed.emplace(w->uid, std::move(candidate));
      break;
    }
  }
  return renamed;
}

// Gives the journal entries linked to the condition `uid` that name it by its
// old text the new name, as a rename on the desktop does, each with a time
// after its own; lists them in `changed`.
void rename_journal_entries(vault::Db& vault, const std::string& uid, const std::string& old_name,
                            const std::string& new_name, MergeStats& stats) {
  const auto id = id_of(vault, "conditions", uid);
  if (!id) return;
  std::vector<std::pair<std::string, std::string>> entries;  // uid, time
  {
    auto st = vault.prepare(
        "SELECT sync_uid, updated_at FROM symptom_entries WHERE related_condition_id = ?1 AND condition = ?2 "
        "AND sync_uid IS NOT NULL");
    st.bind(1, *id).bind(2, old_name);
    while (st.step()) entries.emplace_back(st.text(0), st.is_null(1) ? std::string() : st.text(1));
  }
  for (const auto& [entry, ts] : entries) {
    vault.cached("UPDATE symptom_entries SET condition = ?1, updated_at = ?2 WHERE sync_uid = ?3")
        ->bind(1, new_name)
        .bind(2, merged_time(vault, ts))
        .bind(3, entry)
        .run();
    stats.changed.emplace_back("symptom_entries", entry);
  }
}

}  // namespace

MergeStats merge_staging(vault::Db& vault, Staging& s, const BeforeCommit& before_commit,
                         const FileAvailable& file_available) {
  return database_step([&] {
    MergeStats stats;
    vault::Transaction tx(vault, false);

    std::vector<std::string> trigger_sql;
    std::vector<std::string> trigger_names;
    {
      auto st = vault.prepare("SELECT sql, name" + std::string(kTriggerFilter));
      while (st.step()) {
        trigger_sql.push_back(st.text(0));
        trigger_names.push_back(st.text(1));
      }
    }
    for (const auto& name : trigger_names) {
      std::string quoted;
      for (char c : name) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
      vault.exec("DROP TRIGGER \"" + quoted + "\"");
    }

    // The desktop's condition names before the merge (uid -> name): what a
    // passing name the phone sends on another condition stands for.
    std::unordered_map<std::string, std::string> names_before;
    {
      auto st = vault.prepare("SELECT sync_uid, name FROM conditions WHERE sync_uid IS NOT NULL AND name IS NOT NULL");
      while (st.step()) names_before.emplace(st.text(0), st.text(1));
    }

    // The file paths some row named before the merge and may name no more.
    std::set<std::string> released;
    // The phone's deletions, unless the desktop changed the row later.
    {
      auto st = s.db.prepare("SELECT entity_type, sync_uid, deleted_at FROM tombstones");
      while (st.step()) {
        const SyncTable* t = find_sync_entity(st.text(0));
        if (!t) continue;
        const std::string uid = st.text(1);
        const std::string at = st.text(2);
        const std::string table(t->name);
        auto newer = vault.cached("SELECT 1 FROM " + table + " WHERE sync_uid = ?1 AND updated_at > ?2");
        newer->bind(1, uid).bind(2, at);
        // The phone's own row of that uid newer than its deletion (the row
        // came back there): the deletion is over; applying it before that
        // row would clear the links to it here for nothing.
        auto came_back = s.db.cached("SELECT 1 FROM " + table + " WHERE sync_uid = ?1 AND updated_at > ?2");
        came_back->bind(1, uid).bind(2, at);
        if (newer->step() || came_back->step()) {
          ++stats.kept;
          continue;
        }
        if (!t->blob_column.empty()) {
          // The file of a deleted document may be named by no row after the merge.
          auto f = vault.cached("SELECT " + std::string(t->blob_column) + " FROM " + table + " WHERE sync_uid = ?1");
          f->bind(1, uid);
          if (f->step() && !f->is_null(0) && !f->text(0).empty()) released.insert(f->text(0));
        }
        vault.cached("DELETE FROM " + table + " WHERE sync_uid = ?1")->bind(1, uid).run();
        stats.deleted += static_cast<std::uint64_t>(vault.changes());
        // A tombstone only ever moves forward in time.
        vault
            .cached(
                "INSERT INTO tombstones (entity_type, sync_uid, deleted_at) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (entity_type, sync_uid) DO UPDATE SET deleted_at = excluded.deleted_at "
                "WHERE excluded.deleted_at > tombstones.deleted_at")
            ->bind(1, t->entity_type)
            .bind(2, uid)
            .bind(3, at)
            .run();
      }
    }

    // The deletions as they stand now: the rows below write none.
    const Tombstones tombstones(vault);
    std::vector<std::pair<std::int64_t, std::int64_t>> merged_docs;  // vault id, staging id
    struct Rename {
      std::string uid, from, to;
    };
    std::vector<Rename> renames;
    for (const auto& t : SYNC_TABLES) {
      const std::string table(t.name);
      const std::size_t n = t.columns.size();
      // The condition names are planned over all rows first; any other
      // table's rows are read one at a time.
      StagedRows rows(s.db, t, t.name == "conditions");
      std::string insert_sql = "INSERT INTO " + table + " (sync_uid, updated_at, " + column_list(t) + ") VALUES (";
      for (std::size_t i = 0; i < n + 2; ++i) insert_sql += (i ? ", ?" : "?") + std::to_string(i + 1);
      insert_sql += ")";
      const std::string current_sql = "SELECT " + column_list(t) + " FROM " + table + " WHERE id = ?1";
      // The file and the columns that describe it stay or go together.
      std::uint64_t file_columns = 0;
      std::size_t blob_col = n;
      for (std::size_t i = 0; i < n; ++i) {
        const auto name = t.columns[i].name;
        if (name == t.blob_column) blob_col = i;
        if (!t.blob_column.empty() &&
            (name == t.blob_column || name == "original_filename" || name == "mime_type" || name == "file_size")) {
          file_columns |= std::uint64_t{1} << i;
        }
      }
      std::size_t name_col = n;  // the unique name of a condition
      if (t.name == "conditions") {
        for (std::size_t i = 0; i < n; ++i) {
          if (t.columns[i].name == "name") name_col = i;
        }
      }
      std::size_t file_name_col = n;  // a document's original file name
      if (t.name == "documents") {
        for (std::size_t i = 0; i < n; ++i) {
          if (t.columns[i].name == "original_filename") file_name_col = i;
        }
      }
      // Which rows name each file, read once: a look-up per row by path would
      // scan the whole table each time (no index on the path).
      FileOwners owners;
      if (blob_col < n) owners.load(vault, t);
      const std::uint64_t all_columns = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
      auto carried_of = [&](const std::string& uid) {
        auto found = s.carried.find({table, uid});
        return found == s.carried.end() ? all_columns : found->second;
      };

      // The vault's rows of this table; the placeholder names below leave
      // their ids, times and files as they are.
      LocalRows local_rows(vault, t);

      // A phone row whose name is of the passing form (see exchange.h),
      // whatever uid it names, never gives a condition that name. One of its
      // own uid (an exchange cut between its two rounds) keeps the desktop's
      // name. One of another condition's uid stands for that condition's
      // name as the phone showed it, which the phone's user moved (a swap
      // through another name, a condition deleted and made again under the
      // name shown, the name typed): the row takes the name the desktop held
      // for that condition before the merge. A uid the desktop holds no
      // condition of leaves the desktop's name, or, for a condition the
      // desktop does not hold (a restore took it away, or it is new),
      // kNamelessCondition. Either way the phone gets the row back dated
      // after its version. A name the desktop holds for that very row (its
      // user typed it) is no passing name.
      std::map<std::string, std::string> passing_named;  // uid -> the passing name it carried
      if (name_col < n) {
        for (auto& r : rows) {
          if (!std::holds_alternative<std::string>(r.uid)) continue;
          const std::string& uid = std::get<std::string>(r.uid);
          const std::uint64_t name_bit = std::uint64_t{1} << name_col;
          const std::uint64_t carried = carried_of(uid);
          if (!(carried & name_bit) || !std::holds_alternative<std::string>(r.values[name_col])) continue;
          const std::string name = std::get<std::string>(r.values[name_col]);
          const auto named = passing_name_uid(name);
          if (!named) continue;
          const auto own = names_before.find(uid);
          if (own != names_before.end() && own->second == name) continue;
          passing_named[uid] = name;
          const auto real = *named == uid ? names_before.end() : names_before.find(*named);
          if (real != names_before.end()) {
            r.values[name_col] = real->second;
          } else if (local_rows.find(uid)) {
            s.carried[{table, uid}] = carried & ~name_bit;
          } else {
            r.values[name_col] = std::string(kNamelessCondition);
          }
        }
      }

      // Condition names: which phone rows must take another name. The
      // desktop rows the phone overwrites with a name of its own first give
      // up their old names for the length of the merge (a placeholder each),
      // so neither the order the rows come in nor a name passed from one
      // condition to another makes a row clash on the way.
      std::map<std::string, std::string> renamed;
      if (name_col < n) {
        std::vector<WrittenCondition> written;
        std::vector<std::string> overwritten;
        for (const auto& r : rows) {
          if (!std::holds_alternative<std::string>(r.uid)) continue;
          const std::string& uid = std::get<std::string>(r.uid);
          const std::string ts = std::holds_alternative<std::string>(r.ts) ? std::get<std::string>(r.ts) : std::string();
          if (tombstones.covers(t.entity_type, uid, ts)) continue;
          const LocalRows::Row* local = local_rows.find(uid);
          if (local && ts <= local->updated_at) continue;
          WrittenCondition w{uid, std::nullopt};
          if ((carried_of(uid) & (std::uint64_t{1} << name_col)) && std::holds_alternative<std::string>(r.values[name_col])) {
            w.name = std::get<std::string>(r.values[name_col]);
            if (local) overwritten.push_back(uid);
          }
          written.push_back(std::move(w));
        }
        renamed = plan_condition_names(vault, s.db, written);
        for (const auto& uid : overwritten) {
          vault.cached("UPDATE conditions SET name = ?1 WHERE sync_uid = ?2")->bind(1, "\x1f" + uid).bind(2, uid).run();
        }
      }

      for (auto& r : rows) {
        if (!std::holds_alternative<std::string>(r.uid)) continue;
        const std::string uid = std::get<std::string>(r.uid);
        const std::string ts = std::holds_alternative<std::string>(r.ts) ? std::get<std::string>(r.ts) : std::string();
        if (tombstones.covers(t.entity_type, uid, ts)) continue;

        for (const auto& fk : t.foreign_keys) {
          std::size_t col = 0;
          while (t.columns[col].name != fk.column) ++col;
          SqlValue& v = r.values[col];
          if (auto p = s.parent_uids.find({table, uid, std::string(fk.column)}); p != s.parent_uids.end()) {
            const auto id = id_of(vault, fk.table, p->second);
            v = id ? SqlValue(*id) : SqlValue(nullptr);
          } else if (std::holds_alternative<std::int64_t>(v)) {
            // A staging row id: through the staged row's uid to the vault's id.
            auto q = s.db.cached("SELECT sync_uid FROM " + std::string(fk.table) + " WHERE id = ?1");
            q->bind(1, std::get<std::int64_t>(v));
            std::optional<std::int64_t> id;
            if (q->step() && !q->is_null(0)) id = id_of(vault, fk.table, q->text(0));
            v = id ? SqlValue(*id) : SqlValue(nullptr);
          }
        }

        std::string blob_path;
        if (blob_col < n) {
          const std::size_t col = blob_col;
          if (std::holds_alternative<std::string>(r.values[col])) blob_path = std::get<std::string>(r.values[col]);
        }

        const LocalRows::Row* local = local_rows.find(uid);
        if (local && ts <= local->updated_at) continue;
        if (!blob_path.empty() && owners.named_by_other(blob_path, uid)) {
          // One file belongs to one document: this row alone stays out.
          stats.refused.push_back({table, uid, "a phone document names the file of another document"});
          continue;
        }
        const std::uint64_t carried = carried_of(uid);
        std::string time = ts;
        std::int64_t inserted_id = 0;
        if (auto it = renamed.find(uid); it != renamed.end()) {
          // A name another condition keeps (both sides made "Tinnitus"): the
          // phone's row takes the free name, dated after the phone's version.
          auto& name = std::get<std::string>(r.values[name_col]);
          renames.push_back({uid, name, it->second});
          name = it->second;
          time = merged_time(vault, ts);
          stats.changed.emplace_back(table, uid);
        }
        if (auto it = passing_named.find(uid); it != passing_named.end()) {
          time = merged_time(vault, ts);
          stats.changed.emplace_back(table, uid);
          // The phone's journal entries that name the condition by its
          // passing name take the name it keeps.
          const bool sends_name = carried_of(uid) & (std::uint64_t{1} << name_col);
          const auto desktop_name = names_before.find(uid);
          if (sends_name) {
            renames.push_back({uid, it->second, std::get<std::string>(r.values[name_col])});
          } else if (desktop_name != names_before.end()) {
            renames.push_back({uid, it->second, desktop_name->second});
          }
        }
        if (file_name_col < n && std::holds_alternative<std::string>(r.values[file_name_col])) {
          // A phone's file name is kept only in the form an export could
          // write it: nothing that hides the file or moves a terminal or the
          // text direction, and a name left empty by that becomes "file".
          auto& file_name = std::get<std::string>(r.values[file_name_col]);
          if (!file_name.empty()) {
            std::string safe = core::safe_file_name(file_name);
            if (safe.empty()) safe = "file";
            if (safe != file_name) {
              // Changed here: the phone takes the desktop's version back.
              file_name = std::move(safe);
              time = merged_time(vault, ts);
              stats.changed.emplace_back(table, uid);
            }
          }
        }
        if (!blob_path.empty() && s.moved_files.contains({table, uid})) {
          // The file is kept under a name of the desktop's own: the phone
          // takes the row back with it.
          time = merged_time(vault, ts);
          stats.changed.emplace_back(table, uid);
        }
        if (!local) {
          auto st = vault.cached(insert_sql);
          st->bind(1, uid).bind(2, time);
          for (std::size_t i = 0; i < n; ++i) bind_value(*st, static_cast<int>(i + 3), r.values[i]);
          st->run();
          ++stats.inserted;
          if (blob_col < n) owners.add(text_of(r.values[blob_col]), uid);
          // Not kept among the local rows: a uid is staged once.
          inserted_id = vault.last_insert_rowid();
        } else {
          std::uint64_t cols = carried;
          if (blob_col < n) {
            const std::string kept = local->file;
            const bool sends_file = cols & (std::uint64_t{1} << blob_col);
            const bool replaced = sends_file && !blob_path.empty() &&
                                  (blob_path == kept || !file_available || file_available(blob_path));
            if (!kept.empty() && !replaced) {
              // The row leaves the file out, names none, or names one that is
              // not here: the desktop's file stays with its name, size and
              // type, and the phone gets the desktop's version back.
              cols &= ~file_columns;
              blob_path.clear();
              time = merged_time(vault, ts);
              stats.changed.emplace_back(table, uid);
            }
            if (cols & (std::uint64_t{1} << blob_col)) {
              const std::string now_named = text_of(r.values[blob_col]);
              if (now_named != kept) {
                owners.remove(kept, uid);
                owners.add(now_named, uid);
                if (!kept.empty()) released.insert(kept);
                local_rows.put(uid).file = now_named;
              }
            }
          }
          {
            // A column that keeps its value is left out: writing it would
            // rewrite its indexes for nothing.
            auto now = vault.cached(current_sql);
            now->bind(1, local->id);
            if (!now->step()) throw SyncError("database: merged row vanished");
            for (std::size_t i = 0; i < n; ++i) {
              const std::uint64_t bit = std::uint64_t{1} << i;
              if ((cols & bit) && read_value(*now, static_cast<int>(i)) == r.values[i]) cols &= ~bit;
            }
          }
          std::string update_sql = "UPDATE " + table + " SET updated_at = ?1";
          std::vector<std::size_t> set;
          for (std::size_t i = 0; i < n; ++i) {
            if (!(cols & (std::uint64_t{1} << i))) continue;
            set.push_back(i);
            update_sql += ", " + std::string(t.columns[i].name) + " = ?" + std::to_string(set.size() + 1);
          }
          update_sql += " WHERE id = ?" + std::to_string(set.size() + 2);
          auto st = vault.cached(update_sql);
          st->bind(1, time);
          for (std::size_t k = 0; k < set.size(); ++k) bind_value(*st, static_cast<int>(k + 2), r.values[set[k]]);
          st->bind(static_cast<int>(set.size() + 2), local->id);
          st->run();
          ++stats.updated;
          local_rows.put(uid).updated_at = time;
        }
        if (t.name == "documents" && std::holds_alternative<std::int64_t>(r.id)) {
          merged_docs.emplace_back(local ? local->id : inserted_id, std::get<std::int64_t>(r.id));
        }
        if (!blob_path.empty()) stats.blob_paths.push_back(blob_path);
      }
    }

    // The journal entries of a renamed condition, the phone's included, now
    // that every row is in.
    for (const auto& r : renames) rename_journal_entries(vault, r.uid, r.from, r.to, stats);
    // A condition the phone holds under its passing name in the version held
    // here as well: no side's version is newer, so the desktop's is dated
    // after the phone's and goes back to it, its real name with it.
    for (const auto& [uid, time] : s.passing_ties) {
      auto q = vault.cached("UPDATE conditions SET updated_at = ?1 WHERE sync_uid = ?2 AND updated_at = ?3");
      q->bind(1, merged_time(vault, time)).bind(2, uid).bind(3, time).run();
      if (vault.changes() > 0) stats.changed.emplace_back("conditions", uid);
    }
    // A condition dated just one thousandth after the phone's version leaves
    // no room for the version the phone passes through on the way to it.
    for (const auto& [uid, phone_time] : s.phone_condition_times) {
      if (!is_sync_time(phone_time)) continue;
      auto q = vault.cached("UPDATE conditions SET updated_at = ?1 WHERE sync_uid = ?2 AND updated_at = ?3");
      q->bind(1, shift_time(phone_time, 2)).bind(2, uid).bind(3, shift_time(phone_time, 1)).run();
    }
    // The files no row names any more: removed once the merge commits.
    if (!released.empty()) {
      std::unordered_set<std::string> named;
      for (const auto& t : SYNC_TABLES) {
        if (t.blob_column.empty()) continue;
        auto st = vault.prepare("SELECT " + std::string(t.blob_column) + " FROM " + std::string(t.name) + " WHERE " +
                                std::string(t.blob_column) + " <> ''");
        while (st.step()) named.insert(st.text(0));
      }
      for (const auto& rel : released) {
        if (!named.contains(rel)) stats.dropped_files.push_back(rel);
      }
    }
    if (stats.deleted > 0) drop_deleted_featured(vault);
    merge_document_tags(vault, s.db, merged_docs);
    for (const auto& sql : trigger_sql) vault.exec(sql);
    if (before_commit) before_commit(stats);
    tx.commit();
    vault::follow_page_cache(vault);
    return stats;
  });
}

}  // namespace lark::sync
