// Records-request store: create, list, status changes, delete.
#include "claims/record_requests.h"

#include "claims/record_rows.h"
#include "core/time.h"
#include "vault/text_limits.h"

namespace lark::claims {

namespace {

// Shared by the read-back after insert and by the list query. The column order must match the
// indices in map_record_request, and the trailing space lets "FROM …" be appended directly.
constexpr const char* kColumns =
    "SELECT id, what, source, requested_on, reference, status, received_on, notes, created_at ";
constexpr const char* kNotFound = "Request not found.";

// Columns must already hold the expected storage type, or a database error is thrown. Only
// reference, received_on and notes may be null.
RecordRequest map_record_request(const vault::Stmt& st) {
  RecordRequest r;
  r.id = rec::col_i64(st, 0, "id");
  r.what = rec::col_text(st, 1, "what");
  r.source = rec::col_text(st, 2, "source");
  r.requested_on = rec::col_text(st, 3, "requested_on");
  r.reference = rec::col_opt_text(st, 4, "reference");
  r.status = rec::col_text(st, 5, "status");
  r.received_on = rec::col_opt_text(st, 6, "received_on");
  r.notes = rec::col_opt_text(st, 7, "notes");
  r.created_at = rec::col_text(st, 8, "created_at");
  return r;
}

// The trimmed text, or none when nothing is left.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = rec::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// Reads the page's camelCase keys as given. Trimming and the emptiness checks happen later, in
// create_record_request.
NewRecordRequest read_new_record_request(const core::Record& r) {
  NewRecordRequest n;
  n.what = r.text("what");
  n.source = r.text("source");
  n.requested_on = r.text("requestedOn");
  n.reference = r.opt_text("reference");
  n.notes = r.opt_text("notes");
  return n;
}

core::Json record_request_json(const RecordRequest& r) {
  core::Json j = core::Json::object();
  j["id"] = r.id;
  j["what"] = r.what;
  j["source"] = r.source;
  j["requestedOn"] = r.requested_on;
  j["reference"] = rec::opt_json(r.reference);
  j["status"] = r.status;
  j["receivedOn"] = rec::opt_json(r.received_on);
  j["notes"] = rec::opt_json(r.notes);
  j["createdAt"] = r.created_at;
  return j;
}

// Required texts are trimmed before the emptiness check, so input made only of white space is
// refused as empty. The first empty field is reported, in the order what, source, date. Length
// limits apply to the trimmed texts, and every check runs before anything is written.
RecordRequest create_record_request(vault::Db& db, const NewRecordRequest& in) {
  std::string what(rec::trim_white_space(in.what));
  std::string source(rec::trim_white_space(in.source));
  std::string requested_on(rec::trim_white_space(in.requested_on));
  if (what.empty()) throw rec::invalid("Say what you asked for.");
  if (source.empty()) throw rec::invalid("Say who you asked.");
  if (requested_on.empty()) throw rec::invalid("A request needs the date you sent it.");
  const auto reference = trimmed_or_none(in.reference);
  const auto notes = trimmed_or_none(in.notes);
  vault::check_text_length("record_requests", "what", what);
  vault::check_text_length("record_requests", "source", source);
  vault::check_text_length("record_requests", "requested_on", requested_on);
  vault::check_text_length("record_requests", "reference", reference);
  vault::check_text_length("record_requests", "notes", notes);

  // Every new request starts as 'waiting', with no receipt date, and is stamped with the current
  // UTC time.
  auto ins = db.prepare(
      "INSERT INTO record_requests (what, source, requested_on, reference, status, notes, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 'waiting', ?5, ?6)");
  ins.bind(1, what);
  ins.bind(2, source);
  ins.bind(3, requested_on);
  ins.bind(4, reference);
  ins.bind(5, notes);
  ins.bind(6, core::now_iso8601_utc());
  ins.run();

  // The stored row is read back by its new rowid, so the caller gets exactly what the table holds,
  // including created_at.
  auto st = db.prepare(std::string(kColumns) + "FROM record_requests WHERE id = ?1");
  st.bind(1, db.last_insert_rowid());
  if (!st.step()) throw rec::invalid(kNotFound);
  return map_record_request(st);
}

std::vector<RecordRequest> list_record_requests(vault::Db& db) {
  // (status = 'waiting') is 1 for waiting rows and 0 otherwise, so DESC puts them first.
  // requested_on is compared as stored text, and id breaks ties.
  auto st = db.prepare(std::string(kColumns) +
                       "FROM record_requests ORDER BY (status = 'waiting') DESC, requested_on ASC, id ASC");
  std::vector<RecordRequest> out;
  while (st.step()) out.push_back(map_record_request(st));
  return out;
}

// For "waiting" and "denied" the receipt date is cleared to null even when one is passed. Any
// other status throws before the database is touched.
void set_record_request_status(vault::Db& db, std::int64_t id, const std::string& status,
                               const std::optional<std::string>& received_on) {
  std::optional<std::string> date;
  if (status == "received" || status == "partial") {
    date = received_on;
  } else if (status != "waiting" && status != "denied") {
    throw rec::invalid("Unknown request status.");
  }
  vault::check_text_length("record_requests", "received_on", date);
  auto st = db.prepare("UPDATE record_requests SET status = ?1, received_on = ?2 WHERE id = ?3");
  st.bind(1, status);
  st.bind(2, date);
  st.bind(3, id);
  st.run();
  // No row changed means no row had this id.
  if (db.changes() == 0) throw rec::invalid(kNotFound);
}

void delete_record_request(vault::Db& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM record_requests WHERE id = ?1");
  st.bind(1, id);
  st.run();
  // Zero rows deleted means the id was unknown.
  if (db.changes() == 0) throw rec::invalid(kNotFound);
}

}  // namespace lark::claims
