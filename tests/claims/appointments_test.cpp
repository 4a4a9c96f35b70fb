// Appointments: texts stored as sent, the upcoming/past split against the
// clock, patch states, and an update that fails after earlier writes.
#include "records_fixture.h"

namespace lark::claims {
namespace {

using core::Json;

// Helpers over the fixture's caller `v`: `create` and `list` return the command's JSON answer, and
// `stored` reads a row back for comparison with what a command returned.
class Appointments : public test::RecordsTest {
 protected:
  // Starts from the two fields most tests need, and each key of `over` replaces or adds one, so a
  // test names only what it checks.
  Json create(const Json& over) {
    Json in = {{"title", "C&P exam"}, {"scheduledAt", "2025-03-01T14:30:00.000Z"}};
    for (const auto& [k, val] : over.items()) in[k] = val;
    return v.ok("create_appointment", {{"new", in}});
  }
  Json list(const Json& args) { return v.ok("list_appointments", args); }
  // Scans the unfiltered list for `id`. When the id is missing it returns a null Json, which
  // compares unequal to any stored appointment.
  Json stored(std::int64_t id) {
    for (const auto& a : list(Json::object())) {
      if (a["id"] == id) return a;
    }
    return Json();
  }
};

// Only the title is trimmed. An empty type, a padded location, blank or null notes and a
// scheduledAt that is no date come back exactly as sent, and the first row gets id 1.
TEST_F(Appointments, CreateTrimsOnlyTheTitle) {
  auto knee = add_condition("Knee");
  Json a = create({{"title", "  Knee exam\n"},
                   {"apptType", ""},
                   {"location", " Room 2 "},
                   {"scheduledAt", "next Tuesday"},
                   {"notesBefore", "  "},
                   {"notesAfter", nullptr},
                   {"relatedConditionId", knee}});
  Json want = {{"id", 1},
               {"title", "Knee exam"},
               {"apptType", ""},
               {"location", " Room 2 "},
               {"scheduledAt", "next Tuesday"},
               {"notesBefore", "  "},
               {"notesAfter", nullptr},
               {"relatedConditionId", knee}};
  EXPECT_EQ(a.dump(), want.dump());

  // A space and a tab trim to an empty title, so the request is refused as a validation error.
  EXPECT_EQ(v.err("create_appointment", {{"new", {{"title", " \t "}, {"scheduledAt", "x"}}}}),
            validation("Title is required."));
  // Condition 77 does not exist, so validation lets it through and the database refuses it. The
  // count of one row shows that the refused creates left nothing.
  Json e = v.err("create_appointment", {{"new", {{"title", "a"}, {"scheduledAt", "x"}, {"relatedConditionId", 77}}}});
  EXPECT_EQ(e["kind"], "database");
  EXPECT_EQ(count_rows("appointments"), 1);
}

// With the clock at 09:15:00, 09:15:00.500 counts as past and 09:15:01 is the first upcoming time,
// so the split compares whole seconds.
TEST_F(Appointments, ListSplitsUpcomingAndPastAtTheCurrentSecond) {
  // The clock stands at 2025-02-20T09:15:00Z.
  auto knee = add_condition("Knee");
  create({{"scheduledAt", "2025-02-21T10:00:00.000Z"}});                              // 1
  create({{"scheduledAt", "2025-02-19T08:00:00.000Z"}});                              // 2
  create({{"scheduledAt", "2025-02-20T09:15:00.500Z"}});                              // 3: this second is past
  create({{"scheduledAt", "2025-03-01T00:00:00.000Z"}, {"relatedConditionId", knee}});  // 4
  create({{"scheduledAt", "2025-02-20T09:15:01.000Z"}});                              // 5
  create({{"scheduledAt", "2025-01-01T00:00:00.000Z"}, {"relatedConditionId", knee}});  // 6
  struct Case {
    Json args;
    std::vector<std::int64_t> ids;
  };
  // Upcoming ids run soonest first, past ids run latest first, and an unfiltered list runs oldest
  // first. A null filter acts as an absent one, and an unknown condition gives an empty list
  // rather than an error.
  const Case cases[] = {
      {{{"upcoming", true}}, {5, 1, 4}},
      {{{"upcoming", false}}, {3, 2, 6}},
      {Json::object(), {6, 2, 3, 5, 1, 4}},
      {{{"upcoming", nullptr}, {"relatedConditionId", nullptr}}, {6, 2, 3, 5, 1, 4}},
      {{{"upcoming", true}, {"relatedConditionId", knee}}, {4}},
      {{{"upcoming", false}, {"relatedConditionId", knee}}, {6}},
      {{{"relatedConditionId", knee}}, {6, 4}},
      {{{"relatedConditionId", knee + 1}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(list(c.args)), c.ids) << c.args;
}

// Each case patches a fresh appointment. `changed` lists the only keys expected to differ, so
// every other key must come back as it was created.
TEST_F(Appointments, UpdatePatchStates) {
  auto knee = add_condition("Knee");
  struct Case {
    Json patch;
    Json changed;
  };
  // A null title or scheduledAt leaves the field as it was, while a null optional field clears it.
  // The title is trimmed, but a scheduledAt keeps its leading space.
  const Case cases[] = {
      {Json::object(), Json::object()},
      {{{"title", nullptr}, {"scheduledAt", nullptr}}, Json::object()},
      {{{"title", "  Hearing "}, {"scheduledAt", " 2025-04-01T09:00:00.000Z"}},
       {{"title", "Hearing"}, {"scheduledAt", " 2025-04-01T09:00:00.000Z"}}},
      {{{"location", nullptr}}, {{"location", nullptr}}},
      {{{"apptType", ""}, {"location", " Annex "}, {"notesBefore", nullptr}, {"notesAfter", "went well"}},
       {{"apptType", ""}, {"location", " Annex "}, {"notesBefore", nullptr}, {"notesAfter", "went well"}}},
      {{{"relatedConditionId", nullptr}}, {{"relatedConditionId", nullptr}}},
  };
  for (const auto& c : cases) {
    Json before = create({{"apptType", "exam"},
                          {"location", "VA clinic"},
                          {"notesBefore", "bring x-rays"},
                          {"relatedConditionId", knee}});
    auto id = before["id"].get<std::int64_t>();
    Json want = before;
    for (const auto& [k, val] : c.changed.items()) want[k] = val;
    EXPECT_EQ(v.ok("update_appointment", {{"id", id}, {"patch", c.patch}}), want) << c.patch;
    EXPECT_EQ(stored(id), want) << c.patch;
  }
}

TEST_F(Appointments, UpdateFailures) {
  Json before = create({{"location", "VA clinic"}});
  auto id = before["id"].get<std::int64_t>();

  // The blank title is refused before anything is written, so the location change in the same
  // patch does not land either.
  EXPECT_EQ(v.err("update_appointment", {{"id", id}, {"patch", {{"title", "   "}, {"location", "elsewhere"}}}}),
            validation("Title is required."));
  EXPECT_EQ(stored(id), before);

  EXPECT_EQ(v.err("update_appointment", {{"id", id + 1}, {"patch", {{"title", "x"}}}}),
            validation("Appointment not found."));
  EXPECT_EQ(stored(id), before);

  // The foreign key refuses the last field; the earlier ones stay written.
  Json e = v.err("update_appointment",
                 {{"id", id}, {"patch", {{"title", "Hearing"}, {"location", nullptr}, {"relatedConditionId", 99}}}});
  EXPECT_EQ(e["kind"], "database");
  Json want = before;
  want["title"] = "Hearing";
  want["location"] = nullptr;
  EXPECT_EQ(stored(id), want);
}

// Deleting answers null. A second delete of the same id is refused like an id never used, and the
// list is empty afterwards.
TEST_F(Appointments, DeleteRefusesAnUnknownId) {
  auto id = create({})["id"].get<std::int64_t>();
  EXPECT_EQ(v.err("delete_appointment", {{"id", id + 1}}), validation("Appointment not found."));
  EXPECT_EQ(v.ok("delete_appointment", {{"id", id}}), nullptr);
  EXPECT_EQ(v.err("delete_appointment", {{"id", id}}), validation("Appointment not found."));
  EXPECT_EQ(list(Json::object()), Json::array());
}

}  // namespace
}  // namespace lark::claims
