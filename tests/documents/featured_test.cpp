// Tag counts, category counts and the featured-document rules.
#include "documents/featured.h"

#include <gtest/gtest.h>

#include "support/test_vault.h"
#include "vault/schema.h"

namespace lark::documents {
namespace {

using core::Json;
using lark::testing::OpenVault;

class FeaturedTest : public ::testing::Test {
 protected:
  OpenVault v;
  // Creates a document titled `title` in category "Other" and returns its id. Each key in `extra`
  // adds a field or overwrites one of these two.
  std::int64_t add(const std::string& title = "d", Json extra = Json::object()) {
    Json fields = {{"title", title}, {"category", "Other"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
    return v.ok("create_document", {{"new", fields}})["id"].get<std::int64_t>();
  }
  // Returns the featured id list as it stands after the toggle.
  Json toggle(std::int64_t id) { return v.ok("toggle_featured_document", {{"id", id}}); }
  // The raw stored value, a JSON array text of ids, or nullopt when the key is unset.
  std::optional<std::string> stored() { return vault::get_meta(v.db(), "featured_docs"); }
};

TEST_F(FeaturedTest, ToggleOnOffAndReorder) {
  EXPECT_EQ(v.ok("list_featured_documents"), Json::array());
  auto a = add("a"), b = add("b");
  // Ids are kept in the order they were switched on.
  EXPECT_EQ(toggle(a), Json::array({a}));
  EXPECT_EQ(stored(), "[" + std::to_string(a) + "]");
  EXPECT_EQ(toggle(b), Json::array({a, b}));
  EXPECT_EQ(toggle(a), Json::array({b}));
  // Switching an id off and on again moves it to the end, after b.
  EXPECT_EQ(toggle(a), Json::array({b, a}));  // back on, at the end
  Json listed = v.ok("list_featured_documents");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["title"], "b");
  EXPECT_EQ(listed[1]["title"], "a");
  // An id without a row is dropped by the save, without an error.
  EXPECT_EQ(toggle(9999), Json::array({b, a}));
}

TEST_F(FeaturedTest, TwelveAtMost) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 13; ++i) ids.push_back(add());
  for (int i = 0; i < 12; ++i) toggle(ids[i]);
  // With twelve pinned, a thirteenth is refused as a validation error and the list is unchanged.
  Json e = v.err("toggle_featured_document", {{"id", ids[12]}});
  EXPECT_EQ(e, (Json{{"kind", "validation"}, {"message", "You can feature up to 12 documents. Unpin one first."}}));
  // Unpinning one frees a slot, so the refused id can then be added.
  EXPECT_EQ(toggle(ids[3]).size(), 11u);
  EXPECT_EQ(toggle(ids[12]).size(), 12u);
  // A stored list is cut to twelve distinct ids with rows.
  std::vector<std::int64_t> messy = {ids[0], ids[0], 4242};
  // messy is [ids0, ids0, 4242, ids0 … ids12]. Dropping repeats and the id with no row leaves ids0
  // … ids12, thirteen ids, and the cut to twelve drops ids12.
  for (auto id : ids) messy.push_back(id);
  auto saved = save_featured_ids(v.db(), messy);
  EXPECT_EQ(saved.size(), 12u);
  EXPECT_EQ(saved.front(), ids[0]);
  EXPECT_EQ(saved.back(), ids[11]);
}

TEST_F(FeaturedTest, DeletedDocumentsStillCountUntilTheNextSave) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(add("d" + std::to_string(i)));
  for (auto id : ids) toggle(id);
  // The row is deleted in plain SQL, around delete_document, so the stored featured list still
  // names it.
  v.db().prepare("DELETE FROM documents WHERE id = ?1").bind(1, ids[0]).run();
  // The listing skips the missing row, but the stored list keeps all twelve ids.
  EXPECT_EQ(v.ok("list_featured_documents").size(), 11u);  // skipped, not rewritten
  EXPECT_EQ(read_featured_ids(v.db()).size(), 12u);
  auto extra = add();
  // The cap counts stored ids, so the dead one still fills a slot.
  EXPECT_EQ(v.err("toggle_featured_document", {{"id", extra}})["kind"], "validation");
  // Switching ids[1] off saves the list, and that save also drops the id without a row: 12 − 2 =
  // 10.
  EXPECT_EQ(toggle(ids[1]).size(), 10u);  // the save drops the deleted one too
}

TEST_F(FeaturedTest, UnreadableStoredValuesReadAsEmpty) {
  // Not JSON, an object, mixed types, a fraction, trailing text, and a number past the int64 range
  // are each read as an empty list, never as an error.
  for (const char* bad : {"nope", "{}", "[1,\"2\"]", "[1.5]", "[1] x", "[18446744073709551615]"}) {
    SCOPED_TRACE(bad);
    vault::set_meta(v.db(), "featured_docs", bad);
    EXPECT_EQ(read_featured_ids(v.db()), std::vector<std::int64_t>{});
    EXPECT_EQ(v.ok("list_featured_documents"), Json::array());
  }
  // Surrounding spaces are accepted, and negative ids are kept as they are.
  vault::set_meta(v.db(), "featured_docs", " [ 3 , -1 ] ");
  EXPECT_EQ(read_featured_ids(v.db()), (std::vector<std::int64_t>{3, -1}));
}

TEST_F(FeaturedTest, RemoveFeaturedIdDropsEveryOccurrence) {
  auto a = add(), b = add();
  // The list holds a twice, and both copies go.
  vault::set_meta(v.db(), "featured_docs", "[" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(a) + "]");
  remove_featured_id(v.db(), a);
  EXPECT_EQ(read_featured_ids(v.db()), std::vector<std::int64_t>{b});
}

TEST_F(FeaturedTest, TagAndCategoryCounts) {
  // Category counts add main and extra categories. Financial comes from a and c, Other from a's
  // extras and b's main category, VA Medical Records from a alone.
  auto a = add("a", {{"category", "Financial"}, {"extraCategories", {"Other", "VA Medical Records"}}, {"tags", {"lab", "Bills"}}});
  add("b", {{"tags", {"lab"}}});
  add("c", {{"category", "Financial"}});
  Json tags = v.ok("list_tags");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0]["name"], "Bills");
  EXPECT_EQ(tags[0]["count"], 1);
  EXPECT_EQ(tags[1]["name"], "lab");
  EXPECT_EQ(tags[1]["count"], 2);
  std::vector<std::string> keys;
  for (auto it = tags[0].begin(); it != tags[0].end(); ++it) keys.push_back(it.key());
  // Each tag object's keys come out in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "count"}));

  std::map<std::string, std::int64_t> counts;
  for (const auto& c : v.ok("category_counts")) counts[c["category"]] = c["count"];
  EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"Financial", 2}, {"Other", 2}, {"VA Medical Records", 1}}));

  // Deleting the only document with "Bills" leaves the tag with count 0 until
  // the next tag replacement.
  v.ok("delete_document", {{"id", a}});
  tags = v.ok("list_tags");
  ASSERT_EQ(tags.size(), 2u);
  // tags[0] is still "Bills", now with count 0.
  EXPECT_EQ(tags[0]["count"], 0);
}

}  // namespace
}  // namespace lark::documents
