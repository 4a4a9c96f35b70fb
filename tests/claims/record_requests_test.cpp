// Records requests: trimming, the check order, statuses and receipt dates, the
// waiting-first order and unknown ids.
#include "records_fixture.h"

namespace lark::claims {
namespace {

using core::Json;

class RecordRequests : public test::RecordsTest {
 protected:
  // Starts from a valid request and overlays the given keys, so each test names only the fields it
  // varies.
  Json fields(const Json& over) {
    Json in = {{"what", "Service treatment records"}, {"source", "NPRC"}, {"requestedOn", "2025-01-10"}};
    for (const auto& [k, val] : over.items()) in[k] = val;
    return in;
  }
  Json create(const Json& over) { return v.ok("create_record_request", {{"new", fields(over)}}); }
  // Looks the request up by id in the full list; gives a null Json when no request has that id, so
  // a comparison fails instead of throwing.
  Json stored(std::int64_t id) {
    for (const auto& r : v.ok("list_record_requests")) {
      if (r["id"] == id) return r;
    }
    return Json();
  }
};

// Unlike the journal's entryDate, requestedOn is trimmed too; a blank reference becomes null, and
// a new request starts as waiting with no receipt date.
TEST_F(RecordRequests, CreateTrimsAndBlanksBecomeNull) {
  Json r = create({{"what", "  STRs \n"},
                   {"source", "\tNPRC "},
                   {"requestedOn", " 2025-01-10 "},
                   {"reference", "  "},
                   {"notes", " sent by fax  "}});
  Json want = {{"id", 1},
               {"what", "STRs"},
               {"source", "NPRC"},
               {"requestedOn", "2025-01-10"},
               {"reference", nullptr},
               {"status", "waiting"},
               {"receivedOn", nullptr},
               {"notes", "sent by fax"},
               {"createdAt", "2025-02-20T09:15:00Z"}};
  EXPECT_EQ(r.dump(), want.dump());
  // Trimming also removes the ideographic space, so a note made only of it is stored as null.
  Json r2 = create({{"reference", " SF-180 #7 "}, {"notes", "\xE3\x80\x80"}});  // ideographic space
  EXPECT_EQ(r2["reference"], "SF-180 #7");
  EXPECT_EQ(r2["notes"], nullptr);
}

TEST_F(RecordRequests, CreateChecksInOrder) {
  struct Case {
    Json over;
    const char* message;
  };
  // Checks run in the order what, source, requestedOn, so when several fields are blank only the
  // first failure is reported.
  const Case cases[] = {
      {{{"what", " "}, {"source", ""}}, "Say what you asked for."},
      {{{"what", ""}, {"requestedOn", ""}}, "Say what you asked for."},
      {{{"source", " \t "}, {"requestedOn", ""}}, "Say who you asked."},
      {{{"requestedOn", "  "}}, "A request needs the date you sent it."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v.err("create_record_request", {{"new", fields(c.over)}}), validation(c.message)) << c.over;
  }
  EXPECT_EQ(count_rows("record_requests"), 0);
}

TEST_F(RecordRequests, StatusSetsOrClearsTheReceiptDate) {
  auto id = create({})["id"].get<std::int64_t>();
  struct Case {
    Json args;
    Json status;
    Json received_on;
  };
  // A receipt date is kept only for received and partial, and stored untrimmed; waiting and denied
  // clear it even when one is sent, and a missing or null date stores null.
  const Case cases[] = {
      {{{"status", "received"}, {"receivedOn", " 2025-02-01"}}, "received", " 2025-02-01"},
      {{{"status", "waiting"}, {"receivedOn", "2025-02-01"}}, "waiting", nullptr},
      {{{"status", "partial"}, {"receivedOn", "2025-02-02"}}, "partial", "2025-02-02"},
      {{{"status", "denied"}, {"receivedOn", "2025-02-03"}}, "denied", nullptr},
      {{{"status", "received"}}, "received", nullptr},
      {{{"status", "partial"}, {"receivedOn", nullptr}}, "partial", nullptr},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["id"] = id;
    EXPECT_EQ(v.ok("set_record_request_status", args), nullptr);
    Json r = stored(id);
    EXPECT_EQ(r["status"], c.status) << c.args;
    EXPECT_EQ(r["receivedOn"], c.received_on) << c.args;
  }

  // Status names must match exactly, case and spacing included; a refused status leaves the stored
  // one unchanged, still partial from the last case.
  for (const char* bad : {"Received", " waiting", "lost", ""}) {
    EXPECT_EQ(v.err("set_record_request_status", {{"id", id}, {"status", bad}, {"receivedOn", "2025-03-03"}}),
              validation("Unknown request status."))
        << bad;
  }
  EXPECT_EQ(stored(id)["status"], "partial");
  EXPECT_EQ(v.err("set_record_request_status", {{"id", id + 1}, {"status", "denied"}}),
            validation("Request not found."));
}

// Waiting requests come first, then by requestedOn ascending, then by id: 2 and 4 share
// 2025-01-01, so 2 precedes 4.
TEST_F(RecordRequests, ListShowsWaitingFirstThenByDateThenId) {
  create({{"requestedOn", "2025-03-01"}});  // 1
  create({{"requestedOn", "2025-01-01"}});  // 2
  create({{"requestedOn", "2025-02-01"}});  // 3
  create({{"requestedOn", "2025-01-01"}});  // 4
  EXPECT_EQ(ids(v.ok("list_record_requests")), (std::vector<std::int64_t>{2, 4, 3, 1}));

  v.ok("set_record_request_status", {{"id", 2}, {"status", "received"}, {"receivedOn", "2025-03-05"}});
  v.ok("set_record_request_status", {{"id", 1}, {"status", "denied"}});
  v.ok("set_record_request_status", {{"id", 3}, {"status", "partial"}});
  // Received, partial and denied sort together after the waiting ones.
  EXPECT_EQ(ids(v.ok("list_record_requests")), (std::vector<std::int64_t>{4, 2, 3, 1}));

  // Back in the waiting group, 1 sorts after 4 because 2025-03-01 is later than 2025-01-01; among
  // the rest, 2 (January) precedes 3 (February).
  v.ok("set_record_request_status", {{"id", 1}, {"status", "waiting"}});
  EXPECT_EQ(ids(v.ok("list_record_requests")), (std::vector<std::int64_t>{4, 1, 2, 3}));
}

TEST_F(RecordRequests, DeleteRefusesAnUnknownId) {
  // Same pattern as the journal: the first delete succeeds with a null reply, and a repeat is
  // refused like an id that never existed.
  auto id = create({})["id"].get<std::int64_t>();
  EXPECT_EQ(v.err("delete_record_request", {{"id", id + 1}}), validation("Request not found."));
  EXPECT_EQ(v.ok("delete_record_request", {{"id", id}}), nullptr);
  EXPECT_EQ(v.err("delete_record_request", {{"id", id}}), validation("Request not found."));
  EXPECT_EQ(v.ok("list_record_requests"), Json::array());
}

}  // namespace
}  // namespace lark::claims
