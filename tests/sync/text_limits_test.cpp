// One length per synced text, the same at the commands and in phone sync: a
// value at the limit is taken by the command that writes it and travels both
// ways, one byte more is refused by the command with the field named, a phone
// value past it is refused by the exchange, and a name the merge makes for a
// clashing phone condition stays within the limit.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/path_text.h"
#include "support/temp_dir.h"
#include "sync/sync_run.h"
#include "vault/text_limits.h"

namespace lark::sync {
namespace {

constexpr std::size_t L = vault::MAX_TEXT_BYTES;

class TextLimits : public SlowSyncRun {
 protected:
  // One record of each kind, made by the commands, and a file to import.
  void SetUp() override {
    src = outside.path() / "letter.txt";
    std::ofstream(src) << "hello";
    condition_id = v.ok("create_condition", {{"name", "Knee"}, {"isServiceConnected", true}})["id"];
    document_id = v.ok("import_document", {{"srcPath", src.string()}, {"new", {{"title", "Doc"}, {"category", "Other"}}}})["id"];
    entry_id = v.ok("create_symptom_entry", {{"new", {{"entryDate", "2026-01-05"}, {"description", "Ringing"}}}})["id"];
    appointment_id =
        v.ok("create_appointment", {{"new", {{"title", "Exam"}, {"scheduledAt", "2026-02-01T09:00"}}}})["id"];
    request_id = v.ok("create_record_request",
                      {{"new", {{"what", "STRs"}, {"source", "NPRC"}, {"requestedOn", "2026-01-02"}}}})["id"];
  }
 public:  // read by the cases' argument builders
  testing::TempDir outside;
  fs::path src;
  Json condition_id, document_id, entry_id, appointment_id, request_id;
};

struct CommandCase {
  const char* what;   // the command and field, for failure output
  const char* label;  // as the refusal names it
  std::function<Json(TextLimits&, const std::string&)> args;
  const char* command;
};

TEST_F(TextLimits, EveryCommandTakesTheLimitAndRefusesOneByteMoreNamingTheField) {
  const std::vector<CommandCase> cases = {
      {"create_condition name", "Condition name", [](auto&, const auto& s) { return Json{{"name", s}, {"isServiceConnected", false}}; }, "create_condition"},
      {"update_condition name", "Condition name", [](auto& f, const auto& s) { return Json{{"id", f.condition_id}, {"name", s}}; }, "update_condition"},
      {"import title", "Title", [](auto& f, const auto& s) { return Json{{"srcPath", f.src.string()}, {"new", {{"title", s}, {"category", "Other"}}}}; }, "import_document"},
      {"import notes", "Notes", [](auto& f, const auto& s) { return Json{{"srcPath", f.src.string()}, {"new", {{"title", "t"}, {"category", "Other"}, {"notes", s}}}}; }, "import_document"},
      {"import tags", "Tag", [](auto& f, const auto& s) { return Json{{"srcPath", f.src.string()}, {"new", {{"title", "t"}, {"category", "Other"}, {"tags", {s}}}}}; }, "import_document"},
      {"update_document title", "Title", [](auto& f, const auto& s) { return Json{{"id", f.document_id}, {"patch", {{"title", s}}}}; }, "update_document"},
      {"update_document notes", "Notes", [](auto& f, const auto& s) { return Json{{"id", f.document_id}, {"patch", {{"notes", s}}}}; }, "update_document"},
      {"update_document docDate", "Document date", [](auto& f, const auto& s) { return Json{{"id", f.document_id}, {"patch", {{"docDate", s}}}}; }, "update_document"},
      {"set_document_tags", "Tag", [](auto& f, const auto& s) { return Json{{"id", f.document_id}, {"tags", {"scan", s}}}; }, "set_document_tags"},
      {"create_symptom_entry description", "Description", [](auto&, const auto& s) { return Json{{"new", {{"entryDate", "2026-01-05"}, {"description", s}}}}; }, "create_symptom_entry"},
      {"create_symptom_entry impact", "Impact", [](auto&, const auto& s) { return Json{{"new", {{"entryDate", "2026-01-05"}, {"description", "d"}, {"impact", s}}}}; }, "create_symptom_entry"},
      {"create_symptom_entry condition", "Condition", [](auto&, const auto& s) { return Json{{"new", {{"entryDate", "2026-01-05"}, {"description", "d"}, {"condition", s}}}}; }, "create_symptom_entry"},
      {"create_symptom_entry entryDate", "Date", [](auto&, const auto& s) { return Json{{"new", {{"entryDate", s}, {"description", "d"}}}}; }, "create_symptom_entry"},
      {"update_symptom_entry description", "Description", [](auto& f, const auto& s) { return Json{{"id", f.entry_id}, {"patch", {{"description", s}}}}; }, "update_symptom_entry"},
      {"update_symptom_entry impact", "Impact", [](auto& f, const auto& s) { return Json{{"id", f.entry_id}, {"patch", {{"impact", s}}}}; }, "update_symptom_entry"},
      {"update_symptom_entry condition", "Condition", [](auto& f, const auto& s) { return Json{{"id", f.entry_id}, {"patch", {{"condition", s}}}}; }, "update_symptom_entry"},
      {"create_appointment title", "Title", [](auto&, const auto& s) { return Json{{"new", {{"title", s}, {"scheduledAt", "2026-02-01T09:00"}}}}; }, "create_appointment"},
      {"create_appointment apptType", "Type", [](auto&, const auto& s) { return Json{{"new", {{"title", "t"}, {"scheduledAt", "2026-02-01T09:00"}, {"apptType", s}}}}; }, "create_appointment"},
      {"create_appointment location", "Location", [](auto&, const auto& s) { return Json{{"new", {{"title", "t"}, {"scheduledAt", "2026-02-01T09:00"}, {"location", s}}}}; }, "create_appointment"},
      {"create_appointment notesBefore", "Notes before", [](auto&, const auto& s) { return Json{{"new", {{"title", "t"}, {"scheduledAt", "2026-02-01T09:00"}, {"notesBefore", s}}}}; }, "create_appointment"},
      {"update_appointment notesAfter", "Notes after", [](auto& f, const auto& s) { return Json{{"id", f.appointment_id}, {"patch", {{"notesAfter", s}}}}; }, "update_appointment"},
      {"update_appointment title", "Title", [](auto& f, const auto& s) { return Json{{"id", f.appointment_id}, {"patch", {{"title", s}}}}; }, "update_appointment"},
      {"create_deadline title", "Title", [](auto&, const auto& s) { return Json{{"new", {{"title", s}, {"dueDate", "2027-01-01"}, {"kind", "due"}}}}; }, "create_deadline"},
      {"create_deadline source", "Source", [](auto&, const auto& s) { return Json{{"new", {{"title", "t"}, {"dueDate", "2027-01-01"}, {"kind", "due"}, {"source", s}}}}; }, "create_deadline"},
      {"create_record_request what", "What", [](auto&, const auto& s) { return Json{{"new", {{"what", s}, {"source", "VA"}, {"requestedOn", "2026-01-02"}}}}; }, "create_record_request"},
      {"create_record_request reference", "Reference", [](auto&, const auto& s) { return Json{{"new", {{"what", "w"}, {"source", "VA"}, {"requestedOn", "2026-01-02"}, {"reference", s}}}}; }, "create_record_request"},
      {"create_record_request notes", "Notes", [](auto&, const auto& s) { return Json{{"new", {{"what", "w"}, {"source", "VA"}, {"requestedOn", "2026-01-02"}, {"notes", s}}}}; }, "create_record_request"},
      {"set_record_request_status receivedOn", "Received on", [](auto& f, const auto& s) { return Json{{"id", f.request_id}, {"status", "received"}, {"receivedOn", s}}; }, "set_record_request_status"},
  };
  char fill = 'A';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A different text for each case: condition names are unique.
    const std::string at_limit(L, fill);
    const std::string over(L + 1, fill);
    fill = fill == 'Z' ? 'A' : static_cast<char>(fill + 1);
    const Json refused = v.err(c.command, c.args(*this, over));
    EXPECT_EQ(refused, (Json{{"kind", "validation"},
                             {"message", std::string(c.label) + " must be at most 1,048,576 bytes long."}}));
    v.ok(c.command, c.args(*this, at_limit));
  }
  // Nothing longer than its limit reached the vault.
  for (const auto& l : vault::TEXT_LIMITS) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(l.table) + " WHERE length(CAST(" + std::string(l.column) +
                    " AS BLOB)) > " + std::to_string(l.max_bytes)),
              0)
        << l.table << "." << l.column;
  }
}

