// Rows as the exchange sends them, and the check on what commands store: see
// row_fit.h.
#include "sync_rows/row_fit.h"

#include <sqlite3.h>

#include <cmath>

#include "core/error.h"
#include "core/hex.h"
#include "vault/text_limits.h"

namespace lark::sync {

using mobile::Json;

// The SELECT lists sync_uid and updated_at first, then the registry's columns in registry order.
// Table and column names come from the registry, and the uid reaches SQL only as a bound
// parameter.
std::optional<mobile::Row> read_synced_row(vault::Db& db, const SyncTable& t, const std::string& uid) {
  const std::string table(t.name);
  auto st = db.cached("SELECT sync_uid, updated_at, " + column_list(t) + " FROM " + table + " WHERE sync_uid = ?1");
  st->bind(1, uid);
  // No row with this uid gives nothing, with no error.
  if (!st->step()) return std::nullopt;
  mobile::Row r{table, Json::object()};
  const int n = st->column_count();
  for (int i = 0; i < n; ++i) {
    // Result positions map to names by that order: 0 and 1 are the two fixed columns, and position
    // i ≥ 2 is t.columns[i - 2].
    const std::string name = i == 0 ? "sync_uid" : i == 1 ? "updated_at" : std::string(t.columns[i - 2].name);
    Json v;
    // The value is carried by the storage class SQLite reports for this row, not by the column's
    // declared kind.
    switch (sqlite3_column_type(st->raw(), i)) {
      case SQLITE_INTEGER: v = st->i64(i); break;
      case SQLITE_FLOAT: {
        const double d = st->f64(i);
        // NaN and the infinities have no JSON number form, so they travel as null.
        v = std::isfinite(d) ? Json(d) : Json(nullptr);
        break;
      }
      case SQLITE_TEXT: v = st->text(i); break;
      // Blob bytes travel as hex text, two characters per byte.
      case SQLITE_BLOB: v = core::hex_encode(st->blob(i)); break;
      default: v = nullptr;
    }
    r.cols[name] = std::move(v);
  }
  // Resetting returns the cached statement to its start before the foreign-key and tag queries
  // run.
  st->reset();
  for (const auto& fk : t.foreign_keys) {
    const std::string c(fk.column);
    // Only an integer id is swapped for a uid. A null or other value stays under the column's own
    // name, and no "__fk__" entry is added.
    if (!r.cols[c].is_number_integer()) continue;
    auto q = db.cached("SELECT sync_uid FROM " + std::string(fk.table) + " WHERE id = ?1");
    q->bind(1, r.cols[c].get<std::int64_t>());
    // For example, related_condition_id 7 becomes "__fk__related_condition_id" holding condition
    // 7's sync_uid. A missing parent or a null uid gives null. The local id is then dropped, so
    // only the uid is sent.
    r.cols["__fk__" + c] = q->step() && !q->is_null(0) ? Json(q->text(0)) : Json(nullptr);
    q->reset();
    r.cols.erase(c);
  }
  // Only documents carry tags, read through the document_tags join by the document's uid.
  if (t.name == "documents") {
    Json tags = Json::array();
    auto q = db.cached(
        "SELECT t.name FROM document_tags dt\n  JOIN tags t ON t.id = dt.tag_id\n  JOIN documents d ON d.id = "
        "dt.document_id\n  WHERE d.sync_uid = ?1");
    q->bind(1, uid);
    while (q->step()) tags.push_back(q->text(0));
    r.cols["__tags__"] = std::move(tags);
  }
  return r;
}

// The tag count is checked before the size, so a row failing both is refused for its tags.
std::optional<std::string> row_refusal(const mobile::Row& row, std::size_t max_row_bytes) {
  if (auto tags = row.cols.find("__tags__");
      tags != row.cols.end() && tags->is_array() && tags->size() > vault::MAX_TAGS_PER_DOCUMENT) {
    return "too many tags in row of " + row.table;
  }
  // A row exactly max_row_bytes long is carried.
  if (mobile::row_text_size(row) > max_row_bytes) return "row too large";
  return std::nullopt;
}

namespace {

// Gives the noun used in check_row_fits' message. A table not listed here reads as "record".
std::string_view record_noun(std::string_view table) {
  if (table == "conditions") return "condition";
  if (table == "documents") return "document";
  if (table == "symptom_entries") return "journal entry";
  if (table == "appointments") return "appointment";
  if (table == "deadlines") return "deadline";
  if (table == "record_requests") return "record request";
  return "record";
}

}  // namespace

void check_row_fits(vault::Db& db, std::string_view table, std::int64_t id) {
  const SyncTable* t = find_sync_table(table);
  // A table outside the registry is not synced, so it has no limit to keep.
  if (!t) return;
  std::string uid;
  {
    auto st = db.cached("SELECT sync_uid FROM " + std::string(t->name) + " WHERE id = ?1");
    st->bind(1, id);
    // A missing row or a row without a uid has nothing the exchange would send.
    if (!st->step() || st->is_null(0)) return;
    uid = st->text(0);
    st->reset();
  }
  const auto row = read_synced_row(db, *t, uid);
  if (!row) return;
  // The tag count has a sentence of its own, from the commands that set tags.
  if (auto tags = row->cols.find("__tags__"); tags != row->cols.end() && tags->is_array()) {
    // check_tag_count raises its own failure, before the size is even measured.
    vault::check_tag_count(tags->size());
  }
  const std::size_t size = mobile::row_text_size(*row);
  // Equality passes, matching row_refusal.
  if (size <= mobile::DEFAULT_MAX_ROW_BYTES) return;
  // Produces, for example, "This document is too large to sync with a phone: its text and tags
  // take 16,777,300 bytes when sent, and the limit is 16,777,216.".
  const std::string what = t->name == "documents" ? "its text and tags take " : "its text takes ";
  throw core::app_error(core::ErrorKind::Validation,
                        "This " + std::string(record_noun(table)) + " is too large to sync with a phone: " + what +
                            vault::group_thousands(size) + " bytes when sent, and the limit is " +
                            vault::group_thousands(mobile::DEFAULT_MAX_ROW_BYTES) + ".");
}

// A savepoint nests inside any open transaction, so the guard works whether or not the caller
// began one.
FittingWrite::FittingWrite(vault::Db& db) : db_(db) { db_.exec("SAVEPOINT fitting_write"); }

FittingWrite::~FittingWrite() {
  // After release() the savepoint no longer exists, so there is nothing to undo.
  if (done_) return;
  try {
    // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE follows to remove
    // it. Failures are swallowed because a destructor that throws during stack unwinding ends the
    // program.
    db_.exec("ROLLBACK TO fitting_write; RELEASE fitting_write");
  } catch (...) {
  }
}

void FittingWrite::release() {
  db_.exec("RELEASE fitting_write");
  // done_ is set only after RELEASE succeeds, so if RELEASE throws, the destructor still rolls the
  // writes back.
  done_ = true;
}

}  // namespace lark::sync
