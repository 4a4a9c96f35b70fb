// The log of requests for records: what was asked for, of whom, when, and where
// each request stands ("waiting", "received", "partial", "denied").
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

// One request as the page receives it.
struct RecordRequest {
  std::int64_t id = 0;
  std::string what;
  std::string source;
  std::string requested_on;
  std::optional<std::string> reference;
  std::string status;
  std::optional<std::string> received_on;
  std::optional<std::string> notes;
  std::string created_at;
};

// The argument `new` of "create_record_request".
struct NewRecordRequest {
  std::string what;
  std::string source;
  std::string requested_on;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
};

// Record reader (throws core::ArgCause).
NewRecordRequest read_new_record_request(const core::Record& r);

// {"id","what","source","requestedOn","reference","status","receivedOn","notes","createdAt"}.
core::Json record_request_json(const RecordRequest& r);

// Stores a new "waiting" request with its texts trimmed; blank optional texts
// become none.
RecordRequest create_record_request(vault::Db& db, const NewRecordRequest& in);
// Waiting requests first, then the rest; each group by request date, then id.
std::vector<RecordRequest> list_record_requests(vault::Db& db);
// Sets the status; the receipt date is kept only for "received" and "partial".
// "Unknown request status." for any other text, "Request not found." for an
// unknown id.
void set_record_request_status(vault::Db& db, std::int64_t id, const std::string& status,
                               const std::optional<std::string>& received_on);
// "Request not found." when no row has this id.
void delete_record_request(vault::Db& db, std::int64_t id);

}  // namespace lark::claims
