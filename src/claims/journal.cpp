// Symptom journal store: create, list, field-by-field update and delete.
#include "claims/journal.h"

#include "claims/conditions.h"
#include "claims/record_rows.h"
#include "core/error.h"
#include "core/time.h"
#include "vault/text_limits.h"

namespace lark::claims {

namespace {

// The column order here fixes the indexes that map_symptom_entry reads (0 to 9), so the two must
// change together. The trailing space lets callers append "FROM ..." directly.
constexpr const char* kColumns =
    "SELECT id, entry_date, created_at, edited_at, condition, severity, description, impact, duration_hours, "
    "related_condition_id ";

constexpr const char* kSeverityRange = "Severity must be between 1 and 10.";
constexpr const char* kDescriptionRequired = "Description is required.";
constexpr const char* kNotFound = "Journal entry not found.";

// Reads the current row of a statement built from kColumns. Each index must match that column
// list, and each reader is also given the column's name.
SymptomEntry map_symptom_entry(const vault::Stmt& st) {
  SymptomEntry e;
  e.id = rec::col_i64(st, 0, "id");
  e.entry_date = rec::col_text(st, 1, "entry_date");
  e.created_at = rec::col_text(st, 2, "created_at");
  e.edited_at = rec::col_opt_text(st, 3, "edited_at");
  e.condition = rec::col_opt_text(st, 4, "condition");
  e.severity = rec::col_opt_i64(st, 5, "severity");
  e.description = rec::col_text(st, 6, "description");
  e.impact = rec::col_opt_text(st, 7, "impact");
  e.duration_hours = rec::col_opt_f64(st, 8, "duration_hours");
  e.related_condition_id = rec::col_opt_i64(st, 9, "related_condition_id");
  return e;
}

// A missing key gives no id without calling the reader. A present key is handed to
// core::take_optional_i64_value.
std::optional<std::int64_t> opt_id(const core::Record& r, std::string_view key) {
  return r.has(key) ? core::take_optional_i64_value(r.find(key)) : std::nullopt;
}

// Three states for durationHours: a missing key gives the default (absent) Patch and leaves the
// column alone, JSON null gives a null Patch that clears it, and any other value is read with
// core::read_f64 and set.
core::Patch<double> patch_f64(const core::Record& r, std::string_view key) {
  const core::Json* v = r.find(key);
  if (!v) return {};
  if (v->is_null()) return core::Patch<double>::null();
  return core::Patch<double>::set(core::read_f64(*v));
}

// Inclusive on both ends: 1 and 10 pass, 0 and 11 are refused.
bool severity_in_range(std::int64_t s) { return s >= 1 && s <= 10; }

// One UPDATE of the entry: the values first, the id last.
template <class... V>
void update_entry(vault::Db& db, const char* set_clause, std::int64_t id, const V&... values) {
  // The id placeholder is numbered one past the values, so set_clause must number its own
  // placeholders ?1 to ?N in the order the values are passed. For example, "related_condition_id =
  // ?1, condition = ?2" with two values puts the id at ?3.
  auto st = db.prepare(std::string("UPDATE symptom_entries SET ") + set_clause + " WHERE id = ?" +
                       std::to_string(sizeof...(V) + 1));
  // The comma fold runs left to right, so the pre-increment binds the first value to ?1, the
  // second to ?2, and so on.
  int i = 0;
  (st.bind(++i, values), ...);
  st.bind(sizeof...(V) + 1, id);
  st.run();
}

}  // namespace

// entryDate and description are read as required text. Every other field may be left out.
NewSymptomEntry read_new_symptom_entry(const core::Record& r) {
  NewSymptomEntry n;
  n.entry_date = r.text("entryDate");
  n.condition = r.opt_text("condition");
  n.related_condition_id = opt_id(r, "relatedConditionId");
  n.severity = r.opt_i64("severity");
  n.description = r.text("description");
  n.impact = r.opt_text("impact");
  n.duration_hours = r.opt_f64("durationHours");
  return n;
}

// Entry date and description only record whether a text was given. The other fields use patch
// readers, so a missing key (leave as is) differs from null (clear).
SymptomEntryUpdate read_symptom_entry_update(const core::Record& r) {
  SymptomEntryUpdate u;
  u.entry_date = r.opt_text("entryDate");
  u.condition = r.patch_text("condition");
  u.related_condition_id = r.patch_i64("relatedConditionId");
  u.severity = r.patch_i64("severity");
  u.description = r.opt_text("description");
  u.impact = r.patch_text("impact");
  u.duration_hours = patch_f64(r, "durationHours");
  return u;
}

JournalFilter read_journal_filter(const core::Record& r) {
  JournalFilter f;
  f.condition = r.opt_text("condition");
  f.related_condition_id = opt_id(r, "relatedConditionId");
  f.from = r.opt_text("from");
  f.to = r.opt_text("to");
  return f;
}

core::Json symptom_entry_json(const SymptomEntry& e) {
  core::Json j = core::Json::object();
  j["id"] = e.id;
  j["entryDate"] = e.entry_date;
  j["createdAt"] = e.created_at;
  j["editedAt"] = rec::opt_json(e.edited_at);
  j["condition"] = rec::opt_json(e.condition);
  j["relatedConditionId"] = rec::opt_json(e.related_condition_id);
  j["severity"] = rec::opt_json(e.severity);
  j["description"] = e.description;
  j["impact"] = rec::opt_json(e.impact);
  j["durationHours"] = rec::opt_json(e.duration_hours);
  return j;
}

// Produces the same keys in the same order as symptom_entry_json, but streams them instead of
// building Json objects. Both must be kept in step.
std::string write_symptom_entries(const std::vector<SymptomEntry>& entries) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& e : entries) {
    w.begin_object();
    w.key("id");
    w.integer(e.id);
    w.key("entryDate");
    w.string(e.entry_date);
    w.key("createdAt");
    w.string(e.created_at);
    w.key("editedAt");
    w.optional(e.edited_at);
    w.key("condition");
    w.optional(e.condition);
    w.key("relatedConditionId");
    w.optional(e.related_condition_id);
    w.key("severity");
    w.optional(e.severity);
    w.key("description");
    w.string(e.description);
    w.key("impact");
    w.optional(e.impact);
    w.key("durationHours");
    w.optional(e.duration_hours);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// "WHERE 1=1" lets every filter append " AND ..." without tracking which condition comes first.
// Each value is pushed in the same order as its anonymous placeholder, because
// list_symptom_entries binds them by position. The from/to bounds are inclusive comparisons of the
// stored entry_date text.
JournalQuery build_journal_query(const JournalFilter& f) {
  JournalQuery q;
  q.sql = std::string(kColumns) + "FROM symptom_entries WHERE 1=1";
  if (f.related_condition_id) {
    q.sql += " AND related_condition_id = ?";
    q.params.emplace_back(*f.related_condition_id);
  }
  if (f.condition) {
    q.sql += " AND condition = ?";
    q.params.emplace_back(*f.condition);
  }
  if (f.from) {
    q.sql += " AND entry_date >= ?";
    q.params.emplace_back(*f.from);
  }
  if (f.to) {
    q.sql += " AND entry_date <= ?";
    q.params.emplace_back(*f.to);
  }
  q.sql += " ORDER BY entry_date DESC, created_at DESC";
  return q;
}

SymptomEntry get_symptom_entry(vault::Db& db, std::int64_t id) {
  auto st = db.prepare(std::string(kColumns) + "FROM symptom_entries WHERE id = ?1");
  st.bind(1, id);
  // A missing row is reported as a validation error, not an empty result.
  if (!st.step()) throw rec::invalid(kNotFound);
  return map_symptom_entry(st);
}

std::optional<std::pair<std::int64_t, std::string>> find_condition_id_by_name(vault::Db& db,
                                                                               const std::string& name) {
  // Names are unique byte for byte, so several may match once case is folded;
  // the oldest one wins.
  auto st = db.prepare("SELECT id, name FROM conditions WHERE lower(name) = lower(?1) ORDER BY id");
  st.bind(1, name);
  if (!st.step()) return std::nullopt;
  return std::make_pair(rec::col_i64(st, 0, "id"), rec::col_text(st, 1, "name"));
}

// Validates the text, resolves the condition, checks the lengths, inserts the row, then reads it
// back.
SymptomEntry create_symptom_entry(vault::Db& db, const NewSymptomEntry& in) {
  // The trimmed description is what gets stored, so a description of only spaces is refused as
  // empty.
  std::string description(rec::trim_white_space(in.description));
  if (description.empty()) throw rec::invalid(kDescriptionRequired);
  if (in.severity && !severity_in_range(*in.severity)) throw rec::invalid(kSeverityRange);

  std::optional<std::string> condition;
  std::optional<std::int64_t> condition_id;
  // A given relatedConditionId wins over any condition text: the text is replaced by the linked
  // condition's stored name.
  if (in.related_condition_id) {
    condition = get_condition_name(db, *in.related_condition_id);
    condition_id = in.related_condition_id;
  } else if (in.condition) {
    std::string wanted(rec::trim_white_space(*in.condition));
    // Condition text that is blank after trimming leaves the entry with no condition and no link.
    if (!wanted.empty()) {
      std::optional<std::pair<std::int64_t, std::string>> found;
      try {
        found = find_condition_id_by_name(db, wanted);
      } catch (const core::AppError&) {
        // An unusable lookup only means the entry keeps its own text.
      }
      // On a match the stored spelling and id replace the typed text. For example, "ptsd" matching
      // a condition named "PTSD" stores "PTSD" and links it. Without a match, the trimmed text is
      // kept unlinked.
      if (found) {
        condition_id = found->first;
        condition = found->second;
      } else {
        condition = wanted;
      }
    }
  }

  vault::check_text_length("symptom_entries", "entry_date", in.entry_date);
  // The condition is measured after resolution, so a stored name taken from the conditions table
  // is what gets checked.
  vault::check_text_length("symptom_entries", "condition", condition);
  vault::check_text_length("symptom_entries", "description", description);
  vault::check_text_length("symptom_entries", "impact", in.impact);

  auto st = db.prepare(
      "INSERT INTO symptom_entries (entry_date, created_at, condition, related_condition_id, severity, "
      "description, impact, duration_hours) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  st.bind(1, in.entry_date);
  st.bind(2, core::now_iso8601_utc());
  st.bind(3, condition);
  st.bind(4, condition_id);
  st.bind(5, in.severity);
  st.bind(6, description);
  st.bind(7, in.impact);
  st.bind(8, in.duration_hours);
  st.run();
  // Reading back by last_insert_rowid returns the row as stored, including its new id and
  // created_at.
  return get_symptom_entry(db, db.last_insert_rowid());
}

std::vector<SymptomEntry> list_symptom_entries(vault::Db& db, const JournalFilter& f) {
  JournalQuery q = build_journal_query(f);
  auto st = db.prepare(q.sql);
  int i = 0;
  for (const auto& p : q.params) {
    ++i;
    // std::visit calls the bind overload for whichever type the parameter holds: the int64 id or a
    // string.
    std::visit([&](const auto& v) { st.bind(i, v); }, p);
  }
  std::vector<SymptomEntry> out;
  while (st.step()) out.push_back(map_symptom_entry(st));
  return out;
}

SymptomEntry update_symptom_entry(vault::Db& db, std::int64_t id, const SymptomEntryUpdate& patch) {
  // Only an existence check: a missing id throws "Journal entry not found." before anything is
  // written.
  get_symptom_entry(db, id);
  // Every length is checked before the first write.
  if (patch.description) {
    vault::check_text_length("symptom_entries", "description", rec::trim_white_space(*patch.description));
  }
  vault::check_text_length("symptom_entries", "entry_date", patch.entry_date);
  if (patch.condition.is_set()) vault::check_text_length("symptom_entries", "condition", patch.condition.value);
  if (patch.impact.is_set()) vault::check_text_length("symptom_entries", "impact", patch.impact.value);

  // Description is the first field written, so its empty-text refusal also happens before any
  // change.
  if (patch.description) {
    std::string description(rec::trim_white_space(*patch.description));
    if (description.empty()) throw rec::invalid(kDescriptionRequired);
    update_entry(db, "description = ?1", id, description);
  }
  if (patch.entry_date) update_entry(db, "entry_date = ?1", id, *patch.entry_date);

  // Setting a link also overwrites the condition text with the linked condition's name, and any
  // condition text in the patch is ignored. Clearing the link also replaces the text with the
  // patch's condition, or null when the patch's condition is absent or null. Only when the link is
  // absent does a condition patch change the text alone and keep the link.
  if (patch.related_condition_id.is_set()) {
    std::optional<std::string> name = get_condition_name(db, patch.related_condition_id.value);
    update_entry(db, "related_condition_id = ?1, condition = ?2", id, patch.related_condition_id.value, name);
  } else if (patch.related_condition_id.is_null()) {
    std::optional<std::string> name;
    if (patch.condition.is_set()) name = patch.condition.value;
    update_entry(db, "related_condition_id = ?1, condition = ?2", id, nullptr, name);
  } else if (!patch.condition.absent()) {
    std::optional<std::string> name;
    if (patch.condition.is_set()) name = patch.condition.value;
    update_entry(db, "condition = ?1", id, name);
  }

  if (!patch.severity.absent()) {
    std::optional<std::int64_t> severity;
    if (patch.severity.is_set()) {
      // A bad severity is refused only at this point, after description, date and condition may
      // already have been written.
      if (!severity_in_range(patch.severity.value)) throw rec::invalid(kSeverityRange);
      severity = patch.severity.value;
    }
    update_entry(db, "severity = ?1", id, severity);
  }
  if (!patch.impact.absent()) {
    std::optional<std::string> impact;
    if (patch.impact.is_set()) impact = patch.impact.value;
    update_entry(db, "impact = ?1", id, impact);
  }
  if (!patch.duration_hours.absent()) {
    std::optional<double> hours;
    if (patch.duration_hours.is_set()) hours = patch.duration_hours.value;
    update_entry(db, "duration_hours = ?1", id, hours);
  }
  // Stamped last, so edited_at changes only when every earlier write succeeded.
  update_entry(db, "edited_at = ?1", id, core::now_iso8601_utc());
  return get_symptom_entry(db, id);
}

void delete_symptom_entry(vault::Db& db, std::int64_t id) {
  auto st = db.prepare("DELETE FROM symptom_entries WHERE id = ?1");
  st.bind(1, id);
  st.run();
  // changes() counts the rows this DELETE removed, so zero means no entry had this id.
  if (db.changes() == 0) throw rec::invalid(kNotFound);
}

}  // namespace lark::claims
