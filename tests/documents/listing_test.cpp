// The document list: the statement builder as a pure function, and the query
// against a real vault.
#include "documents/listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_vault.h"

namespace lark::documents {
namespace {

using core::Json;
using lark::testing::OpenVault;

// Every built statement starts with exactly this text; filter conditions and the ORDER BY are
// appended after it.
const std::string BASE =
    "SELECT d.id, d.title, d.category, d.file_blob_path, d.original_filename, d.mime_type, d.file_size, "
    "d.doc_date, d.added_at, d.notes, d.is_favorite, d.related_condition_id, d.extra_categories "
    "FROM documents d WHERE 1=1";

// Integer parameters get a "#" in front, so 7 shows as "#7" and cannot be confused with the string
// "7".
std::vector<std::string> text_params(const ListQuery& q) {
  std::vector<std::string> out;
  for (const auto& p : q.params) out.push_back(std::holds_alternative<std::string>(p) ? std::get<std::string>(p) : "#" + std::to_string(std::get<std::int64_t>(p)));
  return out;
}

// All three LIKE special characters get a backslash in front, including the backslash itself, so
// \%_ becomes \\\%\_.
TEST(EscapeLike, EscapesBackslashPercentAndUnderscore) {
  EXPECT_EQ(escape_like("50%"), "50\\%");
  EXPECT_EQ(escape_like("a_b"), "a\\_b");
  EXPECT_EQ(escape_like("c:\\x"), "c:\\\\x");
  EXPECT_EQ(escape_like("\\%_"), "\\\\\\%\\_");
  EXPECT_EQ(escape_like("plain"), "plain");
}

TEST(SearchWords, SplitAndStripEnds) {
  using V = std::vector<std::string>;
  // Words split on whitespace, including the ideographic space, and lose punctuation at their ends
  // but keep it inside, as the slashes of 3/15/2021.
  EXPECT_EQ(search_words("  (march),  2021!\u3000x "), (V{"march", "2021", "x"}));
  EXPECT_EQ(search_words("--3/15/2021.. ?? "), (V{"3/15/2021"}));
  EXPECT_EQ(search_words(""), V{});
}

TEST(DatePatterns, Table) {
  using V = std::vector<std::string>;
  // Each case gives the full list in order: the literal search, when one is added, comes first,
  // then a pattern on the ISO date column. A single month name, full or abbreviated, gives a month
  // pattern. A month with a four-digit year gives year-month, and m/d/yyyy gives year-month-day.
  // Impossible months or days keep only the literal.
  struct Case {
    const char* search;
    V patterns;
  } cases[] = {
      {"march", {"%-03-%"}},
      {"March", {"%-03-%"}},
      {"may", {}},
      {"Sept", {"%-09-%"}},
      {"mar", {"%-03-%"}},
      {"ma", {}},
      {"jun", {"%-06-%"}},
      {"march 2021", {"%march 2021%", "%2021-03%"}},
      {"may 2021", {"%may 2021%", "%2021-05%"}},
      {"march 999", {"%march 999%"}},
      {"march 20211", {"%march 20211%"}},
      {"march +202", {"%march +202%"}},
      {"3/+15/2021", {"%3/+15/2021%", "%2021-03-15%"}},
      {"3/15/2021", {"%3/15/2021%", "%2021-03-15%"}},
      {"03-2021", {"%03-2021%", "%2021-03%"}},
      {"13/2021", {"%13/2021%"}},
      {"2/30x/2021", {"%2/30x/2021%"}},
      {"2/32/2021", {"%2/32/2021%"}},
      {"12", {}},
      {"123", {"%123%"}},
      {"a-b", {}},
      {"1_2-3%", {"%1\\_2-3\\%%"}},
      {"report for march", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    // The whole vector is compared, so an extra pattern or a changed order fails the case.
    EXPECT_EQ(build_date_patterns(c.search), c.patterns);
  }
}

TEST(ListQuery, EmptyFilterListsEverythingNewestFirst) {
  // An empty filter adds no conditions and no parameters.
  ListQuery q = build_list_query({});
  EXPECT_EQ(q.sql, BASE + " ORDER BY d.added_at DESC");
  EXPECT_TRUE(q.params.empty());
}

TEST(ListQuery, FragmentsAppearInOrderWithTheirParameters) {
  DocumentFilter f;
  f.category = "Financial";
  f.tag = "lab";
  f.favorites_only = true;
  f.related_condition_id = 7;
  f.missing_text = true;
  f.search = "  50%_x  ";
  f.limit = 6;
  ListQuery q = build_list_query(f);
  // Position of the first match, used to check the order in which the conditions are appended.
  auto at = [&](const char* piece) { return q.sql.find(piece); };
  // rfind with a start of 0 only matches at the very start, so this checks that the SQL begins
  // with BASE.
  EXPECT_EQ(q.sql.rfind(BASE, 0), 0u);
  EXPECT_LT(at("d.category = ?"), at("t.name = ?)"));
  EXPECT_LT(at("t.name = ?)"), at("d.is_favorite = 1"));
  EXPECT_LT(at("d.is_favorite = 1"), at("d.related_condition_id = ?"));
  EXPECT_LT(at("d.related_condition_id = ?"), at("NOT EXISTS (SELECT 1 FROM document_text"));
  EXPECT_LT(at("NOT EXISTS"), at("d.title LIKE ? ESCAPE '\\'"));
  EXPECT_LT(at("dx.text LIKE ? ESCAPE '\\')"), at(" ORDER BY d.added_at DESC LIMIT ?"));
  // The category is bound twice, once as is and once wrapped in double quotes. The search is
  // trimmed, escaped and wrapped in %, then bound once for each of its four LIKE conditions, and
  // the limit comes last.
  EXPECT_EQ(text_params(q), (std::vector<std::string>{"Financial", "\"Financial\"", "lab", "#7", "%50\\%\\_x%",
                                                      "%50\\%\\_x%", "%50\\%\\_x%", "%50\\%\\_x%", "#6"}));
  // Nothing the page sent is in the SQL text itself.
  EXPECT_EQ(q.sql.find("Financial"), std::string::npos);
  EXPECT_EQ(q.sql.find("50"), std::string::npos);
}

TEST(ListQuery, SearchOfSpacesAddsNothingAndFalseFlagsAddNothing) {
  DocumentFilter f;
  // Tab and the no-break space count as spaces, so this search is empty.
  f.search = " \t\u00a0";
  f.favorites_only = false;
  f.missing_text = false;
  // A limit of 0 or below adds no LIMIT clause and no parameter.
  f.limit = 0;
  EXPECT_EQ(build_list_query(f).sql, BASE + " ORDER BY d.added_at DESC");
  f.limit = -3;
  EXPECT_TRUE(build_list_query(f).params.empty());
  // An empty category still adds its condition.
  f.category = "";
  // Two parameters: the empty category bound as is and bound again quoted.
  EXPECT_EQ(build_list_query(f).params.size(), 2u);
}

TEST(ListQuery, DatePatternsJoinTheSearchClause) {
  DocumentFilter f;
  f.search = "March 2021";
  ListQuery q = build_list_query(f);
  // The date patterns are ORed onto the search group after the page-text condition, inside the
  // same parentheses.
  EXPECT_NE(q.sql.find("dx.text LIKE ? ESCAPE '\\') OR d.doc_date LIKE ? ESCAPE '\\' OR d.doc_date LIKE ? ESCAPE '\\')"),
            std::string::npos)
      << q.sql;
  auto p = text_params(q);
  // Four search parameters, then the two date patterns.
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0], "%March 2021%");
  // The search parameter keeps the case that was typed, while the literal date pattern is
  // lowercased.
  EXPECT_EQ(p[4], "%march 2021%");
  EXPECT_EQ(p[5], "%2021-03%");
}

// Unset order means added_at descending. title defaults to ascending, and docDate defaults to
// descending, with null dates last and ties broken by added_at descending. Any other sort name,
// including "Title" with a capital T, orders by added_at, ascending unless descending is set.
TEST(ListQuery, OrderTable) {
  struct Case {
    std::optional<std::string> sort;
    std::optional<bool> descending;
    const char* order;
  } cases[] = {
      {std::nullopt, std::nullopt, " ORDER BY d.added_at DESC"},
      {"addedAt", false, " ORDER BY d.added_at ASC"},
      {"docDate", std::nullopt, " ORDER BY d.doc_date DESC NULLS LAST, d.added_at DESC"},
      {"docDate", false, " ORDER BY d.doc_date ASC NULLS LAST, d.added_at DESC"},
      {"title", std::nullopt, " ORDER BY d.title COLLATE NOCASE ASC"},
      {"title", true, " ORDER BY d.title COLLATE NOCASE DESC"},
      {"Title", std::nullopt, " ORDER BY d.added_at ASC"},
      {"", true, " ORDER BY d.added_at DESC"},
  };
  for (const auto& c : cases) {
    DocumentFilter f;
    f.sort = c.sort;
    f.descending = c.descending;
    EXPECT_EQ(build_list_query(f).sql, BASE + c.order);
  }
}

class ListingTest : public ::testing::Test {
 protected:
  OpenVault v;
  // Extra fields are written over the defaults, so an extra category replaces "Other".
  std::int64_t add(const std::string& title, Json extra = Json::object()) {
    Json fields = {{"title", title}, {"category", "Other"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
    return v.ok("create_document", {{"new", fields}})["id"].get<std::int64_t>();
  }
  void set(std::int64_t id, const std::string& assignment) {
    // Raw SQL sets columns that the commands do not expose, such as added_at and is_favorite; it
    // is used only with fixed test text.
    v.db().exec("UPDATE documents SET " + assignment + " WHERE id = " + std::to_string(id));
  }
  std::vector<std::string> titles(Json filter) {
    std::vector<std::string> out;
    for (const auto& d : v.ok("list_documents", {{"filter", filter}})) out.push_back(d["title"]);
    return out;
  }
  using V = std::vector<std::string>;
};

TEST_F(ListingTest, FiltersSortsAndLimits) {
  auto a = add("alpha", {{"category", "Financial"}, {"docDate", "2021-03-15"}});
  auto b = add("Bravo", {{"extraCategories", {"Financial"}}, {"docDate", "2019-01-02"}});
  auto c = add("charlie");
  set(a, "added_at = '2024-01-01T00:00:00Z'");
  set(b, "added_at = '2024-01-02T00:00:00Z', is_favorite = 1");
  set(c, "added_at = '2024-01-03T00:00:00Z'");
  // The added_at values fixed above give this newest-first default order.
  EXPECT_EQ(titles(Json::object()), (V{"charlie", "Bravo", "alpha"}));
  EXPECT_EQ(titles({{"sort", "title"}}), (V{"alpha", "Bravo", "charlie"}));
  EXPECT_EQ(titles({{"sort", "title"}, {"descending", true}}), (V{"charlie", "Bravo", "alpha"}));
  // charlie has no document date, so it comes last in both directions.
  EXPECT_EQ(titles({{"sort", "docDate"}, {"descending", false}}), (V{"Bravo", "alpha", "charlie"}));
  EXPECT_EQ(titles({{"sort", "docDate"}}), (V{"alpha", "Bravo", "charlie"}));
  // Bravo matches through its extra categories; alpha matches through its main category.
  EXPECT_EQ(titles({{"category", "Financial"}}), (V{"Bravo", "alpha"}));
  // An empty category is a real condition, and it matches no row here.
  EXPECT_EQ(titles({{"category", ""}}), V{});
  EXPECT_EQ(titles({{"favoritesOnly", true}}), V{"Bravo"});
  EXPECT_EQ(titles({{"favoritesOnly", false}, {"limit", 0}}).size(), 3u);
  EXPECT_EQ(titles({{"limit", 2}}), (V{"charlie", "Bravo"}));
  EXPECT_EQ(titles({{"search", "march"}}), V{"alpha"});
  // The month/year form matches Bravo's 2019-01-02 date.
  EXPECT_EQ(titles({{"search", "1/2019"}}), V{"Bravo"});
  // Null filter values count as unset.
  EXPECT_EQ(titles({{"search", nullptr}, {"tag", nullptr}}).size(), 3u);
}

TEST_F(ListingTest, SearchMatchesLiterallyInTitlesNotesTagsAndPageText) {
  auto pct = add("50% done");
  add("500 done");
  auto under = add("a_b");
  add("axb");
  auto slash = add("c:\\dir");
  add("c:dir");
  auto tagged = add("plain one", {{"tags", {"Hearing"}}});
  auto paged = add("plain two");
  auto noted = add("plain three", {{"notes", "tinnitus noted"}});
  v.db().exec("INSERT INTO document_text (document_id, page, text) VALUES (" + std::to_string(paged) +
              ", 1, 'audiogram results')");
  auto ids = [&](const char* s) {
    std::vector<std::int64_t> out;
    for (const auto& d : v.ok("list_documents", {{"filter", {{"search", s}}}})) out.push_back(d["id"]);
    return out;
  };
  // The percent sign is matched literally, so "500 done" is not found.
  EXPECT_EQ(ids("50%"), std::vector<std::int64_t>{pct});
  EXPECT_EQ(ids("a_b"), std::vector<std::int64_t>{under});
  EXPECT_EQ(ids("c:\\d"), std::vector<std::int64_t>{slash});
  // A tag name is found by the search whatever its case, unlike the tag filter below.
  EXPECT_EQ(ids("hearing"), std::vector<std::int64_t>{tagged});
  // Page text is searched, with ASCII case ignored.
  EXPECT_EQ(ids("AUDIOGRAM"), std::vector<std::int64_t>{paged});
  EXPECT_EQ(ids("Tinnitus"), std::vector<std::int64_t>{noted});
  // The tag filter is exact and case-sensitive.
  EXPECT_EQ(titles({{"tag", "hearing"}}), V{});
  EXPECT_EQ(titles({{"tag", "Hearing"}}), V{"plain one"});
}

// Texts too long for the database's LIKE are still searched, literally and
// ignoring ASCII case, in every place the search looks, never answered with a
// database error. Lengths on both sides of the limit.
TEST_F(ListingTest, LongSearchesFindTheirTextLiterally) {
  const std::string limit_a(MAX_LIKE_PATTERN_BYTES - 2, 'a');  // its pattern is exactly at the limit
  struct Case {
    const char* what;
    std::string search;
    std::string stored;  // where it is stored decides the column
    const char* column;
  } cases[] = {
      {"at the limit", limit_a, "x" + std::string(MAX_LIKE_PATTERN_BYTES - 2, 'A') + "x", "notes"},
      {"one past the limit", limit_a + "a", "x" + std::string(MAX_LIKE_PATTERN_BYTES - 1, 'A') + "x", "notes"},
      {"50,000 letters", std::string(50'000, 'Q'), std::string(50'000, 'q'), "title"},
      {"30,000 percent signs", std::string(30'000, '%'), "[" + std::string(30'000, '%') + "]", "notes"},
      {"25,000 underscores and backslashes", std::string(25'000, '_') + "\\", std::string(25'000, '_') + "\\",
       "page"},
      {"a tag", std::string(30'000, 't'), std::string(30'000, 'T'), "tag"},
      {"a date-like text", "1-" + std::string(40'000, '2'), "1-" + std::string(40'000, '2'), "notes"},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) {
    const std::string column = c.column;
    Json fields = Json::object();
    if (column == "notes") fields["notes"] = c.stored;
    if (column == "tag") fields["tags"] = {c.stored};
    // The document title carries the long text only for the title case; the others get a short
    // title naming the case.
    auto id = add(column == "title" ? c.stored : std::string("doc ") + c.what, fields);
    if (column == "page") {
      v.db().prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, 1, ?2)").bind(1, id).bind(2, c.stored).run();
    }
    ids.push_back(id);
  }
  // A LIKE wildcard left unescaped would match this row's notes, so finding it would show the
  // search was not literal.
  add("a bystander that a wildcard would match", {{"notes", "50% aaaa ____ 1-2"}});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The raw call is used so that a database error shows up as a failed result instead of an
    // exception.
    auto r = v.call("list_documents", {{"filter", {{"search", cases[i].search}}}});
    ASSERT_TRUE(r.ok) << r.json.substr(0, 200);
    std::vector<std::int64_t> found;
    for (const auto& d : Json::parse(r.json)) found.push_back(d["id"]);
    std::sort(found.begin(), found.end());
    // The 49,998 "a" also lie within the 49,999 "A" of the case after it.
    std::vector<std::int64_t> want{ids[i]};
    if (i == 0) want = {ids[0], ids[1]};
    EXPECT_EQ(found, want);
  }
}

// A search that scans the page text on several read connections gives the
// same rows in the same order as the scan through the session's connection,
// for every kind of filter, with titles that tie under the title order and
// texts that hold LIKE's own characters and letters outside ASCII.
TEST_F(ListingTest, TextReadersGiveTheSameRowsInTheSameOrder) {
  const char* texts[] = {"audiogram 50% loss", "a_b c:\\dir", "Ärztlicher Befund café", "ärztlicher note",
                         "plain words", "MARCH 2021 review", "tinnitus", "axb 500 done"};
  const char* titles_[] = {"Same", "same", "SAME", "other", "Ärzt", "zeta"};
  // 48 entries whose notes, tags, category, date and one to three pages of text vary with i, so
  // each filter mixes matching and non-matching rows.
  for (int i = 0; i < 48; ++i) {
    Json extra = {{"notes", i % 7 == 0 ? "tinnitus noted" : "x"}};
    if (i % 5 == 0) extra["tags"] = {"Hearing"};
    if (i % 4 == 0) extra["category"] = "Financial";
    if (i % 6 == 0) extra["docDate"] = "2021-03-1" + std::to_string(i % 10);
    auto id = add(titles_[i % std::size(titles_)], extra);
    set(id, "added_at = '2024-01-01T00:00:00Z'");  // all tie under the default order too
    for (int page = 1; page <= 1 + i % 3; ++page) {
      v.db().prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, ?2, ?3)")
          .bind(1, id)
          .bind(2, page)
          .bind(3, texts[(i + page) % std::size(texts)])
          .run();
    }
  }
  // Three extra read connections for the page-text scan, kept in the session.
  v.add_text_readers(3);
  auto& readers = v.session().text_readers;
  const char* searches[] = {"50%",  "a_b",   "c:\\d", "ÄRZTLICHER", "ärztlicher", "Café", "CAFÉ",  "%",
                            "_",    "march", "2021",  "hearing",    "tinnitus",   "x",    "nothing", " words "};
  const Json extras[] = {Json::object(),
                         {{"sort", "title"}},
                         {{"sort", "title"}, {"descending", true}},
                         {{"sort", "docDate"}},
                         {{"category", "Financial"}},
                         {{"tag", "Hearing"}, {"limit", 3}},
                         {{"favoritesOnly", false}, {"limit", 5}, {"sort", "addedAt"}, {"descending", false}}};
  int parallel_hits = 0;
  for (const char* search : searches) {
    for (const auto& extra : extras) {
      Json filter = extra;
      filter["search"] = search;
      SCOPED_TRACE(core::dump_compact(filter));
      // The filter is read the same way the command reads it, then run both without and with the
      // readers.
      const DocumentFilter f = read_document_filter(core::Record(filter, "DocumentFilter"));
      std::vector<std::int64_t> alone, spread;
      for (const auto& d : list_documents(v.db(), f)) alone.push_back(d.id);
      for (const auto& d : list_documents(v.db(), f, readers)) spread.push_back(d.id);
      EXPECT_EQ(spread, alone);
      parallel_hits += static_cast<int>(alone.size());
    }
  }
  // At least one search found rows, so the equal lists are not all empty.
  EXPECT_GT(parallel_hits, 0);
  // The readers' own answer, against the text condition alone: ASCII letters
  // fold, others do not.
  auto like = [&](const char* pattern) {
    std::vector<std::int64_t> out;
    auto st = v.db().prepare("SELECT DISTINCT document_id FROM document_text WHERE text LIKE ?1 ORDER BY 1");
    st.bind(1, pattern);
    while (st.step()) out.push_back(st.i64(0));
    return out;
  };
  // The lowercase and uppercase patterns find different documents, because LIKE does not fold the
  // case of Ä.
  const auto lower = like("%ärzt%"), upper = like("%ÄRZT%");
  EXPECT_FALSE(lower.empty());
  EXPECT_FALSE(upper.empty());
  EXPECT_NE(lower, upper);
  EXPECT_EQ(find_text_matches(readers, "ÄRZT"), upper);
  EXPECT_EQ(find_text_matches(readers, "ärzt"), lower);
  // A single reader gives the same answer as three.
  EXPECT_EQ(find_text_matches(std::span(readers).first(1), "ärzt"), lower);
}

