// Symptom journal: condition linking, trimming, the listing filter and order,
// and the field-by-field update that keeps what it wrote before a failure.
#include "claims/journal.h"

#include "records_fixture.h"

namespace lark::claims {
namespace {

using core::Json;
using test::kFeb20;

class Journal : public test::RecordsTest {
 protected:
  Json create(const Json& fields) {
    Json in = {{"entryDate", "2025-02-01"}, {"description", "Flare-up"}};
    for (const auto& [k, val] : fields.items()) in[k] = val;
    return v.ok("create_symptom_entry", {{"new", in}});
  }
  Json update(std::int64_t id, const Json& patch) { return v.ok("update_symptom_entry", {{"id", id}, {"patch", patch}}); }
  Json update_err(std::int64_t id, const Json& patch) {
    return v.err("update_symptom_entry", {{"id", id}, {"patch", patch}});
  }
  Json list(const Json& filter) { return v.ok("list_symptom_entries", {{"filter", filter}}); }
  Json stored(std::int64_t id) {
    for (const auto& e : list(Json::object())) {
      if (e["id"] == id) return e;
    }
    return Json();
  }
};

// The expected object is compared through dump(), so key order counts as well as values: entryDate
// and impact come back as given, only description is trimmed, and createdAt is the fixture's clock
// at creation.
TEST_F(Journal, CreateStoresTheEntryWithItsKeysInOrder) {
  Json e = create({{"entryDate", " 2025-02-01 "},
                   {"description", "  Knee gave out on stairs \n"},
                   {"severity", 7},
                   {"impact", "  missed work "},
                   {"durationHours", 1.5}});
  Json want = {{"id", 1},
               {"entryDate", " 2025-02-01 "},
               {"createdAt", "2025-02-20T09:15:00Z"},
               {"editedAt", nullptr},
               {"condition", nullptr},
               {"relatedConditionId", nullptr},
               {"severity", 7},
               {"description", "Knee gave out on stairs"},
               {"impact", "  missed work "},
               {"durationHours", 1.5}};
  EXPECT_EQ(e.dump(), want.dump());
}

TEST_F(Journal, CreateLinksAConditionByIdOrByName) {
  auto ptsd = add_condition("PTSD");
  auto knee = add_condition("knee strain");
  add_condition("Knee Strain");  // differs only in case: the older one wins
  add_condition("\xC3\xA9lan");  // é: not folded by the database's lower()
  // Each case pairs the input fields with the expected stored condition text and linked id; a null
  // expected id means the entry is not linked to any condition.
  struct Case {
    Json fields;
    Json condition;
    Json condition_id;
  };
  // Name lookup ignores only the case that lower() folds, so "KNEE strain" finds the first-added
  // "knee strain", while the uppercased accented name matches nothing and is kept as typed. An
  // explicit relatedConditionId wins over the text, whose stored value becomes the linked
  // condition's name; a null id falls back to the name lookup, and a blank or null name stores
  // null.
  const Case cases[] = {
      {{{"condition", "  ptsd "}}, "PTSD", ptsd},
      {{{"condition", "ptsd\xC2\xA0"}}, "PTSD", ptsd},  // no-break space is trimmed
      {{{"condition", "KNEE strain"}}, "knee strain", knee},
      {{{"condition", " Tinnitus "}}, "Tinnitus", nullptr},
      {{{"condition", "\xC3\x89LAN"}}, "\xC3\x89LAN", nullptr},
      {{{"condition", "   "}}, nullptr, nullptr},
      {{{"condition", nullptr}}, nullptr, nullptr},
      {{{"relatedConditionId", knee}, {"condition", "PTSD"}}, "knee strain", knee},
      {{{"relatedConditionId", nullptr}, {"condition", "ptsd"}}, "PTSD", ptsd},
  };
  for (const auto& c : cases) {
    Json e = create(c.fields);
    EXPECT_EQ(e["condition"], c.condition) << c.fields;
    EXPECT_EQ(e["relatedConditionId"], c.condition_id) << c.fields;
  }
}

TEST_F(Journal, CreateRefusals) {
  add_condition("PTSD");
  struct Case {
    Json fields;
    const char* message;
  };
  // Description is checked before severity, so a blank description with severity 11 reports the
  // description; an unknown relatedConditionId is refused even when the condition name would match
  // an existing condition.
  const Case cases[] = {
      {{{"description", " \t\n "}}, "Description is required."},
      {{{"description", " "}, {"severity", 11}}, "Description is required."},
      {{{"severity", 0}}, "Severity must be between 1 and 10."},
      {{{"severity", 11}}, "Severity must be between 1 and 10."},
      {{{"severity", -5}}, "Severity must be between 1 and 10."},
      {{{"relatedConditionId", 99}}, "Condition not found."},
      {{{"relatedConditionId", 99}, {"condition", "PTSD"}}, "Condition not found."},
  };
  for (const auto& c : cases) {
    Json in = {{"entryDate", "2025-02-01"}, {"description", "x"}};
    for (const auto& [k, val] : c.fields.items()) in[k] = val;
    EXPECT_EQ(v.err("create_symptom_entry", {{"new", in}}), validation(c.message)) << c.fields;
  }
  // No refused create leaves a row behind, so every check here runs before anything is written.
  EXPECT_EQ(count_rows("symptom_entries"), 0);

  // Both bounds, 1 and 10, are accepted, and an explicit null severity and an absent one both
  // store null.
  for (int s : {1, 10}) EXPECT_EQ(create({{"severity", s}})["severity"], s);
  EXPECT_EQ(create({{"severity", nullptr}})["severity"], nullptr);
  EXPECT_EQ(create({})["severity"], nullptr);
}

// Decoding failures come back as one string naming the argument key and the command, followed by
// the cause: a missing required field, a repeated key, a float, 2^63 (one past the i64 maximum) or
// a string given as an integer id, and a string where the entry object belongs.
TEST_F(Journal, ArgumentErrorsNameTheCommandAndKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"new":{"description":"x"}})", "missing field `entryDate`"},
      {R"({"new":{"entryDate":"2025-01-01"}})", "missing field `description`"},
      {R"({"new":{"entryDate":"a","description":"x","severity":3,"severity":4}})", "duplicate field `severity`"},
      {R"({"new":{"entryDate":"a","description":"x","relatedConditionId":1.0}})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"new":{"entryDate":"a","description":"x","relatedConditionId":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"new":{"entryDate":"a","description":"x","relatedConditionId":"1"}})",
       "invalid type: string \"1\", expected i64"},
      {R"({"new":"entry"})", "invalid type: string \"entry\", expected struct NewSymptomEntry"},
  };
  for (const auto& [body, cause] : cases) {
    auto r = raw_call("create_symptom_entry", body);
    ASSERT_FALSE(r.ok) << body;
    // The error reply is a JSON string, so it is parsed before being compared with a plain
    // std::string.
    EXPECT_EQ(Json::parse(r.json), std::string("invalid args `new` for command `create_symptom_entry`: ") + cause)
        << body;
  }
  // Unknown keys are ignored.
  auto r = raw_call("create_symptom_entry", R"({"new":{"entryDate":"a","description":"x","mood":"ok"}})");
  EXPECT_TRUE(r.ok) << r.json;
}