// Every text column of every synced table is in the one table of lengths.
TEST(TextLimitTable, ListsEverySyncedTextColumn) {
  for (const auto& t : SYNC_TABLES) {
    for (const auto& c : t.columns) {
      if (c.kind != ColumnKind::Text) continue;
      const auto* l = vault::find_text_limit(t.name, c.name);
      ASSERT_NE(l, nullptr) << t.name << "." << c.name;
      EXPECT_EQ(sync_text_limit(t, c), l->max_bytes);
    }
  }
}

TEST(TextLimitTable, CutsOnACharacterBoundary) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  EXPECT_EQ(vault::fit_text_bytes("ab" + euro, 4), "ab");
  EXPECT_EQ(vault::fit_text_bytes("ab" + euro, 5), "ab" + euro);
  EXPECT_EQ(vault::fit_text_bytes("ab" + euro + "c", 3), "ab");
  EXPECT_EQ(vault::fit_text_bytes("abc", 10), "abc");
  EXPECT_EQ(vault::group_thousands(1048576), "1,048,576");
  EXPECT_EQ(vault::group_thousands(999), "999");
}

// What the commands took at the limit goes to the phone, whose user edits
// it; every later exchange takes it back.
TEST_F(TextLimits, ValuesAtTheLimitGoToThePhoneAndComeBackEdited) {
  const std::string name(L, 'n'), notes(L, 'o'), description(L, 'd'), what(L, 'w'), location(L, 'l');
  v.ok("update_condition", {{"id", condition_id}, {"name", name}});
  v.ok("update_document", {{"id", document_id}, {"patch", {{"notes", notes}}}});
  v.ok("update_symptom_entry", {{"id", entry_id}, {"patch", {{"description", description}}}});
  v.ok("update_appointment", {{"id", appointment_id}, {"patch", {{"location", location}}}});
  v.ok("create_deadline", {{"new", {{"title", std::string(L, 't')}, {"dueDate", "2027-01-01"}, {"kind", "due"}}}});
  ASSERT_FALSE(sync().contains("error"));
  ASSERT_EQ(store.rows["conditions"].size(), 1u);

  // The phone's user edits every row, leaving the long texts as they are.
  for (auto& [table, rows] : store.rows) {
    for (auto& [uid, cols] : rows) {
      cols["updated_at"] = phone_now(std::chrono::milliseconds(0));
      if (table == "conditions") cols["is_service_connected"] = false;
      if (table == "documents") cols["is_favorite"] = 1;
      if (table == "symptom_entries") cols["severity"] = 7;
      if (table == "appointments") cols["notes_after"] = "Went well";
      if (table == "deadlines") cols["done"] = 1;
    }
  }
  for (int round = 0; round < 2; ++round) {
    const Json r = sync_again_slow();
    ASSERT_FALSE(r.contains("error")) << r.dump().substr(0, 400);
  }
  EXPECT_EQ(count("SELECT is_service_connected FROM conditions"), 0);
  EXPECT_EQ(text("SELECT name FROM conditions"), name);
  EXPECT_EQ(count("SELECT is_favorite FROM documents"), 1);
  EXPECT_EQ(text("SELECT notes FROM documents"), notes);
  EXPECT_EQ(count("SELECT severity FROM symptom_entries"), 7);
  EXPECT_EQ(text("SELECT notes_after FROM appointments"), "Went well");
  EXPECT_EQ(count("SELECT done FROM deadlines"), 1);
}

