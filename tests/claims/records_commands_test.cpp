// Every claim record command refuses to run without an open vault.
#include "records_fixture.h"

namespace lark::claims {
namespace {

using core::Json;

using RecordCommands = test::RecordsTest;

// Every call below carries well-formed arguments, so the closed vault is the only reason left for
// a refusal, and each command must check for it.
TEST_F(RecordCommands, EveryCommandNeedsAnOpenVault) {
  const std::pair<const char*, Json> calls[] = {
      {"create_symptom_entry", {{"new", {{"entryDate", "2025-01-01"}, {"description", "x"}}}}},
      {"list_symptom_entries", {{"filter", Json::object()}}},
      {"update_symptom_entry", {{"id", 1}, {"patch", Json::object()}}},
      {"delete_symptom_entry", {{"id", 1}}},
      {"create_deadline", {{"new", {{"title", "t"}, {"dueDate", "2025-01-01"}}}}},
      {"list_deadlines", Json::object()},
      {"set_deadline_done", {{"id", 1}, {"done", true}}},
      {"delete_deadline", {{"id", 1}}},
      {"create_record_request", {{"new", {{"what", "w"}, {"source", "s"}, {"requestedOn", "2025-01-01"}}}}},
      {"list_record_requests", Json::object()},
      {"set_record_request_status", {{"id", 1}, {"status", "waiting"}}},
      {"delete_record_request", {{"id", 1}}},
      {"create_appointment", {{"new", {{"title", "t"}, {"scheduledAt", "2025-01-01"}}}}},
      {"list_appointments", Json::object()},
      {"update_appointment", {{"id", 1}, {"patch", Json::object()}}},
      {"delete_appointment", {{"id", 1}}},
      {"export_appointment_ics", {{"id", 1}, {"destPath", (v.dir / "a.ics").string()}}},
  };
  // Dropping the session's connection is enough to make every command answer as locked; the rest
  // of the vault, including the folder named in the calendar export's destination, stays in place.
  v.session().conn.reset();
  for (const auto& [cmd, args] : calls) {
    // The expected object is the same kind and message that locked_error serialises to; streaming
    // cmd names the command whose reply differed.
    EXPECT_EQ(v.err(cmd, args), Json({{"kind", "locked"}, {"message", "The vault is locked."}})) << cmd;
  }
}

}  // namespace
}  // namespace lark::claims
