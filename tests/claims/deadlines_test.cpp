// Claim dates: kinds, trimming, the open-first order and unknown ids.
#include "records_fixture.h"

namespace lark::claims {
namespace {

using core::Json;

// Both helpers below start from a valid title and due date and let the caller's fields overwrite
// or add keys. Each test therefore names only what it is checking, and the call is always sent as
// {"new": ...}.
class Deadlines : public test::RecordsTest {
 protected:
  Json create(const Json& fields) {
    Json in = {{"title", "Claim filed"}, {"dueDate", "2025-03-01"}};
    // A key given by the caller replaces the default. For example, {"dueDate": ""} blanks the date
    // while the title stays valid.
    for (const auto& [k, val] : fields.items()) in[k] = val;
    return v.ok("create_deadline", {{"new", in}});
  }
  // This is the same merge as create, but it expects the command to fail and returns the error
  // JSON for comparison.
  Json create_err(const Json& fields) {
    Json in = {{"title", "Claim filed"}, {"dueDate", "2025-03-01"}};
    for (const auto& [k, val] : fields.items()) in[k] = val;
    return v.err("create_deadline", {{"new", in}});
  }
};

TEST_F(Deadlines, CreateStoresTheDateWithItsKeysInOrder) {
  auto knee = add_condition("Knee");
  // The title is sent with spaces around it and the date with spaces too. Only the title comes
  // back trimmed; the date is stored as typed, and an empty source stays an empty string.
  Json d = create({{"title", "  Answer the letter "},
                   {"dueDate", " 2025-04-01 "},
                   {"source", ""},
                   {"relatedConditionId", knee},
                   {"kind", "due"}});
  // The id is 1 because this is the first deadline in a fresh fixture. The createdAt value is
  // exact, so this check relies on the command seeing the same time on every run.
  Json want = {{"id", 1},
               {"title", "Answer the letter"},
               {"dueDate", " 2025-04-01 "},
               {"source", ""},
               {"relatedConditionId", knee},
               {"done", false},
               {"createdAt", "2025-02-20T09:15:00Z"},
               {"kind", "due"}};
  // Comparing dump() text rather than Json values makes the key order part of the check.
  EXPECT_EQ(d.dump(), want.dump());
  // When no kind is sent, it defaults to "filed". An explicit null source is kept as null, not
  // turned into "".
  EXPECT_EQ(create({})["kind"], "filed");
  EXPECT_EQ(create({{"source", nullptr}})["source"], nullptr);
}

TEST_F(Deadlines, CreateRefusals) {
  struct Case {
    Json fields;
    const char* message;
  };
  // The cases fix the check order. With title and date both blank, the title message wins; with an
  // empty date and a bad kind, the date message wins. Kind is matched exactly: "Due", " due" and
  // "" are all refused, with no trimming or case folding.
  const Case cases[] = {
      {{{"title", " \t"}}, "A short name for the deadline is required."},
      {{{"title", " "}, {"dueDate", " "}}, "A short name for the deadline is required."},
      {{{"dueDate", "   "}}, "The date is required."},
      {{{"dueDate", ""}, {"kind", "later"}}, "The date is required."},
      {{{"kind", "Due"}}, "Entry kind must be 'filed' or 'due'."},
      {{{"kind", " due"}}, "Entry kind must be 'filed' or 'due'."},
      {{{"kind", ""}}, "Entry kind must be 'filed' or 'due'."},
  };
  // Streaming c.fields names the failing input in the report.
  for (const auto& c : cases) EXPECT_EQ(create_err(c.fields), validation(c.message)) << c.fields;

  // A condition that does not exist is refused by the foreign key.
  Json e = create_err({{"relatedConditionId", 42}});
  // Validation does not check the condition id. The foreign key does, so the error kind is
  // "database", and no row is left behind.
  EXPECT_EQ(e["kind"], "database");
  EXPECT_EQ(e["message"], "Database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(count_rows("deadlines"), 0);

  // Only an absent kind takes the default.
  auto r = raw_call("create_deadline", R"({"new":{"title":"a","dueDate":"b","kind":null}})");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json),
            "invalid args `new` for command `create_deadline`: invalid type: null, expected a string");
}

TEST_F(Deadlines, ListShowsOpenDatesFirstThenByDateThenId) {
  create({{"dueDate", "2025-05-01"}});  // 1
  create({{"dueDate", "2025-03-01"}});  // 2
  create({{"dueDate", "2025-04-01"}});  // 3
  create({{"dueDate", "2025-03-01"}});  // 4
  // Ids 2 and 4 share a due date, so id breaks the tie: 2, then 4, then 3 (April), then 1 (May).
  EXPECT_EQ(ids(v.ok("list_deadlines")), (std::vector<std::int64_t>{2, 4, 3, 1}));

  EXPECT_EQ(v.ok("set_deadline_done", {{"id", 2}, {"done", true}}), nullptr);
  EXPECT_EQ(v.ok("set_deadline_done", {{"id", 3}, {"done", true}}), nullptr);
  Json list = v.ok("list_deadlines");
  // Finished entries move behind all open ones and keep date order among themselves: 2 (March)
  // before 3 (April). That puts id 2 at index 2.
  EXPECT_EQ(ids(list), (std::vector<std::int64_t>{4, 1, 2, 3}));
  EXPECT_EQ(list[2]["done"], true);

  v.ok("set_deadline_done", {{"id", 2}, {"done", false}});
  // Marking id 2 open again returns it to the front ahead of 4, since its date and id are both
  // earliest.
  EXPECT_EQ(ids(v.ok("list_deadlines")), (std::vector<std::int64_t>{2, 4, 1, 3}));
}

TEST_F(Deadlines, UnknownIdsAreRefused) {
  auto id = create({})["id"].get<std::int64_t>();
  // id + 1 was never created. Both set_deadline_done and delete_deadline refuse it with a
  // validation error.
  EXPECT_EQ(v.err("set_deadline_done", {{"id", id + 1}, {"done", true}}), validation("Deadline not found."));
  EXPECT_EQ(v.err("delete_deadline", {{"id", id + 1}}), validation("Deadline not found."));
  EXPECT_EQ(v.ok("delete_deadline", {{"id", id}}), nullptr);
  // Once deleted, the id is unknown to both commands again, and the list is empty.
  EXPECT_EQ(v.err("delete_deadline", {{"id", id}}), validation("Deadline not found."));
  EXPECT_EQ(v.err("set_deadline_done", {{"id", id}, {"done", false}}), validation("Deadline not found."));
  EXPECT_EQ(v.ok("list_deadlines"), Json::array());
}

}  // namespace
}  // namespace lark::claims
