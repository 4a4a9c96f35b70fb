// Claim dates the veteran tracks: the day a claim was filed ("filed") or a date
// a letter set for an answer ("due"), each with a short name, an optional source
// and condition link, and a done mark.
//
// Functions run on the caller's connection under the caller's AppState lock and
// throw AppError on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "vault/db.h"

namespace lark::claims {

// One claim date as the page receives it.
struct Deadline {
  std::int64_t id = 0;
  std::string title;
  std::string due_date;
  std::optional<std::string> source;
  std::optional<std::int64_t> related_condition_id;
  bool done = false;
  std::string created_at;
  std::string kind;
};

// The argument `new` of "create_deadline"; an absent kind is "filed".
struct NewDeadline {
  std::string title;
  std::string due_date;
  std::optional<std::string> source;
  std::optional<std::int64_t> related_condition_id;
  std::string kind = "filed";
};

// Record reader (throws core::ArgCause); a null kind is a type error.
NewDeadline read_new_deadline(const core::Record& r);

// {"id","title","dueDate","source","relatedConditionId","done","createdAt","kind"}.
core::Json deadline_json(const Deadline& d);

Deadline create_deadline(vault::Db& db, const NewDeadline& in);
// Open dates first, then by date text, then by id.
std::vector<Deadline> list_deadlines(vault::Db& db);
// "Deadline not found." when no row has this id.
void set_deadline_done(vault::Db& db, std::int64_t id, bool done);
// "Deadline not found." when no row has this id.
void delete_deadline(vault::Db& db, std::int64_t id);

}  // namespace lark::claims
