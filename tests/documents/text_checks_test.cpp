// Copy-integrity flags and condition mentions over stored page text.
#include "documents/text_checks.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "documents/page_text.h"
#include "support/test_vault.h"

namespace lark::documents {
namespace {

using core::Json;

// The fixture writes documents and page text straight into the tables, without set_document_text,
// as an older build left them. Stored totals may therefore be absent, and the check must cope.
class TextChecks : public ::testing::Test {
 protected:
  // A document with text on the given pages (page number -> text).
  std::int64_t doc(const std::string& title, const std::map<std::int64_t, std::string>& pages,
                   std::optional<std::string> date = std::nullopt, std::optional<std::int64_t> id = std::nullopt) {
    auto st = v.db().prepare(
        "INSERT INTO documents (id, title, category, file_blob_path, added_at, doc_date) "
        "VALUES (?1, ?2, 'Other', '', '2024-01-01T00:00:00Z', ?3)");
    st.bind(1, id).bind(2, title).bind(3, date).run();
    // last_insert_rowid gives the new row's id, whether it was passed in or left for the database
    // to choose.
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

// Tokens are runs of ASCII letters and digits, lower-cased. Other characters split tokens, except
// the Kelvin sign, which lower-cases to ASCII "k" and so joins "nee" into "knee".
TEST(PageTokens, LowerCasedAsciiRuns) {
  EXPECT_EQ(page_tokens("PAGE 2 OF 10"), (std::vector<std::string>{"page", "2", "of", "10"}));
  EXPECT_EQ(page_tokens("Page\n1:of-10."), (std::vector<std::string>{"page", "1", "of", "10"}));
  // Letters outside ASCII only separate; the Kelvin sign lower-cases to "k".
  EXPECT_EQ(page_tokens("caf\u00e9s \u212Anee"), (std::vector<std::string>{"caf", "s", "knee"}));
  EXPECT_TRUE(page_tokens(" \u00e9\u00e8 ").empty());
}

// A document is flagged when a total M appears as "page N of M" on at least two pages, where 2 ≤ M
// ≤ 2000, N is a number that fits in 64 bits, and M ≥ highest page + 2. With three pages, 5 ≥ 3 +
// 2 is flagged but 4 is not. With pages 1 and 9, 11 is flagged and 10 is not.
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

// The rows were inserted in id order 7, 3, 12, but the flags come back sorted by id. The page-0
// row with empty text is neither a page nor flagged.
TEST_F(TextChecks, FlagsComeInDocumentOrderAndIgnoreTheMarker) {
  const std::map<std::int64_t, std::string> short_copy = {{1, "Page 1 of 10"}, {2, "Page 2 of 10"}};
  doc("seven", short_copy, std::nullopt, 7);
  doc("three", short_copy, std::nullopt, 3);
  doc("twelve", short_copy, std::nullopt, 12);
  doc("marker only", {{0, ""}});
  EXPECT_EQ(flags(), Json({flag(3, "three", 10, 2), flag(7, "seven", 10, 2), flag(12, "twelve", 10, 2)}));
}

// Mentions are found by case-insensitive literal substring, so "%" is no wildcard and "500 knee"
// misses. The results are ordered by matching pages, most first, then newest date, with undated
// last. That is why "newer" (2024-06) comes before "one" (2024-05).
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
  // "axb\c" would match if "_" were a LIKE wildcard; only the literal text counts.
  const auto lit = doc("literal", {{1, "x a_b\\c y"}});
  doc("wildcard", {{1, "axb\\c"}});
  EXPECT_EQ(v.ok("condition_mentions", {{"conditionId", odd}}).size(), 1u);
  EXPECT_EQ(v.ok("condition_mentions", {{"conditionId", odd}})[0]["id"], lit);

  // A name too long for the database's LIKE is looked for all the same.
  const std::string long_name = std::string(30'000, '%') + " Knee";
  const auto giant = v.ok("create_condition", {{"name", long_name}, {"isServiceConnected", false}})["id"];
  // The text has "KNEE" in upper case, so this path must also compare without regard to case.
  const auto pasted = doc("pasted", {{1, "see " + std::string(30'000, '%') + " KNEE"}});
  const Json found = v.ok("condition_mentions", {{"conditionId", giant}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], pasted);

  // An unknown condition is a validation error. After locking, both commands answer with kind
  // "locked".
  EXPECT_EQ(v.err("condition_mentions", {{"conditionId", 999}}),
            Json({{"kind", "validation"}, {"message", "Condition not found."}}));
  v.ok("lock");
  EXPECT_EQ(v.err("copy_integrity_flags")["kind"], "locked");
  EXPECT_EQ(v.err("condition_mentions", {{"conditionId", knee}})["kind"], "locked");
}

// The check as it was first built: every page's text read and tokenised at
// every call. The stored totals must give the same answer on any text.
Json reference_flags(vault::Db& db) {
  // Page-0 markers are skipped. Ordering by document and page makes highest the last page seen,
  // and the map yields documents in id order, matching the command's output.
  auto st = db.prepare(
      "SELECT dx.document_id, d.title, dx.page, dx.text FROM document_text dx JOIN documents d ON d.id = dx.document_id "
      "WHERE dx.page > 0 ORDER BY dx.document_id, dx.page");
  struct Doc {
    std::string title;
    std::int64_t highest = 0;
    std::map<std::int64_t, std::set<std::int64_t>> stated;
  };
  std::map<std::int64_t, Doc> docs;
  // Only up to 18 digits are taken, so stoll cannot overflow. Totals above 2000 are refused
  // anyway, so nothing valid is lost.
  auto number = [](const std::string& t) -> std::optional<std::int64_t> {
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(t);
  };
  while (st.step()) {
    Doc& d = docs[st.i64(0)];
    d.title = st.text(1);
    const std::int64_t page = st.i64(2);
    d.highest = std::max(d.highest, page);
    const auto t = page_tokens(st.text(3));
    // i + 3 < size leaves room for four tokens. n_ok accepts a page number of at most 19 digits,
    // and for 19 digits compares the strings, which for equal lengths is numeric order.
    // "9223372036854775808" therefore fails.
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
      const bool n_ok = !t[i + 1].empty() && t[i + 1].find_first_not_of("0123456789") == std::string::npos &&
                        (t[i + 1].size() < 19 || (t[i + 1].size() == 19 && t[i + 1] <= "9223372036854775807"));
      const auto m = number(t[i + 3]);
      // The set holds pages, so a total repeated on one page counts once.
      if (t[i] == "page" && t[i + 2] == "of" && n_ok && m && *m >= 2 && *m <= 2000) d.stated[*m].insert(page);
    }
  }
  Json out = Json::array();
  for (const auto& [id, d] : docs) {
    // The walk runs from the largest total down. The first total stated on two or more pages
    // decides, and the break means smaller totals are never tried, even when that one raises no
    // flag.
    for (auto it = d.stated.rbegin(); it != d.stated.rend(); ++it) {
      if (it->second.size() < 2) continue;
      if (it->first >= d.highest + 2) {
        out.push_back(Json{{"documentId", id}, {"title", d.title}, {"statedPages", it->first},
                           {"presentPages", d.highest}});
      }
      break;
    }
  }
  return out;
}

// Page texts made of the pieces that matter: the words in any case, numbers
// around the bounds, a page number too large for 64 bits, letters that
// lower-case to ASCII (the Kelvin sign) or to more than one character, and
// the noise between them.
std::string random_page(std::mt19937& rng) {
  // The pieces include look-alikes of "page" whose lower-casing is unusual, and numbers just
  // inside and outside each bound. Both paths tokenise with page_tokens, so they must agree on
  // these.
  static const char* const kPieces[] = {"page", "Page", "PAGE", "of", "OF", "Of", "1", "2", "3", "4", "5", "7", "9",
                                        "10", "12", "2000", "2001", "0", "x", "\u212Aage", "p\u0130ge",
                                        "99999999999999999999", "9223372036854775807", "9223372036854775808",
                                        "caf\u00e9"};
  static const char* const kGaps[] = {" ", "\n", ": ", " - ", "\u00e9", ".", "  "};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1), gap(0, std::size(kGaps) - 1);
  std::uniform_int_distribution<int> len(0, 40);
  std::string s;
  const int n = len(rng);
  // Most pages carry a footer, so that flags are common.
  for (int i = 0; i < n; ++i) s += std::string(kPieces[piece(rng)]) + kGaps[gap(rng)];
  // Two thirds of pages end in a footer "Page a of b", with a in 1..9 and b in 1..12. That mixes
  // valid totals with the ignored total 1.
  if (rng() % 3 != 0) s += "Page " + std::to_string(rng() % 9 + 1) + " of " + std::to_string(rng() % 12 + 1);
  return s;
}

// Up to 8 pages, some left empty (those keep their place in the numbering).
std::vector<std::string> random_pages(std::mt19937& rng) {
  // Zero to eight pages. About one in five is only spaces, yet keeps its page number, because
  // pages are numbered by position.
  std::vector<std::string> pages(rng() % 9);
  for (auto& p : pages) p = rng() % 5 == 0 ? std::string("   ") : random_page(rng);
  return pages;
}

TEST_F(TextChecks, StoredTotalsGiveTheSameFlagsAsTokenisingEveryPage) {
  // The fixed seed makes every run use the same texts.
  std::mt19937 rng(53);
  std::vector<std::int64_t> ids;
  auto stored_rows = [&] {
    auto st = v.db().prepare("SELECT count(*) FROM document_text_totals");
    st.step();
    return st.i64(0);
  };
  auto text_rows = [&] {
    auto st = v.db().prepare("SELECT count(*) FROM document_text WHERE page > 0");
    st.step();
    return st.i64(0);
  };
  // The second flags() call must match from the totals the first call stored. After any check,
  // every non-marker text row has a totals row.
  auto expect_same = [&](const char* when) {
    SCOPED_TRACE(when);
    const Json want = reference_flags(v.db());
    EXPECT_EQ(flags(), want);
    EXPECT_EQ(flags(), want);  // and again, from what the first call stored
    EXPECT_EQ(stored_rows(), text_rows()) << "every page with text has its totals";
    return want;
  };

  // Half stored by this build, half as an older build left them (text only).
  for (int i = 0; i < 120; ++i) {
    const auto pages = random_pages(rng);
    if (i % 2 == 0) {
      const auto id = v.ok("create_document", {{"new", {{"title", "doc " + std::to_string(i)}, {"category", "Other"}}}})["id"]
                          .get<std::int64_t>();
      v.ok("set_document_text", {{"id", id}, {"pages", pages}});
      ids.push_back(id);
    } else {
      std::map<std::int64_t, std::string> by_page;
      for (std::size_t p = 0; p < pages.size(); ++p) by_page[static_cast<std::int64_t>(p) + 1] = pages[p];
      ids.push_back(doc("doc " + std::to_string(i), by_page));
    }
  }
  // At least two flags are expected, so the comparison is not a vacuous match of empty lists.
  EXPECT_GE(expect_same("first check").size(), 2u);

  // New text for some documents, none for others, some documents gone.
  for (std::size_t i = 0; i < ids.size(); i += 3) v.ok("set_document_text", {{"id", ids[i]}, {"pages", random_pages(rng)}});
  for (std::size_t i = 1; i < ids.size(); i += 7) v.ok("set_document_text", {{"id", ids[i]}, {"pages", Json::array()}});
  std::set<std::int64_t> deleted;
  for (std::size_t i = 2; i < ids.size(); i += 5) {
    v.db().prepare("DELETE FROM documents WHERE id = ?1").bind(1, ids[i]).run();
    deleted.insert(ids[i]);
  }
  expect_same("after updates and deletes");

  // An older build replaces a text the way it always did: its totals go with
  // the old text, and the new text is read at the next check.
  for (std::size_t i = 4; i < ids.size(); i += 4) {
    // Documents deleted above are skipped, so text is written only for ones that still exist.
    if (deleted.contains(ids[i])) continue;
    v.db().prepare("DELETE FROM document_text WHERE document_id = ?1").bind(1, ids[i]).run();
    // Raw rows with total 9 and highest page 2 meet 9 ≥ 4. This path is flagged only if the new
    // text is read despite the stale totals.
    v.db()
        .prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, 1, 'page 1 of 9'), (?1, 2, 'page 2 of 9')")
        .bind(1, ids[i])
        .run();
  }
  expect_same("after an older build replaced text");
}

// Each valid total comes once, ascending. 12 appears twice and gives one entry, while totals 1 and
// 2001 and a word page number give none.
TEST(StatedTotals, EachTotalOnceInOrder) {
  EXPECT_EQ(stated_totals("page 3 of 12 ... PAGE 1 OF 5, page 2 of 12"), (std::vector<std::int64_t>{5, 12}));
  EXPECT_EQ(stated_totals("page 1 of 1 page 1 of 2001 page x of 10"), (std::vector<std::int64_t>{}));
  EXPECT_EQ(stated_totals("\u212Aeep page 1 of 2000"), (std::vector<std::int64_t>{2000}));
}

}  // namespace
}  // namespace lark::documents