// A whole-number duration must be written as 2.0, not 2; the raw reply text is searched because a
// parsed value would hide the difference.
TEST_F(Journal, DurationKeepsItsDecimalPoint) {
  auto r = raw_call("create_symptom_entry", R"({"new":{"entryDate":"a","description":"x","durationHours":2}})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_NE(r.json.find("\"durationHours\":2.0"), std::string::npos) << r.json;
}

// Putting text into duration_hours outside the commands makes the list fail while reading that
// column, reported with kind "database"; index 8 is duration_hours' position in the select list
// shown in the query test, counting id as 0.
TEST_F(Journal, AValueOfTheWrongStorageClassIsADatabaseError) {
  create({});
  v.db().exec("UPDATE symptom_entries SET duration_hours = 'long'");
  Json e = v.err("list_symptom_entries", {{"filter", Json::object()}});
  EXPECT_EQ(e["kind"], "database");
  EXPECT_EQ(e["message"], "Database error: Invalid column type Text at index: 8, name: duration_hours");
}

// The clock steps 60 seconds between creates so that entries sharing an entryDate get distinct
// createdAt values to order by; entries 5 and 6 share a timestamp but not a date.
TEST_F(Journal, ListFiltersAndOrder) {
  auto ptsd = add_condition("PTSD");
  auto knee = add_condition("Knee");
  set_now(kFeb20);
  create({{"entryDate", "2025-02-01"}, {"condition", "PTSD"}});                 // 1
  set_now(kFeb20 + 60);
  create({{"entryDate", "2025-02-03"}, {"condition", "Knee"}});                 // 2
  set_now(kFeb20 + 120);
  create({{"entryDate", "2025-02-01"}, {"condition", "Headaches"}});            // 3
  set_now(kFeb20 + 180);
  create({{"entryDate", "2025-01-15"}, {"relatedConditionId", ptsd}});          // 4
  set_now(kFeb20 + 240);
  create({{"entryDate", "2025-02-03"}});                                       // 5
  // Entry 6 is linked to the knee but keeps another text.
  create({{"entryDate", "2025-02-10"}, {"relatedConditionId", knee}});          // 6
  // Entry 6 stays linked to Knee by id while its stored text becomes PTSD, which lets the text
  // filter and the id filter disagree.
  v.db().exec("UPDATE symptom_entries SET condition = 'PTSD' WHERE id = 6");

  struct Case {
    Json filter;
    std::vector<std::int64_t> ids;
  };
  // Dates sort descending and ties by createdAt descending: 2025-02-01 holds entries 1 and 3, and
  // 3 was created two minutes later, so it comes first. The condition filter matches stored text
  // exactly, filters combine so both must hold, an unknown key is ignored, and a from later than
  // to returns nothing.
  const Case cases[] = {
      {Json::object(), {6, 5, 2, 3, 1, 4}},  // newest day first; one day newest-created first
      {{{"condition", nullptr}, {"relatedConditionId", nullptr}, {"from", nullptr}, {"to", nullptr}},
       {6, 5, 2, 3, 1, 4}},
      {{{"condition", "PTSD"}}, {6, 1, 4}},
      {{{"condition", "ptsd"}}, {}},     // exact text
      {{{"condition", "PTSD "}}, {}},    // not trimmed
      {{{"condition", ""}}, {}},         // an empty text restricts too
      {{{"relatedConditionId", ptsd}}, {1, 4}},
      {{{"relatedConditionId", ptsd}, {"condition", "Knee"}}, {}},
      {{{"relatedConditionId", knee}, {"condition", "PTSD"}}, {6}},
      {{{"from", "2025-02-01"}, {"to", "2025-02-03"}}, {5, 2, 3, 1}},  // both bounds inclusive
      {{{"from", "2025-02-02"}}, {6, 5, 2}},
      {{{"to", "2025-01-31"}}, {4}},
      {{{"from", "2025-02-05"}, {"to", "2025-02-01"}}, {}},
      {{{"unknown", 1}}, {6, 5, 2, 3, 1, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(list(c.filter)), c.ids) << c.filter;
}

// The builder emits one fragment and one placeholder per set field in the fixed order related id,
// condition, from, to, whatever order the fields were assigned in; the leading "1=1" lets every
// fragment start with AND.
TEST(JournalQuery, FragmentsAndPlaceholdersFollowTheFilterOrder) {
  JournalFilter f;
  f.to = "2025-12-31";
  f.condition = "PTSD";
  f.related_condition_id = 4;
  f.from = "2025-01-01";
  JournalQuery q = build_journal_query(f);
  EXPECT_EQ(q.sql,
            "SELECT id, entry_date, created_at, edited_at, condition, severity, description, impact, duration_hours, "
            "related_condition_id FROM symptom_entries WHERE 1=1 AND related_condition_id = ? AND condition = ? "
            "AND entry_date >= ? AND entry_date <= ? ORDER BY entry_date DESC, created_at DESC");
  using P = std::variant<std::int64_t, std::string>;
  // Parameters line up one to one with the placeholders, the id as an int64 and the rest as
  // strings.
  EXPECT_EQ(q.params, (std::vector<P>{P(std::int64_t{4}), P("PTSD"), P("2025-01-01"), P("2025-12-31")}));

  // With only the upper bound set, exactly one fragment and one parameter remain.
  JournalFilter only_to;
  only_to.to = "x";
  q = build_journal_query(only_to);
  EXPECT_NE(q.sql.find("WHERE 1=1 AND entry_date <= ? ORDER BY"), std::string::npos);
  EXPECT_EQ(q.params, std::vector<P>{P("x")});
}

// Each case creates a fresh entry linked to PTSD, then patches it an hour later, so editedAt
// becomes 10:15 and changed lists only the other fields expected to differ.
TEST_F(Journal, UpdatePatchStates) {
  auto ptsd = add_condition("PTSD");
  auto knee = add_condition("Knee");
  struct Case {
    Json patch;
    Json changed;  // fields that differ from the entry as created
  };
  // A null entryDate or description leaves the field alone, while null in the other fields clears
  // it. Only description is trimmed. Clearing the link also clears the condition text unless new
  // text is given. A new link replaces the text with the linked name, and text alone is stored as
  // typed with the link kept. A duration of 4 comes back as 4.0.
  const Case cases[] = {
      {Json::object(), Json::object()},
      {{{"entryDate", nullptr}, {"description", nullptr}}, Json::object()},
      {{{"entryDate", " 2025-03-01"}, {"description", "  Better \t"}},
       {{"entryDate", " 2025-03-01"}, {"description", "Better"}}},
      {{{"relatedConditionId", nullptr}}, {{"condition", nullptr}, {"relatedConditionId", nullptr}}},
      {{{"relatedConditionId", nullptr}, {"condition", " Other "}},
       {{"condition", " Other "}, {"relatedConditionId", nullptr}}},
      {{{"relatedConditionId", knee}, {"condition", "PTSD"}}, {{"condition", "Knee"}, {"relatedConditionId", knee}}},
      {{{"condition", "ptsd"}}, {{"condition", "ptsd"}}},  // no lookup, link kept
      {{{"condition", nullptr}}, {{"condition", nullptr}}},
      {{{"severity", nullptr}, {"impact", nullptr}, {"durationHours", nullptr}},
       {{"severity", nullptr}, {"impact", nullptr}, {"durationHours", nullptr}}},
      {{{"severity", 10}, {"impact", " worse "}, {"durationHours", 4}},
       {{"severity", 10}, {"impact", " worse "}, {"durationHours", 4.0}}},
  };
  for (const auto& c : cases) {
    set_now(kFeb20);
    Json before = create({{"relatedConditionId", ptsd}, {"severity", 3}, {"impact", "tired"}, {"durationHours", 2}});
    set_now(kFeb20 + 3600);
    Json after = update(before["id"].get<std::int64_t>(), c.patch);
    Json want = before;
    want["editedAt"] = "2025-02-20T10:15:00Z";
    for (const auto& [k, val] : c.changed.items()) want[k] = val;
    EXPECT_EQ(after, want) << c.patch;
    // The update's reply must equal what a later list returns for the same id.
    EXPECT_EQ(stored(after["id"].get<std::int64_t>()), after);
  }
}

// The stored entry after a refused patch shows which fields were checked and written before the
// failure: description before entryDate, both before the condition link, condition text before
// severity, and severity before impact.
TEST_F(Journal, UpdateStopsAtTheFirstFailureKeepingEarlierWrites) {
  auto ptsd = add_condition("PTSD");
  struct Case {
    Json patch;
    const char* message;
    Json written;  // fields already written when the failure came
  };
  const Case cases[] = {
      {{{"description", "New words"}, {"severity", 12}}, "Severity must be between 1 and 10.",
       {{"description", "New words"}}},
      {{{"description", "New words"}, {"entryDate", "2025-04-04"}, {"relatedConditionId", 99}},
       "Condition not found.", {{"description", "New words"}, {"entryDate", "2025-04-04"}}},
      {{{"condition", "Other"}, {"severity", 0}, {"impact", "never written"}}, "Severity must be between 1 and 10.",
       {{"condition", "Other"}}},
      {{{"description", "  "}, {"entryDate", "2025-04-04"}}, "Description is required.", Json::object()},
  };
  for (const auto& c : cases) {
    Json before = create({{"relatedConditionId", ptsd}, {"severity", 3}});
    auto id = before["id"].get<std::int64_t>();
    set_now(kFeb20 + 3600);
    EXPECT_EQ(update_err(id, c.patch), validation(c.message)) << c.patch;
    // A failed update never sets editedAt, even when it has already written some fields.
    Json want = before;  // editedAt stays null
    for (const auto& [k, val] : c.written.items()) want[k] = val;
    EXPECT_EQ(stored(id), want) << c.patch;
    // Resets the clock so the next case's entry is created at kFeb20 rather than an hour later.
    set_now(kFeb20);
  }

  // An unknown id writes nothing.
  Json all = list(Json::object());
  // An unknown id is refused, and the whole list is unchanged afterwards.
  EXPECT_EQ(update_err(999, {{"description", "x"}}), validation("Journal entry not found."));
  EXPECT_EQ(list(Json::object()), all);
}

TEST_F(Journal, DeleteRefusesAnUnknownId) {
  auto id = create({})["id"].get<std::int64_t>();
  // One delete succeeds with a null reply; deleting the same id again gets the same refusal as an
  // id that never existed.
  EXPECT_EQ(v.err("delete_symptom_entry", {{"id", id + 1}}), validation("Journal entry not found."));
  EXPECT_EQ(v.ok("delete_symptom_entry", {{"id", id}}), nullptr);
  EXPECT_EQ(v.err("delete_symptom_entry", {{"id", id}}), validation("Journal entry not found."));
  EXPECT_EQ(list(Json::object()), Json::array());
}


// "list_symptom_entries" writes its reply straight as text; it is the text of
// the array of symptom_entry_json, byte for byte.
TEST(WriteSymptomEntries, IsTheTextOfTheSerializedList) {
  // The three entries cover every optional field set, the optional fields left at their defaults,
  // and a whole-number duration; the texts hold a newline, a tab, a backslash, quotes and bytes
  // outside ASCII, so the direct writer's escaping must match the compact dump byte for byte.
  SymptomEntry full;
  full.id = 1;
  full.entry_date = "2024-02-20";
  full.created_at = "2024-02-20T08:00:00.000Z";
  full.edited_at = "2024-02-21T08:00:00.000Z";
  full.condition = "Tinnitus \xE2\x80\x94 \"left\"";
  full.related_condition_id = 4;
  full.severity = 10;
  full.description = "Line one\nline two\t\\ \x7F \xFF";
  full.impact = "Missed work";
  full.duration_hours = 1.5;
  SymptomEntry bare;
  bare.id = 2;
  bare.entry_date = "2024-02-19";
  bare.created_at = "2024-02-19T08:00:00.000Z";
  bare.description = "x";
  // Copies the bare entry and adds only a duration of 3.0, so the direct writer must format a
  // whole-number double exactly as core::dump_compact does.
  SymptomEntry whole_hours = bare;
  whole_hours.duration_hours = 3.0;
  const std::vector<SymptomEntry> entries = {full, bare, whole_hours};
  Json expected = Json::array();
  for (const auto& e : entries) expected.push_back(symptom_entry_json(e));
  EXPECT_EQ(write_symptom_entries(entries), core::dump_compact(expected));
}

}  // namespace
}  // namespace lark::claims
