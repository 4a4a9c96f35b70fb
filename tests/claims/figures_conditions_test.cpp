// Conditions through the commands: trimming and uniqueness, ordering, the
// rename cascade into the journal, rating checks, deletion, the name lookup;
// and the three stored page documents.
#include <gtest/gtest.h>

#include "claims/conditions.h"
#include "core/error.h"
#include "support/test_vault.h"
#include "vault/schema.h"

namespace lark::claims {
namespace {

using core::Json;

// The fixture owns an open vault. It adds helpers that write and read journal rows straight
// through SQL, so rename and delete effects can be seen without going through journal commands.
class ConditionsTest : public ::testing::Test {
 protected:
  std::int64_t create(const std::string& name, bool sc = false) {
    return v.ok("create_condition", {{"name", name}, {"isServiceConnected", sc}})["id"].get<std::int64_t>();
  }
  // The free-text condition column is written directly, bypassing any command. The return value is
  // the new row's id.
  std::int64_t journal_entry(const std::string& condition) {
    auto st = v.db().prepare(
        "INSERT INTO symptom_entries (entry_date, created_at, condition, description) VALUES ('2026-01-01', "
        "'2026-01-01T00:00:00Z', ?1, 'pain')");
    st.bind(1, condition).run();
    return v.db().last_insert_rowid();
  }
  std::string journal_condition(std::int64_t id) {
    auto st = v.db().prepare("SELECT condition FROM symptom_entries WHERE id = ?1");
    st.bind(1, id);
    EXPECT_TRUE(st.step());
    return st.text(0);
  }
  // Names are joined with a trailing "|", so an empty list gives "" and the list order is visible
  // in one string.
  std::string names() {
    std::string out;
    for (const auto& c : v.ok("list_conditions")) out += c["name"].get<std::string>() + "|";
    return out;
  }
  void expect_validation(const Json& e, std::string_view message) {
    EXPECT_EQ(e["kind"], "validation");
    EXPECT_EQ(e["message"], message);
  }

