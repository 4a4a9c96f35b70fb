// Claim record commands: symptom journal, deadlines, records requests,
// appointments and the calendar export. Each reader takes every argument before
// the dispatcher locks; the bodies run under the dispatcher's AppState lock,
// except the calendar export, which locks only while it reads the appointment.
// A record is kept only when phone sync can carry it (sync_rows/row_fit.h): every
// write of one is undone when its row would be too large to send.
#include <filesystem>

#include "claims/appointments.h"
#include "claims/deadlines.h"
#include "claims/ics.h"
#include "claims/journal.h"
#include "claims/record_requests.h"
#include "core/command.h"
#include "core/time.h"
#include "sync_rows/row_fit.h"
#include "vault/command_helpers.h"
#include "file_safety/destination.h"
#include "vault/state.h"

namespace lark::claims {

namespace {

using core::Args;
using core::Body;
using core::Ctx;
using core::Json;
using core::Value;

// Maps each item through `to_json` in vector order; an empty vector gives an empty JSON array, not
// null.
template <class T, class F>
Json json_array(const std::vector<T>& items, F&& to_json) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Each `Args` read happens in the outer lambda, so a malformed argument fails before the body is
// built. Create and update pass the store call to `sync::write_fitting_row` as a lambda, together
// with the table name. The record that call returns is what `symptom_entry_json` serialises.
void register_journal(core::Registry& reg) {
  reg.implement("create_symptom_entry", [](const Args& a) {
    auto in = a.record("new", "NewSymptomEntry", read_new_symptom_entry);
    return Body([in](Ctx& ctx) -> Value {
      auto& db = ctx.vault().db();
      // The lambda captures `db` and `in` by reference. This is sound only because
      // `write_fitting_row` calls it before this body returns.
      return symptom_entry_json(sync::write_fitting_row(db, "symptom_entries", [&] { return create_symptom_entry(db, in); }));
    });
  });
  reg.implement("list_symptom_entries", [](const Args& a) {
    auto filter = a.record("filter", "JournalFilter", read_journal_filter);
    return Body([filter](Ctx& ctx) -> Value {
      // The list answers with `core::JsonText`, text that `write_symptom_entries` has already
      // serialised. The other list commands build a `Json` array with `json_array` instead.
      return core::JsonText{write_symptom_entries(list_symptom_entries(ctx.vault().db(), filter))};
    });
  });
  reg.implement("update_symptom_entry", [](const Args& a) {
    auto id = a.i64("id");
    auto patch = a.record("patch", "SymptomEntryUpdate", read_symptom_entry_update);
    return Body([id, patch](Ctx& ctx) -> Value {
      auto& db = ctx.vault().db();
      return symptom_entry_json(
          sync::write_fitting_row(db, "symptom_entries", [&] { return update_symptom_entry(db, id, patch); }));
    });
  });
  vault::implement_id_action(reg, "delete_symptom_entry", delete_symptom_entry);
}

void register_deadlines(core::Registry& reg) {
  reg.implement("create_deadline", [](const Args& a) {
    auto in = a.record("new", "NewDeadline", read_new_deadline);
    return Body([in](Ctx& ctx) -> Value {
      auto& db = ctx.vault().db();
      return deadline_json(sync::write_fitting_row(db, "deadlines", [&] { return create_deadline(db, in); }));
    });
  });
  reg.implement("list_deadlines", [](const Args&) {
    return Body([](Ctx& ctx) -> Value { return json_array(list_deadlines(ctx.vault().db()), deadline_json); });
  });
  // Setting the done flag goes straight to the store with no row-fit wrapper, and the command
  // answers null.
  reg.implement("set_deadline_done", [](const Args& a) {
    auto id = a.i64("id");
    auto done = a.boolean("done");
    return Body([id, done](Ctx& ctx) -> Value {
      set_deadline_done(ctx.vault().db(), id, done);
      return core::null_value();
    });
  });
  vault::implement_id_action(reg, "delete_deadline", delete_deadline);
}

void register_record_requests(core::Registry& reg) {
  reg.implement("create_record_request", [](const Args& a) {
    auto in = a.record("new", "NewRecordRequest", read_new_record_request);
    return Body([in](Ctx& ctx) -> Value {
      auto& db = ctx.vault().db();
      return record_request_json(
          sync::write_fitting_row(db, "record_requests", [&] { return create_record_request(db, in); }));
    });
  });
  reg.implement("list_record_requests", [](const Args&) {
    return Body([](Ctx& ctx) -> Value {
      return json_array(list_record_requests(ctx.vault().db()), record_request_json);
    });
  });
  // The status store call returns nothing, so `write_fitting_row` cannot be used here. The
  // `FittingWrite` guard is driven by hand instead: it is opened before the write, checked against
  // the row by `id`, then released.
  reg.implement("set_record_request_status", [](const Args& a) {
    auto id = a.i64("id");
    auto status = a.text("status");
    // An absent or null `receivedOn` reaches the store as `std::nullopt`.
    auto received_on = a.opt_text("receivedOn");
    return Body([id, status, received_on](Ctx& ctx) -> Value {
      auto& db = ctx.vault().db();
      sync::FittingWrite write(db);
      try {
        set_record_request_status(db, id, status, received_on);
      } catch (...) {
        write.release();
        throw;
      }
      write.check("record_requests", id);
      write.release();
      return core::null_value();
    });
  });
  vault::implement_id_action(reg, "delete_record_request", delete_record_request);
}

void register_appointments(core::Registry& reg) {
  reg.implement("create_appointment", [](const Args& a) {
    auto in = a.record("new", "NewAppointment", read_new_appointment);
    return Body([in](Ctx& ctx) -> Value {
      auto& db = ctx.vault().db();
      return appointment_json(sync::write_fitting_row(db, "appointments", [&] { return create_appointment(db, in); }));
    });
  });
  reg.implement("list_appointments", [](const Args& a) {
    // Both filters are optional; absent or null gives `std::nullopt`, which is passed unchanged to
    // `list_appointments`.
    auto upcoming = a.opt_bool("upcoming");
    auto condition_id = a.opt_i64("relatedConditionId");
    return Body([upcoming, condition_id](Ctx& ctx) -> Value {
      return json_array(list_appointments(ctx.vault().db(), upcoming, condition_id), appointment_json);
    });
  });
  reg.implement("update_appointment", [](const Args& a) {
    auto id = a.i64("id");
    auto patch = a.record("patch", "AppointmentUpdate", read_appointment_update);
    return Body([id, patch](Ctx& ctx) -> Value {
      auto& db = ctx.vault().db();
      return appointment_json(
          sync::write_fitting_row(db, "appointments", [&] { return update_appointment(db, id, patch); }));
    });
  });
  vault::implement_id_action(reg, "delete_appointment", delete_appointment);
  // `destPath` goes through `Args::path`, so both plain text and the file-URI form are accepted.
  reg.implement("export_appointment_ics", [](const Args& a) {
    auto id = a.i64("id");
    auto dest = a.path("destPath");
    return Body([id, dest](Ctx& ctx) -> Value {
      Appointment appt;
      std::string sync_uid;
      std::optional<std::filesystem::path> vault_dir;
      {
        auto lock = vault::lock_open_session(ctx.state);
        vault_dir = ctx.state.session.data_dir;
        appt = get_appointment(ctx.state.session.db(), id);
        sync_uid = appointment_sync_uid(ctx.state.session.db(), id);
      }
      // The calendar text is built from the copied appointment, a uid derived from its id and sync
      // uid, and the current UTC time. `write_ics_file` also receives the vault's data directory
      // along with the destination.
      write_ics_file(dest, vault_dir,
                     build_appointment_ics(appt, appointment_ics_uid(appt.id, sync_uid), core::now_iso8601_utc()));
      return core::null_value();
    });
  });
}

}  // namespace

// Registers the journal, deadline, records-request and appointment commands on one registry, one
// group after another.
void register_record_commands(core::Registry& reg) {
  register_journal(reg);
  register_deadlines(reg);
  register_record_requests(reg);
  register_appointments(reg);
}

}  // namespace lark::claims
