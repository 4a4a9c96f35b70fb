// Document records: category and tag rules, insert, field-by-field update.
#include "documents/records.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/test_vault.h"

namespace lark::documents {
namespace {

using core::Json;
using lark::testing::OpenVault;

// The three category names shared by these tests. The expected results below show that the
// canonical order puts VA Medical Records before Other, whatever order the caller asked for.
const std::string FIN = "Financial";
const std::string OTHER = "Other";
const std::string VAMR = "VA Medical Records";

// build_extra_categories drops the primary and any repeats, then writes the rest as JSON text in
// canonical order. It returns nullopt when nothing is left. Example: Financial with {Other,
// Financial, Other, VA Medical Records} keeps two names, stored as VA Medical Records then Other.
TEST(Categories, ExtrasAreStoredOncePerNameInCanonicalOrder) {
  struct Case {
    std::string primary;
    std::vector<std::string> requested;
    std::optional<std::string> stored;
  } cases[] = {
      {FIN, {OTHER, FIN, OTHER, VAMR}, R"(["VA Medical Records","Other"])"},
      {FIN, {FIN}, std::nullopt},
      {FIN, {}, std::nullopt},
      {OTHER, {"DD-214 / Separation Docs", "Nexus Letters / DBQs"}, R"(["DD-214 / Separation Docs","Nexus Letters / DBQs"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_extra_categories(c.primary, c.requested), c.stored);
  }
  // The lower-case "other" is refused, so category names are matched case-sensitively. The call
  // has to throw a Validation AppError before FAIL() is reached.
  try {
    build_extra_categories(FIN, {OTHER, "other", "nope"});
    FAIL();
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.kind, core::ErrorKind::Validation);
    EXPECT_EQ(e.message, "Unknown category: other");  // the first bad name, as passed
  }
}

// Reading back always puts the primary first, then the stored names in their stored order with the
// primary dropped. Stored text that is absent, empty, not an array of strings, or followed by
// trailing text gives the primary alone instead of an error.
TEST(Categories, StoredExtrasAreReadLeniently) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_extra_categories(FIN, std::nullopt), V{FIN});
  EXPECT_EQ(parse_extra_categories(FIN, R"( ["Other","Financial","VA Medical Records"] )"), (V{FIN, OTHER, VAMR}));
  for (const char* bad : {"", "{}", R"("Other")", R"(["Other",3])", R"(["Other"] x)", "[", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_extra_categories(FIN, std::string(bad)), V{FIN});
  }
}

// Tags are trimmed, empty ones are dropped, and case-insensitive duplicates keep their first
// spelling. The result is then sorted by bytes: {" b ","A","","a","B"} keeps "A" over "a" and "b"
// over "B", giving A, b.
TEST(Tags, NormalisationTrimsSortsAndKeepsTheFirstSpelling) {
  using V = std::vector<std::string>;
  EXPECT_EQ(normalize_tags({" b ", "A", "", "a", "B"}), (V{"A", "b"}));
  // Unicode white space (no-break space, ideographic space, next line) and a
  // non-ASCII case pair: the first spelling given survives.
  EXPECT_EQ(normalize_tags({"\u00a0\u00c4rzte\u3000", "\u00e4rzte", "\u0085 ", "zeta"}), (V{"zeta", "\u00c4rzte"}));
  // "ÉCLAIR" folds onto the earlier "éclair" and is dropped. "eclair" stays separate because
  // accents are not folded away, and byte order puts the plain ASCII spelling first.
  EXPECT_EQ(normalize_tags({"\u00e9clair", "\u00c9CLAIR", "eclair"}), (V{"eclair", "\u00e9clair"}));
}

// Each test gets a fresh open vault. stored_extras reads the raw extra_categories column, so a
// test can see the exact JSON text stored, or nullopt when the column is NULL.
class RecordsTest : public ::testing::Test {
 protected:
  OpenVault v;
  Json create(Json fields) { return v.ok("create_document", {{"new", std::move(fields)}}); }
  std::optional<std::string> stored_extras(std::int64_t id) {
    auto st = v.db().prepare("SELECT extra_categories FROM documents WHERE id = ?1");
    st.bind(1, id);
    st.step();
    return st.opt_text(0);
  }
};

