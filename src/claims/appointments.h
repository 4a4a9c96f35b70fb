// Appointments (examinations, visits, hearings): a title, optional type and
// place, the scheduled time as the page sent it, notes before and after, and an
// optional condition link; listed as upcoming or past against the current time.
//
// Functions run on the caller's connection under the caller's AppState lock and
// throw AppError on failure. An update writes its fields one statement at a
// time without a transaction: a failure leaves the fields already written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "vault/db.h"

namespace lark::claims {

// One appointment as the page receives it.
struct Appointment {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> appt_type;
  std::optional<std::string> location;
  std::string scheduled_at;
  std::optional<std::string> notes_before;
  std::optional<std::string> notes_after;
  std::optional<std::int64_t> related_condition_id;
};

// The argument `new` of "create_appointment".
struct NewAppointment {
  std::string title;
  std::optional<std::string> appt_type;
  std::optional<std::string> location;
  std::string scheduled_at;
  std::optional<std::string> notes_before;
  std::optional<std::string> notes_after;
  std::optional<std::int64_t> related_condition_id;
};

// The argument `patch` of "update_appointment": title and time are set only by
// a text; the others distinguish absent, null and a value.
struct AppointmentUpdate {
  std::optional<std::string> title;
  core::Patch<std::string> appt_type;
  core::Patch<std::string> location;
  std::optional<std::string> scheduled_at;
  core::Patch<std::string> notes_before;
  core::Patch<std::string> notes_after;
  core::Patch<std::int64_t> related_condition_id;
};

// Record readers (throw core::ArgCause).
NewAppointment read_new_appointment(const core::Record& r);
AppointmentUpdate read_appointment_update(const core::Record& r);

// {"id","title","apptType","location","scheduledAt","notesBefore","notesAfter","relatedConditionId"}.
core::Json appointment_json(const Appointment& a);

// The appointment with this id; "Appointment not found." when there is none.
Appointment get_appointment(vault::Db& db, std::int64_t id);

Appointment create_appointment(vault::Db& db, const NewAppointment& in);
// upcoming true: from now on, soonest first; false: before now, latest first;
// none: all, earliest first. A condition id keeps only appointments linked to it.
std::vector<Appointment> list_appointments(vault::Db& db, std::optional<bool> upcoming,
                                           std::optional<std::int64_t> related_condition_id);
Appointment update_appointment(vault::Db& db, std::int64_t id, const AppointmentUpdate& patch);
// "Appointment not found." when no row has this id.
void delete_appointment(vault::Db& db, std::int64_t id);

}  // namespace lark::claims