// Page text set through the commands is found by a search on the readers at
// once; text written inside a transaction of the session's connection that
// is not committed yet is found too (the search then reads it there).
TEST_F(ListingTest, TextReadersSeeWhatTheSessionWrote) {
  v.add_text_readers(2);
  auto id = add("letter");
  // The text is set through the command, then found at once by a search in another case.
  v.ok("set_document_text", {{"id", id}, {"pages", {"first page", "audiogram findings"}}});
  auto found = v.ok("list_documents", {{"filter", {{"search", "AUDIOGRAM"}}}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], id);

  auto other = add("memo");
  // The transaction stays open, so the next insert is not committed when the search runs.
  vault::Transaction tx(v.db());
  v.db().exec("INSERT INTO document_text (document_id, page, text) VALUES (" + std::to_string(other) +
              ", 1, 'uncommitted audiogram')");
  DocumentFilter f;
  f.search = "audiogram";
  std::vector<std::int64_t> ids;
  for (const auto& d : list_documents(v.db(), f, v.session().text_readers)) ids.push_back(d.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{id, other}));
}

TEST_F(ListingTest, MissingTextListsFilesNeverExtracted) {
  auto pdf = add("pdf");
  auto marked = add("marked pdf");
  auto img = add("image");
  auto none = add("no file");
  auto word = add("word file");
  set(pdf, "file_blob_path = 'blobs/a.trb', mime_type = 'application/pdf'");
  set(marked, "file_blob_path = 'blobs/b.trb', mime_type = 'application/pdf'");
  set(img, "file_blob_path = 'blobs/c.trb', mime_type = 'image/webp'");
  set(none, "mime_type = 'application/pdf'");
  set(word, "file_blob_path = 'blobs/d.trb', mime_type = 'application/msword'");
  // An empty text row with page 0 marks this file as extracted, so it is not listed.
  v.db().exec("INSERT INTO document_text (document_id, page, text) VALUES (" + std::to_string(marked) + ", 0, '')");
  auto got = titles({{"missingText", true}, {"sort", "title"}});
  // Only entries with a stored file of a PDF or image type and no text row are listed; the Word
  // file and the entry without a file are left out.
  EXPECT_EQ(got, (V{"image", "pdf"}));
}