// A phone's values at the limit (a condition's name, a document's notes and
// tag) are merged; a row with one byte more is left out alone and reported,
// and the vault stays as it was.
TEST_F(TextLimits, PhoneValuesAtTheLimitMergeAndOneByteMoreIsRefused) {
  const std::string at_limit(L, 'x');
  store.put("conditions", condition(101, std::string(L, 'c'), at(1)));
  Json doc = document(102, at(2), "", 0, Json::array({std::string(L, 'g')}));
  doc["notes"] = at_limit;
  store.put("documents", doc);
  const Json merged = sync();
  ASSERT_FALSE(merged.contains("error")) << merged.dump().substr(0, 400);
  EXPECT_EQ(merged["inserted"], 2);
  EXPECT_EQ(text("SELECT name FROM conditions WHERE sync_uid = '" + uid(101) + "'"), std::string(L, 'c'));
  EXPECT_EQ(text("SELECT notes FROM documents WHERE sync_uid = '" + uid(102) + "'"), at_limit);
  EXPECT_EQ(text("SELECT name FROM tags"), std::string(L, 'g'));

  const std::string before = vault_dump(v.db());
  auto& row = store.rows["documents"][uid(102)];
  row["notes"] = std::string(L + 1, 'x');
  row["updated_at"] = at(500);
  const Json refused = sync_again_slow();
  EXPECT_EQ(refused, (Json{{"inserted", 0}, {"updated", 0}, {"deleted", 0},
                           {"refused", Json::array({Json{{"table", "documents"}, {"uid", uid(102)},
                                                         {"reason", "text too long in documents.notes"}}})}}));
  EXPECT_EQ(vault_dump(v.db()), before);
}

// A phone condition whose name, at the limit, the desktop's condition holds
// takes a shortened name with the suffix, cut on a character boundary, and
// that name reaches the phone.
TEST_F(TextLimits, AClashingNameAtTheLimitIsRenamedWithinIt) {
  const std::string euro = "\xe2\x82\xac";
  std::string name = "a";
  while (name.size() + euro.size() <= L) name += euro;
  ASSERT_EQ(name.size(), L);
  v.ok("update_condition", {{"id", condition_id}, {"name", name}});
  store.put("conditions", condition(900, name, at(1)));

  const Json r = sync();
  ASSERT_FALSE(r.contains("error")) << r.dump().substr(0, 400);
  const std::string renamed = text("SELECT name FROM conditions WHERE sync_uid = '" + uid(900) + "'");
  EXPECT_LE(renamed.size(), L);
  EXPECT_TRUE(renamed.ends_with(" (phone)"));
  EXPECT_TRUE(core::is_valid_utf8(renamed));
  EXPECT_TRUE(name.starts_with(renamed.substr(0, renamed.size() - 8)));
  EXPECT_GT(renamed.size(), L - 12);
  EXPECT_EQ(store.rows["conditions"][uid(900)]["name"], renamed);
  // The next exchange takes the phone's copy as it is.
  EXPECT_FALSE(sync_again_slow().contains("error"));
}

}  // namespace
}  // namespace lark::sync
