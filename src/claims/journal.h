// The symptom journal: dated entries about how a condition affects the veteran,
// each optionally linked to a claimed condition (by id, or by a name that is
// looked up when the entry is created).
//
// Every function runs on the caller's connection and holds no lock of its own:
// the caller holds the AppState lock. Failures throw AppError. An update writes
// its fields one statement at a time without a transaction: a failure leaves the
// fields already written in place and `edited_at` as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "vault/db.h"

namespace lark::claims {

// One journal entry as the page receives it.
struct SymptomEntry {
  std::int64_t id = 0;
  std::string entry_date;
  std::string created_at;
  std::optional<std::string> edited_at;
  std::optional<std::string> condition;
  std::optional<std::int64_t> related_condition_id;
  std::optional<std::int64_t> severity;
  std::string description;
  std::optional<std::string> impact;
  std::optional<double> duration_hours;
};

// The argument `new` of "create_symptom_entry".
struct NewSymptomEntry {
  std::string entry_date;
  std::optional<std::string> condition;
  std::optional<std::int64_t> related_condition_id;
  std::optional<std::int64_t> severity;
  std::string description;
  std::optional<std::string> impact;
  std::optional<double> duration_hours;
};

// The argument `patch` of "update_symptom_entry": entry date and description
// are set only by a text; the others distinguish absent, null and a value.
struct SymptomEntryUpdate {
  std::optional<std::string> entry_date;
  core::Patch<std::string> condition;
  core::Patch<std::int64_t> related_condition_id;
  core::Patch<std::int64_t> severity;
  std::optional<std::string> description;
  core::Patch<std::string> impact;
  core::Patch<double> duration_hours;
};

// The argument `filter` of "list_symptom_entries"; each given key restricts.
struct JournalFilter {
  std::optional<std::string> condition;
  std::optional<std::int64_t> related_condition_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// The listing statement for a filter and its values for the anonymous
// placeholders, in order.
struct JournalQuery {
  std::string sql;
  std::vector<std::variant<std::int64_t, std::string>> params;
};

// Record readers (throw core::ArgCause, like the other record readers).
NewSymptomEntry read_new_symptom_entry(const core::Record& r);
SymptomEntryUpdate read_symptom_entry_update(const core::Record& r);
JournalFilter read_journal_filter(const core::Record& r);

// {"id","entryDate","createdAt","editedAt","condition","relatedConditionId",
//  "severity","description","impact","durationHours"}, in that order.
core::Json symptom_entry_json(const SymptomEntry& e);
// A list of entries as the compact text of an array of symptom_entry_json.
std::string write_symptom_entries(const std::vector<SymptomEntry>& entries);

// Builds the listing statement: newest day first, same day newest created first.
JournalQuery build_journal_query(const JournalFilter& f);

// The entry with this id; "Journal entry not found." when there is none.
SymptomEntry get_symptom_entry(vault::Db& db, std::int64_t id);
// The first condition (lowest id) whose name equals `name` ignoring ASCII case,
// as (id, stored name).
std::optional<std::pair<std::int64_t, std::string>> find_condition_id_by_name(vault::Db& db,
                                                                               const std::string& name);

SymptomEntry create_symptom_entry(vault::Db& db, const NewSymptomEntry& in);
std::vector<SymptomEntry> list_symptom_entries(vault::Db& db, const JournalFilter& f);
SymptomEntry update_symptom_entry(vault::Db& db, std::int64_t id, const SymptomEntryUpdate& patch);
// "Journal entry not found." when no row was deleted.
void delete_symptom_entry(vault::Db& db, std::int64_t id);

}  // namespace lark::claims
