// Page text through the commands: storage by page position, the page-0
// marker, replacement, status, and what the listing's missing-text filter and
// search see.
#include <gtest/gtest.h>

#include "support/test_vault.h"

namespace lark::documents {
namespace {

using core::Json;

class PageText : public ::testing::Test {
 protected:
  // Creates a document through the command, then sets its blob path and PDF mime type directly in
  // the database; such a document shows in the missingText listing until text is set for it.
  std::int64_t make_pdf(const std::string& title) {
    auto id = v.ok("create_document", {{"new", {{"title", title}, {"category", "Other"}}}})["id"].get<std::int64_t>();
    v.db()
        .prepare("UPDATE documents SET file_blob_path = 'blobs/x.trb', mime_type = 'application/pdf' WHERE id = ?1")
        .bind(1, id)
        .run();
    return id;
  }
  Json status(std::int64_t id) { return v.ok("document_text_status", {{"id", id}}); }
  Json text(std::int64_t id) { return v.ok("get_document_text", {{"id", id}}); }
  std::vector<std::int64_t> missing_text() {
    std::vector<std::int64_t> ids;
    // Collects the ids of the documents the missingText filter returns, in listing order.
    for (const auto& d : v.ok("list_documents", {{"filter", {{"missingText", true}}}})) ids.push_back(d["id"]);
    return ids;
  }

  testing::OpenVault v;
};

TEST_F(PageText, PagesKeepTheirPositionsAndEmptyOnesAreLeftOut) {
  const auto id = make_pdf("Scan");
  EXPECT_EQ(status(id), Json::parse(R"({"attempted":false,"pages":0})"));
  EXPECT_EQ(missing_text(), std::vector<std::int64_t>{id});

  // Pages keep their position in the list: each entry is trimmed, and whitespace-only ones (here a
  // no-break space and a tab) are dropped, so "third" stays page 3.
  EXPECT_EQ(v.ok("set_document_text", {{"id", id}, {"pages", {"  first page\n", " \u00a0\t ", "third"}}}), Json());
  EXPECT_EQ(text(id), Json({"first page", "third"}));
  // The pages count is the number of stored pages, 2 here, not the 3 that were sent.
  EXPECT_EQ(status(id), Json::parse(R"({"attempted":true,"pages":2})"));
  auto st = v.db().prepare("SELECT page FROM document_text WHERE document_id = ?1 ORDER BY page");
  st.bind(1, id);
  std::vector<std::int64_t> pages;
  while (st.step()) pages.push_back(st.i64(0));
  EXPECT_EQ(pages, (std::vector<std::int64_t>{1, 3}));
  // Once text is stored, the document leaves the missingText listing.
  EXPECT_TRUE(missing_text().empty());
  // The search finds a document by its page text.
  EXPECT_EQ(v.ok("list_documents", {{"filter", {{"search", "THIRD"}}}}).size(), 1u);
}

TEST_F(PageText, NothingFoundStoresTheMarkerAndAgainReplacesEverything) {
  const auto a = make_pdf("A");
  const auto b = make_pdf("B");
  // Both an empty list and a list of blank pages count as nothing found; each round first stores
  // "old" so that the replacement shows.
  for (const Json& pages : {Json::array(), Json({"", "   "})}) {
    v.ok("set_document_text", {{"id", a}, {"pages", {"old"}}});
    v.ok("set_document_text", {{"id", a}, {"pages", pages}});
    // Nothing found still marks the document attempted with zero pages, which takes a out of
    // missingText while b, never attempted, stays.
    EXPECT_EQ(status(a), Json::parse(R"({"attempted":true,"pages":0})")) << pages;
    EXPECT_EQ(text(a), Json::array());
    EXPECT_EQ(missing_text(), std::vector<std::int64_t>{b});
  }
  // Text replaces the marker.
  v.ok("set_document_text", {{"id", a}, {"pages", {"found"}}});
  EXPECT_EQ(status(a), Json::parse(R"({"attempted":true,"pages":1})"));
  // The page-0 marker row is gone once real text is stored.
  auto st = v.db().prepare("SELECT COUNT(*) FROM document_text WHERE document_id = ?1 AND page = 0");
  st.bind(1, a);
  st.step();
  EXPECT_EQ(st.i64(0), 0);
}

TEST_F(PageText, UnknownDocumentsAndALockedVault) {
  // Storing text for an unknown id is refused, while status and text for one give the unattempted,
  // empty answers.
  EXPECT_EQ(v.err("set_document_text", {{"id", 99}, {"pages", {"x"}}}),
            Json({{"kind", "validation"}, {"message", "Document not found."}}));
  EXPECT_EQ(status(99), Json::parse(R"({"attempted":false,"pages":0})"));
  EXPECT_EQ(text(99), Json::array());
  // After the lock, all three commands answer with the locked error.
  v.ok("lock");
  for (const char* cmd : {"document_text_status", "get_document_text"}) {
    EXPECT_EQ(v.err(cmd, {{"id", 1}}), Json({{"kind", "locked"}, {"message", "The vault is locked."}})) << cmd;
  }
  EXPECT_EQ(v.err("set_document_text", {{"id", 1}, {"pages", Json::array()}})["kind"], "locked");
}

}  // namespace
}  // namespace lark::documents