// The reply keeps its keys in insertion order, so walking them pins the exact order of all
// fourteen. The title is trimmed, and a document with no file gets an empty blob path, null date,
// notes and condition, and an empty tag list.
TEST_F(RecordsTest, MinimalDocumentHasTheFourteenKeysInOrder) {
  Json d = create({{"title", "  Letter  "}, {"category", OTHER}});
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "category", "categories", "fileBlobPath",
                                            "originalFilename", "mimeType", "fileSize", "docDate", "addedAt", "notes",
                                            "isFavorite", "relatedConditionId", "tags"}));
  EXPECT_EQ(d["title"], "Letter");
  EXPECT_EQ(d["categories"], Json::array({OTHER}));
  EXPECT_EQ(d["fileBlobPath"], "");
  EXPECT_TRUE(d["docDate"].is_null() && d["notes"].is_null() && d["relatedConditionId"].is_null());
  EXPECT_EQ(d["isFavorite"], false);
  EXPECT_EQ(d["tags"], Json::array());
  EXPECT_EQ(v.ok("document_count"), 1);
}

// Each bad input is refused with a validation error. The count staying at zero afterwards shows no
// row was written. An ideographic space counts as white space for the title check.
TEST_F(RecordsTest, InsertChecksBeforeWriting) {
  struct Case {
    Json fields;
    std::string message;
  } cases[] = {
      {{{"title", " \u3000 "}, {"category", OTHER}}, "Title is required."},
      {{{"title", "x"}, {"category", "other"}}, "Unknown category: other"},
      {{{"title", "x"}, {"category", OTHER}, {"extraCategories", {"Bogus"}}}, "Unknown category: Bogus"},
  };
  for (const auto& c : cases) {
    Json e = v.err("create_document", {{"new", c.fields}});
    EXPECT_EQ(e["kind"], "validation");
    EXPECT_EQ(e["message"], c.message);
  }
  EXPECT_EQ(v.ok("document_count"), 0);
}

// The reply lists the primary followed by the stored extras in canonical order. An empty docDate
// stays an empty string rather than becoming null, and notes are not trimmed, unlike the title.
TEST_F(RecordsTest, ExtrasAndTagsAreStoredNormalised) {
  Json d = create({{"title", "t"},
                   {"category", FIN},
                   {"extraCategories", {OTHER, FIN, OTHER, VAMR}},
                   {"tags", {" b ", "A", "", "a", "B"}},
                   {"docDate", ""},
                   {"notes", "  kept as sent "}});
  EXPECT_EQ(d["categories"], Json::array({FIN, VAMR, OTHER}));
  EXPECT_EQ(stored_extras(d["id"]), R"(["VA Medical Records","Other"])");
  EXPECT_EQ(d["tags"], Json::array({"A", "b"}));
  EXPECT_EQ(d["docDate"], "");
  EXPECT_EQ(d["notes"], "  kept as sent ");
}

// A patch changes only the fields it names. Null clears docDate, but null for title leaves the
// title unchanged. A title of spaces alone is refused, just as on insert.
TEST_F(RecordsTest, UpdateWritesOnlyTheGivenFields) {
  Json d = create({{"title", "t"}, {"category", FIN}, {"docDate", "2021-03-15"}, {"notes", "n"}});
  Json id = d["id"];
  Json after = v.ok("update_document", {{"id", id}, {"patch", {{"isFavorite", true}}}});
  EXPECT_EQ(after["isFavorite"], true);
  EXPECT_EQ(after["docDate"], "2021-03-15");
  after = v.ok("update_document", {{"id", id}, {"patch", {{"docDate", nullptr}, {"title", nullptr}}}});
  EXPECT_TRUE(after["docDate"].is_null());
  EXPECT_EQ(after["title"], "t");
  EXPECT_EQ(after["notes"], "n");
  EXPECT_EQ(v.ok("update_document", {{"id", id}, {"patch", {{"title", "  New  "}}}})["title"], "New");
  Json e = v.err("update_document", {{"id", id}, {"patch", {{"title", "   "}}}});
  EXPECT_EQ(e["message"], "Title is required.");
}

