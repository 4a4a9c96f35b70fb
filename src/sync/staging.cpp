// The staging of a phone's rows before the merge: every row checked, then
// kept in a staging database of its own until merge_staging takes it. See
// merge.h.
#include "sync/merge.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "mobile/error.h"
#include "sync/sql_value.h"
#include "vault/open.h"
#include "vault/schema.h"
#include "vault/text_limits.h"

namespace lark::sync {

namespace {

using mobile::Json;
using mobile::SyncError;

[[noreturn]] void refuse(const std::string& text) { throw SyncError(text); }

// The database value of one phone column value, checked against its kind.
SqlValue column_value(const SyncTable& t, const SyncColumn& c, const Json& v) {
  const std::string table(t.name);
  if (v.is_null()) return nullptr;
  auto refuse = [&] [[noreturn]] () { throw SyncError("bad value for " + table + "." + std::string(c.name)); };
  switch (c.kind) {
    case ColumnKind::Integer:
      if (v.is_boolean()) return std::int64_t{v.get<bool>() ? 1 : 0};
      if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
      }
      refuse();
    case ColumnKind::Real:
      if (v.is_number()) return v.get<double>();
      refuse();
    case ColumnKind::Text:
      if (v.is_string()) {
        if (v.get_ref<const std::string&>().size() > sync_text_limit(t, c)) refuse();
        return v.get<std::string>();
      }
      refuse();
  }
  refuse();
}

// The limit a phone row breaks that the desktop's commands keep (so the
// desktop never stores such a row, and refuses this one alone), or nothing: a
// text longer than its column's, a tag longer than a tag name's, more tags
// than a document may carry.
std::optional<std::string> limit_broken(const SyncTable& t, const Json& cols) {
  for (const auto& c : t.columns) {
    if (c.kind != ColumnKind::Text) continue;
    auto it = cols.find(std::string(c.name));
    if (it != cols.end() && it->is_string() && it->get_ref<const std::string&>().size() > sync_text_limit(t, c)) {
      return "text too long in " + std::string(t.name) + "." + std::string(c.name);
    }
  }
  if (auto it = cols.find("__tags__"); it != cols.end() && it->is_array()) {
    if (it->size() > vault::MAX_TAGS_PER_DOCUMENT) return "too many tags in row of " + std::string(t.name);
    for (const auto& tag : *it) {
      if (tag.is_string() && tag.get_ref<const std::string&>().size() > vault::text_limit("tags", "name")) {
        return "bad tag in row of " + std::string(t.name);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

StagingFile& StagingFile::operator=(StagingFile&& o) noexcept {
  if (this != &o) {
    StagingFile gone(std::move(*this));
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

StagingFile::~StagingFile() {
  if (!path_.empty()) core::file_ops().unlink(path_.c_str());
}

Staging open_staging(const std::vector<mobile::TombstoneEntry>& tombstones, const std::filesystem::path& folder) {
  Staging s;
  s.latest_time = latest_accepted_time();
  if (tombstones.size() > MAX_SYNC_ROWS) refuse("too many tombstones");
  for (const auto& t : tombstones) {
    check_uid(t.sync_uid, "tombstone");
    check_time(t.deleted_at, s.latest_time, "tombstone");
  }
  if (!folder.empty()) {
    std::uint8_t rnd[8];
    if (RAND_bytes(rnd, sizeof rnd) != 1) throw SyncError("encryption failed");
    const std::filesystem::path path = folder / (".sync-staging-" + core::hex_encode(rnd) + ".part");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw SyncError("io: " + mobile::os_error_text(errno));
    ::close(fd);
    s.file = StagingFile(path);
  }
  database_step([&] {
    if (s.file.path().empty()) {
      s.db = vault::Db::open_memory();
    } else {
      s.db = vault::Db::open(s.file.path().string());
      std::uint8_t key[32];
      if (RAND_bytes(key, sizeof key) != 1) throw SyncError("encryption failed");
      s.db.key(key);
      OPENSSL_cleanse(key, sizeof key);
      // Spilled pages go to the file unsynced, and no journal is ever made
      // beside it: it never outlives the run.
      s.db.exec("PRAGMA journal_mode = OFF; PRAGMA cache_size = -4096; PRAGMA synchronous = OFF;");
    }
    vault::ensure_app_meta(s.db);
    vault::migrate_schema(s.db);
    vault::Transaction tx(s.db);
    for (const auto& t : tombstones) {
      auto st = s.db.cached("INSERT OR REPLACE INTO tombstones (entity_type, sync_uid, deleted_at) VALUES (?1, ?2, ?3)");
      st->bind(1, t.entity_type).bind(2, t.sync_uid).bind(3, t.deleted_at).run();
    }
    tx.commit();
    // The rows that follow go into one transaction that is never committed,
    // without a journal: the staging database lives only as long as the run,
    // and any failure in it ends the run, so nothing is ever rolled back
    // here (a statement of its own per row, or a statement journal per row,
    // would cost more than the row).
    s.db.exec("PRAGMA journal_mode = OFF; BEGIN");
  });
  return s;
}

bool stage_row(Staging& s, mobile::Row row) {
  const SyncTable* t = find_sync_table(row.table);
  if (!t) return false;
  const std::string table(t->name);
  if (!row.cols.is_object()) refuse("bad row for " + table);
  if (++s.rows > MAX_SYNC_ROWS) refuse("too many rows");
  auto& cols = row.cols;

  const auto uid_it = cols.find("sync_uid");
  const auto ts_it = cols.find("updated_at");
  if (uid_it == cols.end() || !uid_it->is_string()) refuse("bad sync uid in row of " + table);
  if (ts_it == cols.end() || !ts_it->is_string()) refuse("bad time in row of " + table);
  const std::string uid = uid_it->get<std::string>();
  const std::string ts = ts_it->get<std::string>();
  check_uid(uid, "row of " + table);
  check_time(ts, s.latest_time, "row of " + table);

  // Parents named by uid are resolved in the vault at merge time.
  // A column given as its parent's uid is staged as NULL, whatever the row
  // says under the column's own name.
  std::vector<std::pair<std::string, std::string>> parents;
  std::uint64_t by_parent = 0;  // bit i: the table's column i
  for (const auto& fk : t->foreign_keys) {
    auto it = cols.find("__fk__" + std::string(fk.column));
    if (it == cols.end()) continue;
    if (it->is_string()) {
      check_uid(it->get_ref<const std::string&>(), "parent of " + table);
      parents.emplace_back(std::string(fk.column), it->get<std::string>());
    }
    for (std::size_t i = 0; i < t->columns.size(); ++i) {
      if (t->columns[i].name == fk.column) by_parent |= std::uint64_t{1} << i;
    }
  }

  if (auto why = limit_broken(*t, cols)) {
    s.refused.push_back({table, uid, std::move(*why)});
    return false;
  }
  std::vector<std::string> tags;
  if (auto it = cols.find("__tags__"); it != cols.end() && it->is_array()) {
    for (const auto& tag : *it) {
      if (tag.is_string()) tags.push_back(tag.get<std::string>());
    }
  }

  std::vector<std::string_view> names{"sync_uid", "updated_at"};
  std::vector<SqlValue> values{uid, ts};
  std::uint64_t present = 0;  // bit i: the table's column i
  for (std::size_t i = 0; i < t->columns.size(); ++i) {
    const auto& c = t->columns[i];
    const bool parent = by_parent & (std::uint64_t{1} << i);
    auto it = parent ? cols.end() : cols.find(std::string(c.name));
    if (!parent && it == cols.end()) continue;
    present |= std::uint64_t{1} << i;
    SqlValue v = parent ? SqlValue(nullptr) : column_value(*t, c, *it);
    if (c.name == t->blob_column && std::holds_alternative<std::string>(v)) {
      auto& rel = std::get<std::string>(v);
      if (!rel.empty()) {
        if (!is_protocol_blob_path(rel)) refuse("bad blob path");
        std::string home = phone_file_home(rel, uid);
        if (home != rel) {
          s.moved_files.emplace(table, uid);
          s.file_homes[rel] = home;
        }
        rel = std::move(home);
      }
    }
    names.push_back(c.name);
    values.push_back(std::move(v));
  }

  database_step([&] {
    std::string& sql = s.insert_sql[{t, present}];
    if (sql.empty()) {
      sql = "INSERT INTO \"" + table + "\" (";
      std::string marks;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) {
          sql += ", ";
          marks += ", ";
        }
        sql += "\"" + std::string(names[i]) + "\"";
        marks += "?" + std::to_string(i + 1);
      }
      sql += ") VALUES (" + marks + ")";
    }
    auto st = s.db.cached(sql);
    for (std::size_t i = 0; i < values.size(); ++i) bind_value(*st, static_cast<int>(i + 1), values[i]);
    st->run();
    const std::int64_t row_id = s.db.last_insert_rowid();
    for (const auto& name : tags) {
      s.db.cached("INSERT OR IGNORE INTO tags (name) VALUES (?1)")->bind(1, name).run();
      auto q = s.db.cached("SELECT id FROM tags WHERE name = ?1");
      q->bind(1, name);
      if (!q->step()) throw SyncError("database: tag vanished");
      const auto tag_id = q->i64(0);
      s.db.cached("INSERT OR IGNORE INTO document_tags (document_id, tag_id) VALUES (?1, ?2)")
          ->bind(1, row_id)
          .bind(2, tag_id)
          .run();
    }
  });
  for (auto& [column, parent] : parents) s.parent_uids[{table, uid, column}] = std::move(parent);
  s.carried[{table, uid}] = present;
  return true;
}

}  // namespace lark::sync