  testing::OpenVault v;
};

TEST_F(ConditionsTest, CreateTrimsAndReturnsAnExistingNameUnchanged) {
  // The name is trimmed of a no-break space and a tab as well as ASCII spaces. The reply keys are
  // compared as compact text, so their order is checked too.
  Json c = v.ok("create_condition", {{"name", " \u00a0Tinnitus \t"}, {"isServiceConnected", true}});
  EXPECT_EQ(core::dump_compact(c),
            R"({"id":)" + std::to_string(c["id"].get<std::int64_t>()) +
                R"(,"name":"Tinnitus","isServiceConnected":true,"vaRating":null,"bilateralLimb":null})");
  // An exact name match returns the stored condition as it is. The false flag sent here is not
  // applied, because c still has true.
  Json again = v.ok("create_condition", {{"name", "Tinnitus"}, {"isServiceConnected", false}});
  EXPECT_EQ(again, c);
  // Name matching is case-sensitive, so "tinnitus" makes a second condition.
  Json lower = v.ok("create_condition", {{"name", "tinnitus"}, {"isServiceConnected", false}});
  EXPECT_NE(lower["id"], c["id"]);

  // Every blank form is refused, including the ideographic space U+3000. Afterward only the two
  // names above exist.
  for (const char* blank : {"", "   ", "\t\n", "\u3000"}) {
    expect_validation(v.err("create_condition", {{"name", blank}, {"isServiceConnected", false}}),
                      "Condition name is required.");
  }
  EXPECT_EQ(names(), "Tinnitus|tinnitus|");
}

// Phone sync's passing names ("(sync <uid>)", "(sync <uid> 2)") are never
// the user's: typing one is refused at creation and at a rename, while a
// condition that holds one from an earlier build keeps it through an edit.
// Text that merely starts alike is a name like any other.
TEST_F(ConditionsTest, APassingNameOfPhoneSyncIsRefused) {
  // The reserved shape is "(sync " plus 32 lowercase letters, an optional space and number, then
  // ")". It is refused even with outer spaces, as the second name shows.
  const std::string uid(32, 'a');
  const std::string kept = "Names of the form \"(sync …)\" are kept for phone sync. Choose another name.";
  auto knee = create("Knee");
  for (const std::string& name : {"(sync " + uid + ")", " (sync " + uid + " 2) ", "(sync " + std::string(32, 'f') + " 17)"}) {
    SCOPED_TRACE(name);
    expect_validation(v.err("create_condition", {{"name", name}, {"isServiceConnected", false}}), kept);
    // The same names are refused on rename, and Knee keeps its name.
    expect_validation(v.err("update_condition", {{"id", knee}, {"name", name}, {"isServiceConnected", true}}), kept);
  }
  EXPECT_EQ(names(), "Knee|");
  // These three are not reserved and are accepted: no uid, text after the closing bracket, and an
  // uppercase uid.
  for (const std::string& name : {std::string("(sync)"), "(sync " + uid + ") left", "(sync " + std::string(32, 'A') + ")"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(v.ok("create_condition", {{"name", name}, {"isServiceConnected", false}}).contains("id"));
  }

  // The reserved name is written with raw SQL, as an older store might hold it.
  v.db().prepare("UPDATE conditions SET name = ?1 WHERE id = ?2").bind(1, "(sync " + uid + ")").bind(2, knee).run();
  // Saving a condition under the reserved name it already holds is accepted. Once it has been
  // renamed away, going back is refused like any new use.
  v.ok("update_condition", {{"id", knee}, {"name", "(sync " + uid + ")"}, {"isServiceConnected", false}});
  v.ok("update_condition", {{"id", knee}, {"name", "Left knee"}, {"isServiceConnected", false}});
  expect_validation(v.err("update_condition", {{"id", knee}, {"name", "(sync " + uid + ")"}, {"isServiceConnected", true}}),
                    kept);
}

TEST_F(ConditionsTest, ListIgnoresCaseInTheOrderOnly) {
  create("knee");
  create("Back");
  create("apnea");
  // Sorting ignores case, so "apnea" comes before "Back", but each name is listed as typed.
  EXPECT_EQ(names(), "apnea|Back|knee|");
}

TEST_F(ConditionsTest, RenameCarriesExactJournalTextAlong) {
  auto knee = create("Knee");
  auto other = create("Back", true);
  auto e1 = journal_entry("Knee");
  auto e2 = journal_entry("knee");
  auto e3 = journal_entry("Back");

  // The rename is trimmed to "Left knee". Only journal text equal to the old name exactly is
  // rewritten: "knee" in lower case and "Back" are left alone.
  EXPECT_EQ(v.ok("update_condition", {{"id", knee}, {"name", "  Left knee "}}), nullptr);
  EXPECT_EQ(journal_condition(e1), "Left knee");
  EXPECT_EQ(journal_condition(e2), "knee");
  EXPECT_EQ(journal_condition(e3), "Back");
  EXPECT_EQ(get_condition_name(v.db(), knee), "Left knee");

  // Renaming to another condition's name fails as a whole: the flag given with
  // it is not written either.
  Json e = v.err("update_condition", {{"id", knee}, {"name", "Back"}, {"isServiceConnected", true}});
  EXPECT_EQ(e["kind"], "database");
  // rfind from position 0 returning 0 checks that the message starts with the prefix.
  EXPECT_EQ(e["message"].get<std::string>().rfind("Database error: ", 0), 0u);
  Json list = v.ok("list_conditions");
  // "Back" sorts first, so the renamed knee is at index 1.
  EXPECT_EQ(list[1]["name"], "Left knee");
  EXPECT_EQ(list[1]["isServiceConnected"], false);
  EXPECT_EQ(journal_condition(e1), "Left knee");

  // Nulls, absent keys and unknown ids change nothing and answer null.
  EXPECT_EQ(v.ok("update_condition", {{"id", knee}, {"name", nullptr}, {"isServiceConnected", nullptr}}), nullptr);
  // Unlike set_condition_rating, update_condition answers null for an unknown id instead of an
  // error.
  EXPECT_EQ(v.ok("update_condition", {{"id", 9999}, {"name", "Ghost"}, {"isServiceConnected", true}}), nullptr);
  EXPECT_EQ(names(), "Back|Left knee|");
  // A blank name is refused before anything is written, so the true flag sent with it does not
  // land either.
  expect_validation(v.err("update_condition", {{"id", knee}, {"name", "  "}, {"isServiceConnected", true}}),
                    "Condition name is required.");
  EXPECT_EQ(v.ok("list_conditions")[1]["isServiceConnected"], false);

  // With no name key, only the flag is written. "Back" is at index 0.
  EXPECT_EQ(v.ok("update_condition", {{"id", other}, {"isServiceConnected", false}}), nullptr);
  EXPECT_EQ(v.ok("list_conditions")[0]["isServiceConnected"], false);
}

TEST_F(ConditionsTest, SetRatingChecksAndWritesBothColumns) {
  auto id = create("Shoulder");
  // Only multiples of 10 from 0 to 100 are allowed. 5 and -10 fail the step or range check, and
  // 110 is out of range.
  for (int bad : {35, -10, 110, 5}) {
    expect_validation(v.err("set_condition_rating", {{"id", id}, {"vaRating", bad}, {"bilateralLimb", nullptr}}),
                      "Ratings are 0–100 in steps of 10, as the VA issues them.");
  }
  // Limb tags are matched exactly, so an empty string is refused while null is accepted.
  for (const char* bad : {"Left-Arm", "left arm", ""}) {
    expect_validation(v.err("set_condition_rating", {{"id", id}, {"vaRating", 20}, {"bilateralLimb", bad}}),
                      "Unknown limb tag.");
  }
  // The rating is checked before the limb, and both before the id.
  expect_validation(v.err("set_condition_rating", {{"id", 9999}, {"vaRating", 35}, {"bilateralLimb", "x"}}),
                    "Ratings are 0–100 in steps of 10, as the VA issues them.");
  // A valid rating with no limb reaches the id lookup, which fails with "Condition not found."
  expect_validation(v.err("set_condition_rating", {{"id", 9999}, {"vaRating", 30}, {"bilateralLimb", nullptr}}),
                    "Condition not found.");

  EXPECT_EQ(v.ok("set_condition_rating", {{"id", id}, {"vaRating", 30}, {"bilateralLimb", "right-leg"}}), nullptr);
  Json c = v.ok("list_conditions")[0];
  EXPECT_EQ(c["vaRating"], 30);
  EXPECT_EQ(c["bilateralLimb"], "right-leg");
  // Each call writes both columns, so a null in either argument clears that column.
  EXPECT_EQ(v.ok("set_condition_rating", {{"id", id}, {"vaRating", 0}, {"bilateralLimb", nullptr}}), nullptr);
  c = v.ok("list_conditions")[0];
  EXPECT_EQ(c["vaRating"], 0);
  EXPECT_EQ(c["bilateralLimb"], nullptr);
  EXPECT_EQ(v.ok("set_condition_rating", {{"id", id}, {"vaRating", nullptr}, {"bilateralLimb", "left-arm"}}), nullptr);
  c = v.ok("list_conditions")[0];
  EXPECT_EQ(c["vaRating"], nullptr);
  EXPECT_EQ(c["bilateralLimb"], "left-arm");
}

TEST_F(ConditionsTest, DeleteClearsReferencesAndIgnoresUnknownIds) {
  auto id = create("Back");
  auto entry = journal_entry("Back");
  // This UPDATE has no WHERE clause, but the single journal row is the only one linked.
  v.db().prepare("UPDATE symptom_entries SET related_condition_id = ?1").bind(1, id).run();
  v.db()
      .prepare("INSERT INTO deadlines (title, due_date, related_condition_id, created_at) VALUES ('d', '2026-01-01', ?1, 'x')")
      .bind(1, id)
      .run();
  EXPECT_EQ(v.ok("delete_condition", {{"id", 9999}}), nullptr);
  // Deleting an unknown id is not an error. Deleting a real one nulls its references in the
  // journal and in deadlines, and the journal entry itself survives (count 1).
  EXPECT_EQ(v.ok("delete_condition", {{"id", id}}), nullptr);
  EXPECT_EQ(names(), "");
  auto st = v.db().prepare(
      "SELECT (SELECT related_condition_id FROM symptom_entries WHERE id = ?1), "
      "(SELECT related_condition_id FROM deadlines), (SELECT count(*) FROM symptom_entries)");
  st.bind(1, entry);
  ASSERT_TRUE(st.step());
  EXPECT_TRUE(st.is_null(0));
  EXPECT_TRUE(st.is_null(1));
  EXPECT_EQ(st.i64(2), 1);
}

TEST_F(ConditionsTest, NameLookupAndOddlyTypedRows) {
  auto id = create("Back");
  EXPECT_EQ(get_condition_name(v.db(), id), "Back");
  try {
    // id + 1 does not exist. The lookup throws a validation AppError instead of returning an empty
    // name.
    get_condition_name(v.db(), id + 1);
    ADD_FAILURE() << "found";
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.kind, core::ErrorKind::Validation);
    EXPECT_EQ(e.message, "Condition not found.");
  }
  // A row whose flag is stored as text (as a peer might write it) is a database
  // error, not a silently wrong record.
  v.db().exec("UPDATE conditions SET is_service_connected = 'yes'");
  Json e = v.err("list_conditions");
  EXPECT_EQ(e["kind"], "database");
  EXPECT_EQ(e["message"], "Database error: Invalid column type Text at index: 2, name: is_service_connected");
  // An integer flag is accepted, and any nonzero value such as 7 reads back as true.
  v.db().exec("UPDATE conditions SET is_service_connected = 7");
  EXPECT_EQ(v.ok("list_conditions")[0]["isServiceConnected"], true);
}

TEST_F(ConditionsTest, EveryCommandNeedsAnOpenVault) {
  // Dropping the session connection locks the vault. Each command then reports the lock.
  v.session().conn.reset();
  const std::vector<std::pair<const char*, Json>> calls = {
      {"list_conditions", Json::object()},
      {"create_condition", {{"name", "x"}, {"isServiceConnected", false}}},
      {"update_condition", {{"id", 1}}},
      {"delete_condition", {{"id", 1}}},
      {"set_condition_rating", {{"id", 1}, {"vaRating", nullptr}, {"bilateralLimb", nullptr}}},
  };
  for (const auto& [cmd, args] : calls) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(v.err(cmd, args)["message"], "The vault is locked.");
  }
}

TEST(StoredDocuments, KeptByteForByte) {
  testing::OpenVault v;
  const std::vector<std::tuple<const char*, const char*, const char*>> docs = {
      {"get_claim_tracker", "set_claim_tracker", "claim_tracker"},
      {"get_symptom_tracker", "set_symptom_tracker", "symptom_tracker"},
      {"get_pay_profile", "set_pay_profile", "pay_profile"},
  };
  // Each get/set pair stores its text under its own meta key. get returns null before any set.
  for (const auto& [get, set, key] : docs) {
    SCOPED_TRACE(key);
    EXPECT_EQ(v.ok(get), nullptr);
    // The stored text is not parsed. Invalid JSON, an empty string, and duplicate keys with
    // surrounding whitespace all come back byte for byte, both through get and straight from the
    // meta table.
    for (const char* text : {R"({"stages":[]})", "not json {", "", " {\"a\":1, \"a\":2} \n"}) {
      EXPECT_EQ(v.ok(set, {{"json", text}}), nullptr);
      EXPECT_EQ(v.ok(get), text);
      EXPECT_EQ(vault::get_meta(v.db(), key), text);
    }
  }
  // The last text written stays in place after the loop.
  EXPECT_EQ(v.ok("get_pay_profile"), " {\"a\":1, \"a\":2} \n");
  // A non-string json argument is refused by the argument reader, and the error is a bare string.
  EXPECT_TRUE(v.err("set_pay_profile", {{"json", Json::object()}}).is_string());

  v.session().conn.reset();
  for (const auto& [get, set, key] : docs) {
    EXPECT_EQ(v.err(get)["message"], "The vault is locked.");
    EXPECT_EQ(v.err(set, {{"json", "x"}})["message"], "The vault is locked.");
  }
}

}  // namespace
}  // namespace lark::claims
