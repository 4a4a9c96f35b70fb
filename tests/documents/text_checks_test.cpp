// Copy-integrity flags and condition mentions over stored page text.
#include "documents/text_checks.h"

#include <gtest/gtest.h>

#include "support/test_vault.h"

namespace lark::documents {
namespace {

using core::Json;

class TextChecks : public ::testing::Test {
 protected:
  // A document with text on the given pages (page number -> text).
  std::int64_t doc(const std::string& title, const std::map<std::int64_t, std::string>& pages,
                   std::optional<std::string> date = std::nullopt, std::optional<std::int64_t> id = std::nullopt) {
    auto st = v.db().prepare(
        "INSERT INTO documents (id, title, category, file_blob_path, added_at, doc_date) "
        "VALUES (?1, ?2, 'Other', '', '2024-01-01T00:00:00Z', ?3)");
    st.bind(1, id).bind(2, title).bind(3, date).run();
    const std::int64_t doc_id = v.db().last_insert_rowid();
    for (const auto& [page, text] : pages) {
      v.db()
          .prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, ?2, ?3)")
          .bind(1, doc_id)
          .bind(2, page)
          .bind(3, text)
          .run();
    }
    return doc_id;
  }
  Json flags() { return v.ok("copy_integrity_flags"); }
  Json flag(std::int64_t id, const std::string& title, std::int64_t stated, std::int64_t present) {
    return Json{{"documentId", id}, {"title", title}, {"statedPages", stated}, {"presentPages", present}};
  }

