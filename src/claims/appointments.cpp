// Appointment store: create, upcoming/past listing, field-by-field update, delete.
#include "claims/appointments.h"

#include "claims/record_rows.h"
#include "core/time.h"
#include "vault/text_limits.h"

namespace lark::claims {

namespace {

// The trailing space lets "FROM …" be appended directly, and the column order here must match the
// indexes map_appointment reads.
constexpr const char* kColumns =
    "SELECT id, title, appt_type, location, scheduled_at, notes_before, notes_after, related_condition_id ";
constexpr const char* kTitleRequired = "Title is required.";

// Reads columns by position 0 to 7 in kColumns order, so adding or moving a column means changing
// both places together.
Appointment map_appointment(const vault::Stmt& st) {
  Appointment a;
  a.id = rec::col_i64(st, 0, "id");
  a.title = rec::col_text(st, 1, "title");
  a.appt_type = rec::col_opt_text(st, 2, "appt_type");
  a.location = rec::col_opt_text(st, 3, "location");
  a.scheduled_at = rec::col_text(st, 4, "scheduled_at");
  a.notes_before = rec::col_opt_text(st, 5, "notes_before");
  a.notes_after = rec::col_opt_text(st, 6, "notes_after");
  a.related_condition_id = rec::col_opt_i64(st, 7, "related_condition_id");
  return a;
}

// One UPDATE of one column by id: the value as ?1, the id as ?2.
template <class V>
void update_column(vault::Db& db, const char* column, std::int64_t id, const V& value) {
  // The column name is pasted into the SQL text, so only the fixed names written in this file may
  // be passed; the value and id go in as bound parameters.
  auto st = db.prepare(std::string("UPDATE appointments SET ") + column + " = ?1 WHERE id = ?2");
  st.bind(1, value);
  st.bind(2, id);
  st.run();
}

// Gives what a present patch writes: its value when one is set, otherwise nullopt. Callers skip
// absent patches before calling this.
template <class T>
std::optional<T> patch_value(const core::Patch<T>& p) {
  return p.is_set() ? std::optional<T>(p.value) : std::nullopt;
}

}  // namespace

NewAppointment read_new_appointment(const core::Record& r) {
  NewAppointment n;
  n.title = r.text("title");
  n.appt_type = r.opt_text("apptType");
  n.location = r.opt_text("location");
  n.scheduled_at = r.text("scheduledAt");
  n.notes_before = r.opt_text("notesBefore");
  n.notes_after = r.opt_text("notesAfter");
  // The condition id is read only when the key is present, so a missing key leaves it nullopt
  // rather than raising a reader error.
  if (r.has("relatedConditionId")) n.related_condition_id = core::take_optional_i64_value(r.find("relatedConditionId"));
  return n;
}

AppointmentUpdate read_appointment_update(const core::Record& r) {
  AppointmentUpdate u;
  // Title and time are plain optionals, so they can be replaced but not cleared; the other fields
  // are patches that tell absent from null.
  u.title = r.opt_text("title");
  u.appt_type = r.patch_text("apptType");
  u.location = r.patch_text("location");
  u.scheduled_at = r.opt_text("scheduledAt");
  u.notes_before = r.patch_text("notesBefore");
  u.notes_after = r.patch_text("notesAfter");
  u.related_condition_id = r.patch_i64("relatedConditionId");
  return u;
}

core::Json appointment_json(const Appointment& a) {
  core::Json j = core::Json::object();
  j["id"] = a.id;
  j["title"] = a.title;
  j["apptType"] = rec::opt_json(a.appt_type);
  j["location"] = rec::opt_json(a.location);
  j["scheduledAt"] = a.scheduled_at;
  j["notesBefore"] = rec::opt_json(a.notes_before);
  j["notesAfter"] = rec::opt_json(a.notes_after);
  j["relatedConditionId"] = rec::opt_json(a.related_condition_id);
  return j;
}

Appointment get_appointment(vault::Db& db, std::int64_t id) {
  auto st = db.prepare(std::string(kColumns) + "FROM appointments WHERE id = ?1");
  st.bind(1, id);
  // No row for this id means step() returns false on the first call.
  if (!st.step()) throw rec::invalid("Appointment not found.");
  return map_appointment(st);
}

Appointment create_appointment(vault::Db& db, const NewAppointment& in) {
  // The title is trimmed before the empty check, so "   " is refused, and the trimmed text is what
  // gets stored.
  std::string title(rec::trim_white_space(in.title));
  if (title.empty()) throw rec::invalid(kTitleRequired);
  // All length checks run before the INSERT is prepared, so an oversized field refuses the call
  // without writing anything.
  vault::check_text_length("appointments", "title", title);
  vault::check_text_length("appointments", "appt_type", in.appt_type);
  vault::check_text_length("appointments", "location", in.location);
  vault::check_text_length("appointments", "scheduled_at", in.scheduled_at);
  vault::check_text_length("appointments", "notes_before", in.notes_before);
  vault::check_text_length("appointments", "notes_after", in.notes_after);
  auto st = db.prepare(
      "INSERT INTO appointments (title, appt_type, location, scheduled_at, notes_before, notes_after, "
      "related_condition_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  st.bind(1, title);
  st.bind(2, in.appt_type);
  st.bind(3, in.location);
  st.bind(4, in.scheduled_at);
  st.bind(5, in.notes_before);
  st.bind(6, in.notes_after);
  st.bind(7, in.related_condition_id);
  st.run();
  // Re-reads the new row by the id of the insert just run on this connection, so the result shows
  // the row as stored.
  return get_appointment(db, db.last_insert_rowid());
}

std::vector<Appointment> list_appointments(vault::Db& db, std::optional<bool> upcoming,
                                           std::optional<std::int64_t> related_condition_id) {
  // Plain text comparison with a whole-second time: a stored time with
  // milliseconds inside the current second already counts as past.
  const char* where = "WHERE ?1 IS NOT NULL";
  const char* order = "ORDER BY scheduled_at ASC";
  // True keeps times at or after now, soonest first; false keeps earlier times, latest first; none
  // uses "?1 IS NOT NULL", which always holds because now is always bound.
  if (upcoming && *upcoming) {
    where = "WHERE scheduled_at >= ?1";
  } else if (upcoming) {
    where = "WHERE scheduled_at < ?1";
    order = "ORDER BY scheduled_at DESC";
  }
  // "?2 IS NULL OR …" lets one statement serve both cases: a null condition id matches every row.
  auto st = db.prepare(std::string(kColumns) + "FROM appointments " + where +
                       " AND (?2 IS NULL OR related_condition_id = ?2) " + order);
  st.bind(1, core::now_iso8601_utc());
  st.bind(2, related_condition_id);
  std::vector<Appointment> out;
  while (st.step()) out.push_back(map_appointment(st));
  return out;
}

Appointment update_appointment(vault::Db& db, std::int64_t id, const AppointmentUpdate& patch) {
  // Throws "Appointment not found." for a missing id before any check or write.
  get_appointment(db, id);
  // Every length is checked before the first write.
  if (patch.title) vault::check_text_length("appointments", "title", rec::trim_white_space(*patch.title));
  vault::check_text_length("appointments", "scheduled_at", patch.scheduled_at);
  // Only a set patch has text to measure; null and absent patches pass.
  auto check_patch = [](std::string_view column, const core::Patch<std::string>& p) {
    if (p.is_set()) vault::check_text_length("appointments", column, p.value);
  };
  check_patch("appt_type", patch.appt_type);
  check_patch("location", patch.location);
  check_patch("notes_before", patch.notes_before);
  check_patch("notes_after", patch.notes_after);
  // Title is the first write, and its empty check comes before it, so an empty title refuses the
  // call before any column changes.
  if (patch.title) {
    std::string title(rec::trim_white_space(*patch.title));
    if (title.empty()) throw rec::invalid(kTitleRequired);
    update_column(db, "title", id, title);
  }
  // The time is stored exactly as given, untrimmed, unlike the title.
  if (patch.scheduled_at) update_column(db, "scheduled_at", id, *patch.scheduled_at);
  // Both a null patch and a value patch write, the null one storing nullopt; only an absent patch
  // leaves the column untouched.
  if (!patch.appt_type.absent()) update_column(db, "appt_type", id, patch_value(patch.appt_type));
  if (!patch.location.absent()) update_column(db, "location", id, patch_value(patch.location));
  if (!patch.notes_before.absent()) update_column(db, "notes_before", id, patch_value(patch.notes_before));
  if (!patch.notes_after.absent()) update_column(db, "notes_after", id, patch_value(patch.notes_after));
  if (!patch.related_condition_id.absent()) {
    update_column(db, "related_condition_id", id, patch_value(patch.related_condition_id));
  }
  // Re-reads the row so the result reflects every column written above.
  return get_appointment(db, id);
}

void delete_appointment(vault::Db& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM appointments WHERE id = ?1");
  st.bind(1, id);
  st.run();
  // changes() counts the rows this DELETE removed; zero means no row had this id.
  if (db.changes() == 0) throw rec::invalid("Appointment not found.");
}

}  // namespace lark::claims