TEST_F(ListingTest, TagsOfManyDocumentsAreLoadedInChunks) {
  // More documents than one bound-id chunk holds; every row keeps its own tags.
  vault::Transaction tx(v.db());
  v.db().exec("INSERT INTO tags (id, name) VALUES (1, 'even'), (2, 'odd'), (3, 'all')");
  // 1203 documents, each tagged "all" plus "even" or "odd" by its id.
  for (int i = 1; i <= 1203; ++i) {
    v.db()
        .prepare("INSERT INTO documents (id, title, category, added_at) VALUES (?1, ?2, 'Other', ?3)")
        .bind(1, i)
        .bind(2, "doc " + std::to_string(i))
        .bind(3, "2024-01-01T00:00:00Z")
        .run();
    v.db().prepare("INSERT INTO document_tags VALUES (?1, ?2)").bind(1, i).bind(2, i % 2 ? 2 : 1).run();
    v.db().prepare("INSERT INTO document_tags VALUES (?1, 3)").bind(1, i).run();
  }
  tx.commit();
  Json all = v.ok("list_documents", {{"filter", Json::object()}});
  ASSERT_EQ(all.size(), 1203u);
  for (const auto& d : all) {
    std::int64_t id = d["id"];
    // The tags come back ordered by name, so "all" comes before "even" or "odd".
    ASSERT_EQ(d["tags"], Json::array({"all", id % 2 ? "odd" : "even"})) << id;
  }
}

TEST_F(ListingTest, FilterArgumentErrors) {
  // A limit sent as a string is rejected with an invalid-arguments message naming the command and
  // the argument.
  Json e = v.err("list_documents", {{"filter", {{"limit", "6"}}}});
  ASSERT_TRUE(e.is_string());
  EXPECT_NE(e.get<std::string>().find("invalid args `filter` for command `list_documents`"), std::string::npos);
  // A missing filter argument is also an error.
  EXPECT_TRUE(v.err("list_documents", Json::object()).is_string());
  // Dropping the session's connection makes the command answer that the vault is locked.
  v.session().conn.reset();
  EXPECT_EQ(v.err("list_documents", {{"filter", Json::object()}}),
            (Json{{"kind", "locked"}, {"message", "The vault is locked."}}));
}

}  // namespace
}  // namespace lark::documents
