// Claim dates store: create, list, mark done, delete.
#include "claims/deadlines.h"

#include "claims/record_rows.h"
#include "core/time.h"
#include "vault/text_limits.h"

namespace lark::claims {

namespace {

// The eight columns in the index order that map_deadline reads them. The trailing space lets
// callers append "FROM ..." directly.
constexpr const char* kColumns = "SELECT id, title, due_date, source, related_condition_id, done, created_at, kind ";
constexpr const char* kNotFound = "Deadline not found.";

// Each column is read by index, and its name is passed along for the helpers to use. The stored
// done integer becomes true for any nonzero value.
Deadline map_deadline(const vault::Stmt& st) {
  Deadline d;
  d.id = rec::col_i64(st, 0, "id");
  d.title = rec::col_text(st, 1, "title");
  d.due_date = rec::col_text(st, 2, "due_date");
  d.source = rec::col_opt_text(st, 3, "source");
  d.related_condition_id = rec::col_opt_i64(st, 4, "related_condition_id");
  d.done = rec::col_i64(st, 5, "done") != 0;
  d.created_at = rec::col_text(st, 6, "created_at");
  d.kind = rec::col_text(st, 7, "kind");
  return d;
}

}  // namespace

// relatedConditionId is only read when the key is present, so a missing key leaves it empty. The
// kind is only overwritten when the key is present, so a missing kind stays "filed".
NewDeadline read_new_deadline(const core::Record& r) {
  NewDeadline n;
  n.title = r.text("title");
  n.due_date = r.text("dueDate");
  n.source = r.opt_text("source");
  if (r.has("relatedConditionId")) n.related_condition_id = core::take_optional_i64_value(r.find("relatedConditionId"));
  if (const core::Json* kind = r.find("kind")) n.kind = core::read_text(*kind);
  return n;
}

core::Json deadline_json(const Deadline& d) {
  core::Json j = core::Json::object();
  j["id"] = d.id;
  j["title"] = d.title;
  j["dueDate"] = d.due_date;
  j["source"] = rec::opt_json(d.source);
  j["relatedConditionId"] = rec::opt_json(d.related_condition_id);
  j["done"] = d.done;
  j["createdAt"] = d.created_at;
  j["kind"] = d.kind;
  return j;
}

// The title is stored in its trimmed form. The due date is only tested for blankness after
// trimming; it is bound exactly as it was passed in.
Deadline create_deadline(vault::Db& db, const NewDeadline& in) {
  std::string title(rec::trim_white_space(in.title));
  if (title.empty()) throw rec::invalid("A short name for the deadline is required.");
  if (rec::trim_white_space(in.due_date).empty()) throw rec::invalid("The date is required.");
  // The test is an exact, case-sensitive match, so "Due" is refused.
  if (in.kind != "filed" && in.kind != "due") throw rec::invalid("Entry kind must be 'filed' or 'due'.");
  vault::check_text_length("deadlines", "title", title);
  vault::check_text_length("deadlines", "due_date", in.due_date);
  vault::check_text_length("deadlines", "source", in.source);

  auto ins = db.prepare(
      "INSERT INTO deadlines (title, due_date, source, related_condition_id, created_at, kind) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  ins.bind(1, title);
  ins.bind(2, in.due_date);
  ins.bind(3, in.source);
  ins.bind(4, in.related_condition_id);
  ins.bind(5, core::now_iso8601_utc());
  ins.bind(6, in.kind);
  ins.run();

  // The new row is read back by last_insert_rowid on this same connection. The caller therefore
  // receives the stored row, with its id and created_at.
  auto st = db.prepare(std::string(kColumns) + "FROM deadlines WHERE id = ?1");
  st.bind(1, db.last_insert_rowid());
  if (!st.step()) throw rec::invalid(kNotFound);
  return map_deadline(st);
}

std::vector<Deadline> list_deadlines(vault::Db& db) {
  // Open rows (done 0) come before finished ones (done 1). Due dates compare as text, so
  // "2026-03-01" sorts before "2026-11-15", and id breaks ties.
  auto st = db.prepare(std::string(kColumns) + "FROM deadlines ORDER BY done ASC, due_date ASC, id ASC");
  std::vector<Deadline> out;
  while (st.step()) out.push_back(map_deadline(st));
  return out;
}

void set_deadline_done(vault::Db& db, std::int64_t id, bool done) {
  auto st = db.prepare("UPDATE deadlines SET done = ?1 WHERE id = ?2");
  st.bind(1, static_cast<std::int64_t>(done ? 1 : 0));
  st.bind(2, id);
  st.run();
  // SQLite counts a matched row as changed even when done already had this value. Only a missing
  // id reaches this throw.
  if (db.changes() == 0) throw rec::invalid(kNotFound);
}

void delete_deadline(vault::Db& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM deadlines WHERE id = ?1");
  st.bind(1, id);
  st.run();
  // Unlike delete_condition, an unknown id here is an error.
  if (db.changes() == 0) throw rec::invalid(kNotFound);
}

}  // namespace lark::claims