// Patch fields are written one at a time with no rollback. The title written before the unknown
// category stays, and the notes listed after it are never written.
TEST_F(RecordsTest, APatchThatFailsKeepsTheFieldsWrittenBeforeIt) {
  Json id = create({{"title", "old"}, {"category", FIN}})["id"];
  Json e = v.err("update_document", {{"id", id}, {"patch", {{"title", "new"}, {"category", "Nope"}, {"notes", "x"}}}});
  EXPECT_EQ(e["kind"], "validation");
  EXPECT_EQ(e["message"], "Unknown category: Nope");
  Json d = v.ok("get_document", {{"id", id}});
  EXPECT_EQ(d["title"], "new");
  EXPECT_EQ(d["category"], FIN);
  EXPECT_TRUE(d["notes"].is_null());
}

// Once Other becomes the primary, the old extra Other is redundant, so the column becomes NULL.
// The later list {Financial, Other, VA Medical Records} stores two extras, shown after the primary
// as Other, VA Medical Records, Financial.
TEST_F(RecordsTest, ChangingThePrimaryCategoryRecomputesTheExtras) {
  Json id = create({{"title", "t"}, {"category", FIN}, {"extraCategories", {OTHER}}})["id"];
  Json d = v.ok("update_document", {{"id", id}, {"patch", {{"category", OTHER}}}});
  EXPECT_EQ(d["categories"], Json::array({OTHER}));
  EXPECT_FALSE(stored_extras(id).has_value());
  d = v.ok("update_document", {{"id", id}, {"patch", {{"extraCategories", {FIN, OTHER, VAMR}}}}});
  EXPECT_EQ(d["categories"], Json::array({OTHER, VAMR, FIN}));
  // extraCategories null leaves them alone.
  d = v.ok("update_document", {{"id", id}, {"patch", {{"extraCategories", nullptr}}}});
  EXPECT_EQ(d["categories"], Json::array({OTHER, VAMR, FIN}));
}