  testing::OpenVault v;
};

TEST(PageTokens, LowerCasedAsciiRuns) {
  EXPECT_EQ(page_tokens("PAGE 2 OF 10"), (std::vector<std::string>{"page", "2", "of", "10"}));
  EXPECT_EQ(page_tokens("Page\n1:of-10."), (std::vector<std::string>{"page", "1", "of", "10"}));
  // Letters outside ASCII only separate; the Kelvin sign lower-cases to "k".
  EXPECT_EQ(page_tokens("caf\u00e9s \u212Anee"), (std::vector<std::string>{"caf", "s", "knee"}));
  EXPECT_TRUE(page_tokens(" \u00e9\u00e8 ").empty());
}

TEST_F(TextChecks, FlagsFollowTheStatedTotals) {
  struct Case {
    const char* name;
    std::map<std::int64_t, std::string> pages;
    std::optional<std::pair<std::int64_t, std::int64_t>> flagged;  // stated, present
  };
  const Case cases[] = {
      {"ten stated, three present", {{1, "Page 1 of 10"}, {2, "Page 2 of 10"}, {3, "end"}}, {{10, 3}}},
      {"four is not enough", {{1, "Page 1 of 4"}, {2, "Page 2 of 4"}, {3, "end"}}, std::nullopt},
      {"five is", {{1, "Page 1 of 5"}, {2, "Page 2 of 5"}, {3, "end"}}, {{5, 3}}},
      {"stated on one page only", {{1, "Page 1 of 900"}}, std::nullopt},
      {"twice on the same page", {{1, "Page 1 of 9 ... page 1 of 9"}}, std::nullopt},
      {"the largest total stated twice wins",
       {{1, "Page 1 of 10"}, {2, "Page 2 of 10"}, {3, "Page 3 of 40"}},
       {{10, 3}}},
      {"totals of 1 or above 2000 are ignored",
       {{1, "page 1 of 1 page 1 of 2001"}, {2, "page 2 of 1 page 2 of 2001"}},
       std::nullopt},
      {"2000 counts", {{1, "page 1 of 2000"}, {2, "page 2 of 2000"}}, {{2000, 2}}},
      {"a word for the page number", {{1, "Page x of 10"}, {2, "Page y of 10"}}, std::nullopt},
      {"capitals and noise", {{1, "PAGE 1 OF 10"}, {2, "Page: 2\nof - 10"}}, {{10, 2}}},
      {"page number beyond 64 bits", {{1, "page 99999999999999999999 of 10"}, {2, "page 2 of 10"}}, std::nullopt},
      {"gaps: the highest page counts", {{1, "page 1 of 11"}, {9, "page 9 of 11"}}, {{11, 9}}},
      {"gaps: stated total just two above", {{1, "page 1 of 10"}, {9, "page 9 of 10"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v.db().exec("DELETE FROM documents");  // its page text goes with it
    const auto id = doc(c.name, c.pages);
    Json want = Json::array();
    if (c.flagged) want.push_back(flag(id, c.name, c.flagged->first, c.flagged->second));
    EXPECT_EQ(flags(), want);
  }
}

TEST_F(TextChecks, FlagsComeInDocumentOrderAndIgnoreTheMarker) {
  const std::map<std::int64_t, std::string> short_copy = {{1, "Page 1 of 10"}, {2, "Page 2 of 10"}};
  doc("seven", short_copy, std::nullopt, 7);
  doc("three", short_copy, std::nullopt, 3);
  doc("twelve", short_copy, std::nullopt, 12);
  doc("marker only", {{0, ""}});
  EXPECT_EQ(flags(), Json({flag(3, "three", 10, 2), flag(7, "seven", 10, 2), flag(12, "twelve", 10, 2)}));
}

TEST_F(TextChecks, MentionsMatchTheNameLiterally) {
  const auto knee = v.ok("create_condition", {{"name", "50% Knee"}, {"isServiceConnected", true}})["id"];
  const auto one = doc("one page", {{1, "rated 50% KNEE here"}, {2, "500 knee"}}, "2024-05-01");
  const auto three = doc("three pages", {{1, "50% knee"}, {2, "x 50% knee"}, {3, "50% Knee"}}, "2019-01-01");
  doc("only a look-alike", {{1, "500 knee and 50 knee"}}, "2025-01-01");
  doc("marker", {{0, ""}});
  const auto undated = doc("undated", {{1, "50% knee"}});
  const auto newer = doc("newer", {{4, "50% knee"}}, "2024-06-01");
  const Json got = v.ok("condition_mentions", {{"conditionId", knee}});
  std::vector<std::int64_t> order;
  for (const auto& m : got) order.push_back(m["id"]);
  EXPECT_EQ(order, (std::vector<std::int64_t>{three, newer, one, undated}));
  EXPECT_EQ(got[0], Json({{"id", three}, {"title", "three pages"}, {"category", "Other"}, {"docDate", "2019-01-01"},
                          {"pages", 3}}));
  EXPECT_EQ(got[3]["docDate"], Json());

  // The escape character and "_" are literal too.
  const auto odd = v.ok("create_condition", {{"name", "a_b\\c"}, {"isServiceConnected", false}})["id"];
  const auto lit = doc("literal", {{1, "x a_b\\c y"}});
  doc("wildcard", {{1, "axb\\c"}});
  EXPECT_EQ(v.ok("condition_mentions", {{"conditionId", odd}}).size(), 1u);
  EXPECT_EQ(v.ok("condition_mentions", {{"conditionId", odd}})[0]["id"], lit);

  // A name too long for the database's LIKE is looked for all the same.
  const std::string long_name = std::string(30'000, '%') + " Knee";
  const auto giant = v.ok("create_condition", {{"name", long_name}, {"isServiceConnected", false}})["id"];
  const auto pasted = doc("pasted", {{1, "see " + std::string(30'000, '%') + " KNEE"}});
  const Json found = v.ok("condition_mentions", {{"conditionId", giant}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], pasted);

  EXPECT_EQ(v.err("condition_mentions", {{"conditionId", 999}}),
            Json({{"kind", "validation"}, {"message", "Condition not found."}}));
  v.ok("lock");
  EXPECT_EQ(v.err("copy_integrity_flags")["kind"], "locked");
  EXPECT_EQ(v.err("condition_mentions", {{"conditionId", knee}})["kind"], "locked");
}

}  // namespace
}  // namespace lark::documents