// A missing id gives a kind/message object. A wrongly typed, missing or duplicated argument fails
// while decoding, with plain text. The duplicate title is sent as raw text through call, because a
// Json object cannot hold the same key twice.
TEST_F(RecordsTest, MissingIdsAndBadArguments) {
  for (const char* cmd : {"get_document", "update_document"}) {
    Json e = v.err(cmd, {{"id", 999}, {"patch", Json::object()}});
    EXPECT_EQ(e, (Json{{"kind", "validation"}, {"message", "Document not found."}}));
  }
  Json e = v.err("get_document", {{"id", "7"}});
  ASSERT_TRUE(e.is_string());
  EXPECT_NE(e.get<std::string>().find("invalid args `id` for command `get_document`"), std::string::npos);
  auto r = v.dispatcher->call("create_document",
                              shell::CallBody::json_text(R"({"new":{"title":"a","title":"b","category":"Other"}})"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("duplicate field `title`"), std::string::npos) << r.json;
  e = v.err("create_document", {{"new", {{"category", OTHER}}}});
  EXPECT_NE(e.get<std::string>().find("missing field `title`"), std::string::npos);
}

// The tags table keeps each spelling as its own row, so "Lab" from document b and "lab" from a
// live side by side. " new " and "NEW" fold to "new", and the reply is sorted.
TEST_F(RecordsTest, TagReplacementRemovesUnusedTags) {
  Json a = create({{"title", "a"}, {"category", OTHER}, {"tags", {"lab", "x-ray"}}});
  Json b = create({{"title", "b"}, {"category", OTHER}, {"tags", {"Lab"}}});
  EXPECT_EQ(v.ok("set_document_tags", {{"id", a["id"]}, {"tags", {" new ", "NEW", "lab"}}}), Json::array({"lab", "new"}));
  auto names = [&] {
    std::vector<std::string> out;
    auto st = v.db().prepare("SELECT name FROM tags ORDER BY name");
    while (st.step()) out.push_back(st.text(0));
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Lab", "lab", "new"}));  // x-ray went with its last document
  // An unknown id: an empty list succeeds, a non-empty one fails on the foreign key and rolls back.
  EXPECT_EQ(v.ok("set_document_tags", {{"id", 999}, {"tags", Json::array()}}), Json::array());
  EXPECT_EQ(v.err("set_document_tags", {{"id", 999}, {"tags", {"zzz"}}})["kind"], "database");
  EXPECT_EQ(names(), (std::vector<std::string>{"Lab", "lab", "new"}));
  EXPECT_EQ(v.ok("get_document", {{"id", b["id"]}})["tags"], Json::array({"Lab"}));
}

// Raw SQL puts text into file_size. Reading the row must then fail as a database error naming the
// column, rather than converting the value.
TEST_F(RecordsTest, ARowOfTheWrongTypeIsADatabaseError) {
  Json id = create({{"title", "t"}, {"category", OTHER}})["id"];
  v.db().prepare("UPDATE documents SET file_size = 'big' WHERE id = ?1").bind(1, id.get<std::int64_t>()).run();
  Json e = v.err("get_document", {{"id", id}});
  EXPECT_EQ(e["kind"], "database");
  EXPECT_NE(e["message"].get<std::string>().find("file_size"), std::string::npos);
}

// With no session the call refuses with the locked message. An open vault yields its folder and a
// copy of the key, while a session whose data_dir was reset is an internal error.
TEST(VaultContext, CopiesFolderAndKeyOrRefuses) {
  vault::AppState state;
  auto code = [&] {
    try {
      get_vault_context(state);
    } catch (const core::AppError& e) {
      return e.message;
    }
    return std::string("ok");
  };
  EXPECT_EQ(code(), "The vault is locked.");
  OpenVault v;
  auto ctx = get_vault_context(v.services.state);
  EXPECT_EQ(ctx.data_dir, v.dir.path());
  EXPECT_TRUE(v.session().key.equals(ctx.key.span()));
  v.session().data_dir.reset();
  try {
    get_vault_context(v.services.state);
    FAIL();
  } catch (const core::AppError& e) {
    EXPECT_EQ(e, core::internal_error("Data dir unknown."));
  }
}


// The list commands write their reply straight as text; it is the text of
// the array of serialize_document, byte for byte.
TEST(WriteDocuments, IsTheTextOfTheSerializedList) {
  // The fields exercise JSON escaping: a quote, newline, backslash, control byte, four-byte UTF-8,
  // a lone invalid byte, and a size too large for 32 bits. bare keeps every default, so both the
  // full and empty shapes are compared.
  Document full;
  full.id = 7;
  full.title = "Caf\xC3\xA9 \"notes\"\n\\ \x01";
  full.category = "Other";
  full.categories = {"Other", "VA Medical Records"};
  full.file_blob_path = "blobs/a.trb";
  full.original_filename = "scan \xF0\x9F\x93\x84.pdf";
  full.mime_type = "application/pdf";
  full.file_size = 1234567890123;
  full.doc_date = "2024-02-29";
  full.added_at = "2024-03-01T10:00:00.000Z";
  full.notes = "bad \xC3 byte";
  full.is_favorite = true;
  full.related_condition_id = 3;
  full.tags = {"a", "\xC3\xA9t\xC3\xA9"};
  Document bare;
  bare.id = 8;
  const std::vector<Document> docs = {full, bare};
  core::Json expected = core::Json::array();
  for (const auto& d : docs) expected.push_back(serialize_document(d));
  EXPECT_EQ(write_documents(docs), core::dump_compact(expected));
  EXPECT_EQ(write_documents({}), "[]");
}

}  // namespace
}  // namespace lark::documents
