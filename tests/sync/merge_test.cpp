// The records side of a sync run on two databases: the desktop vault and the
// phone's staged rows. Manifest and want, the checks on phone input, and the
// merge with its tombstone, newer-wins, parent, tag and rollback rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "mobile/error.h"
#include "mobile_core/support.h"
#include "support/test_vault.h"
#include "sync/merge.h"
#include "encrypted_files/blob.h"
#include "sync/fixtures.h"

namespace lark::sync {
namespace {

using mobile::Json;
using mobile::testing::failure_of;

// Times of the triggers' form; a larger n is later.
std::string at(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-01-01T00:00:%02d.000Z", n);
  return buf;
}

using testing::uid;
using testing::vault_dump;

std::int64_t count(vault::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  st.step();
  return st.i64(0);
}

class Merge : public ::testing::Test {
 protected:
  testing::OpenVault v;
  vault::Db& db() { return v.db(); }

  void desktop_condition(int n, const std::string& name, const std::string& ts) {
    db().prepare("INSERT INTO conditions (name, sync_uid, updated_at) VALUES (?1, ?2, ?3)")
        .bind(1, name).bind(2, uid(n)).bind(3, ts).run();
  }
  void desktop_document(int n, const std::string& title, const std::string& ts, const std::string& path = "") {
    db().prepare("INSERT INTO documents (title, category, added_at, file_blob_path, sync_uid, updated_at) "
                 "VALUES (?1, 'medical', '2026-01-01', ?4, ?2, ?3)")
        .bind(1, title).bind(2, uid(n)).bind(3, ts).bind(4, path).run();
  }
  std::optional<std::string> text_of(const std::string& sql) {
    auto st = db().prepare(sql);
    if (!st.step()) return std::nullopt;
    return st.opt_text(0);
  }

  static mobile::Row condition_row(int n, const std::string& name, const std::string& ts) {
    return {"conditions", Json{{"sync_uid", uid(n)}, {"updated_at", ts}, {"name", name},
                               {"is_service_connected", true}, {"va_rating", 30}, {"bilateral_limb", nullptr}}};
  }
  static mobile::Row appointment_row(int n, const std::string& ts, Json parent) {
    return {"appointments", Json{{"sync_uid", uid(n)}, {"updated_at", ts}, {"title", "Exam"},
                                 {"scheduled_at", "2026-02-01T09:00"}, {"__fk__related_condition_id", parent}}};
  }
  static mobile::Row document_row(int n, const std::string& ts, const std::string& path, Json tags) {
    return {"documents", Json{{"sync_uid", uid(n)}, {"updated_at", ts}, {"title", "Letter"}, {"category", "medical"},
                              {"file_blob_path", path}, {"added_at", "2026-01-01"}, {"is_favorite", 0},
                              {"__tags__", tags}}};
  }

  MergeStats merge(std::vector<mobile::Row> rows, std::vector<mobile::TombstoneEntry> tombstones = {}) {
    Staging s = open_staging(tombstones);
    for (auto& r : rows) stage_row(s, std::move(r));
    return merge_staging(db(), s);
  }
};

TEST(SyncChecks, UidsTimesAndPaths) {
  EXPECT_TRUE(is_sync_uid("0123456789abcdef0123456789abcdef"));
  for (std::string bad : {"", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdeg"}) {
    EXPECT_FALSE(is_sync_uid(bad)) << bad;
  }
  EXPECT_TRUE(is_sync_time("2026-12-14T19:55:27.123Z"));
  for (std::string bad : {"", "2026-12-14T19:55:27Z", "2026-12-14 19:55:27.123Z", "2026-13-14T19:55:27.123Z",
                          "2026-12-14T24:55:27.123Z", "2026-12-14T19:55:27.123+", "9999-12-31T23:59:59.999Z0",
                          "２026-12-14T19:55:27.12Z"}) {
    EXPECT_FALSE(is_sync_time(bad)) << bad;
  }
  EXPECT_TRUE(is_rel_blob_path("blobs/0123.trb"));
  EXPECT_TRUE(is_rel_blob_path("aux/photo.jpg"));
  EXPECT_TRUE(is_rel_blob_path("blobs/" + std::string(251, 'a')));
  EXPECT_TRUE(is_rel_blob_path("aux/a.new.pdf"));
  for (const std::string& bad : std::vector<std::string>{"", "blobs/", "blobs/.", "blobs/..", "blobs/a..b", "blobs/a/b", "blobs/a\\b", "/blobs/a",
                          "other/a", "blobs", "aux/a\nb", std::string("blobs/a\0b", 9), "../blobs/a",
                          "blobs/" + std::string(252, 'a'), "blobs/0123.trb.new", "aux/.new",
                          "blobs/.sync-0123456789abcdef.part", "blobs/.import-0123456789abcdef.part",
                          "aux/.sync-0123456789abcdef.part"}) {
    EXPECT_FALSE(is_rel_blob_path(bad)) << bad;
  }
}

// What the protocol admits as a file path, and where the desktop keeps the
// file of one it does not store under; times moved by a thousandth.
TEST(SyncChecks, ProtocolPathsFileHomesAndShiftedTimes) {
  for (const std::string& ok : std::vector<std::string>{"blobs/scan.new", "aux/.sync-0123456789abcdef.part", "blobs/.",
                                                        "aux/a\nb", "blobs/" + std::string(300, 'a'), "aux/x.pdf"}) {
    EXPECT_TRUE(is_protocol_blob_path(ok)) << ok;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "blobs/", "blobs/a/b", "blobs/a\\b", "blobs/a..b", "blobs/..", "other/a", "/blobs/a"}) {
    EXPECT_FALSE(is_protocol_blob_path(bad)) << bad;
  }
  // A path the desktop stores under stays; any other gets a file name of the
  // desktop's own in the same folder, the same for the same document and path.
  EXPECT_EQ(phone_file_home("aux/x.pdf", uid(1)), "aux/x.pdf");
  const std::string home = phone_file_home("blobs/scan.new", uid(1));
  EXPECT_TRUE(home.starts_with("blobs/") && vault::is_blob_file_name(home.substr(6))) << home;
  EXPECT_EQ(phone_file_home("blobs/scan.new", uid(1)), home);
  EXPECT_NE(phone_file_home("blobs/scan.new", uid(2)), home);
  EXPECT_NE(phone_file_home("blobs/other.new", uid(1)), home);
  EXPECT_TRUE(phone_file_home("aux/.new", uid(1)).starts_with("aux/"));

  EXPECT_EQ(shift_time("2026-12-31T23:59:59.999Z", 1), "2027-01-01T00:00:00.000Z");
  EXPECT_EQ(shift_time("2024-03-01T00:00:00.001Z", -2), "2024-02-29T23:59:59.999Z");
  EXPECT_EQ(shift_time("2026-01-01T10:00:00.000Z", 2), "2026-01-01T10:00:00.002Z");
  EXPECT_EQ(shift_time("9999-12-31T23:59:59.999Z", 2), "9999-12-31T23:59:59.999Z");
  // Passing names: made from the uid, another while a condition holds it.
  const std::string passing = passing_condition_name(uid(1));
  EXPECT_EQ(passing, "(sync " + uid(1) + ")");
  const std::set<std::string> held = {passing, "(sync " + uid(1) + " 2)"};
  EXPECT_EQ(passing_condition_name(uid(1), [&](const std::string& n) { return held.contains(n); }),
            "(sync " + uid(1) + " 3)");
  for (const std::string& own : {passing, "(sync " + uid(1) + " 2)", "(sync " + uid(1) + " 17)"}) {
    EXPECT_TRUE(is_passing_name_of(own, uid(1))) << own;
  }
  for (const std::string& other : {"(sync " + uid(2) + ")", "(sync " + uid(1) + " 1)", "(sync " + uid(1) + " 02)",
                                   "(sync " + uid(1) + " x)", "(sync " + uid(1) + " )", "(sync " + uid(1) + "2)",
                                   "(sync " + uid(1) + ") ", std::string("Knee"), "(sync " + uid(1)}) {
    EXPECT_FALSE(is_passing_name_of(other, uid(1))) << other;
  }
  // Which uid a name of the passing form names, whatever condition holds it.
  EXPECT_EQ(passing_name_uid("(sync " + uid(2) + ")"), uid(2));
  EXPECT_EQ(passing_name_uid("(sync " + uid(2) + " 17)"), uid(2));
  for (const std::string& none : {"(sync " + uid(2) + " 1)", "(sync " + uid(2) + ") (phone)", std::string("(sync Knee)"),
                                  "(sync " + std::string(32, 'A') + ")", std::string("Knee")}) {
    EXPECT_EQ(passing_name_uid(none), std::nullopt) << none;
  }
}

TEST_F(Merge, ManifestOfEmptyVaultAndWantTable) {
  const auto empty = build_manifest(db());
  EXPECT_EQ(empty.tables.size(), 6u);
  for (const auto& [name, list] : empty.tables) EXPECT_TRUE(list.empty()) << name;
  EXPECT_TRUE(empty.tombstones.empty());
  EXPECT_TRUE(compute_want(db(), empty).tables.empty());

  desktop_condition(1, "Knee", at(10));
  desktop_condition(2, "Back", at(10));
  db().exec("INSERT INTO tombstones VALUES ('condition', '" + uid(3) + "', '" + at(10) + "'), "
            "('condition', '" + uid(5) + "', '" + at(4) + "'), ('document', '" + uid(6) + "', '" + at(10) + "')");
  mobile::Manifest peer;
  peer.tables["conditions"] = {{uid(1), at(10)},  // same time: not wanted
                               {uid(2), at(11)},  // newer: wanted
                               {uid(3), at(10)},  // deleted here at that time: not wanted
                               {uid(4), at(5)},   // unknown here: wanted
                               {uid(4), at(5)},   // repeated: once
                               {uid(5), at(5)},   // deleted here before that time: wanted
                               {uid(6), at(5)}};  // a document of that uid deleted: wanted
  peer.tables["tags"] = {{uid(9), at(1)}};        // not synced: ignored
  const auto want = compute_want(db(), peer);
  ASSERT_EQ(want.tables.size(), 1u);
  EXPECT_EQ(want.tables.at("conditions"), (std::vector<std::string>{uid(2), uid(4), uid(5), uid(6)}));

  // A deletion older than the row the vault holds again deletes nothing any
  // more and is not offered.
  db().exec("INSERT INTO tombstones VALUES ('condition', '" + uid(1) + "', '" + at(9) + "')");
  const auto m = build_manifest(db());
  EXPECT_EQ(m.tables.at("conditions").size(), 2u);
  EXPECT_EQ(m.tombstones, (std::vector<mobile::TombstoneEntry>{
                              {"condition", uid(3), at(10)}, {"condition", uid(5), at(4)}, {"document", uid(6), at(10)}}));
}

TEST_F(Merge, HostileManifestsAreRefused) {
  struct Case {
    const char* name;
    mobile::Manifest m;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"long tombstone uid", {{}, {{"condition", std::string(59000, 'a'), at(1)}}}, "bad sync uid in tombstone"},
      {"upper-case uid", {{{"conditions", {{"0123456789ABCDEF0123456789ABCDEF", at(1)}}}}, {}}, "bad sync uid"},
      {"tombstone dated 9999", {{}, {{"condition", uid(1), "9999-01-01T00:00:00.000Z"}}}, "time too far in the future"},
      {"row dated 9999", {{{"deadlines", {{uid(1), "9999-01-01T00:00:00.000Z"}}}}, {}}, "time too far in the future"},
      {"time as text", {{{"deadlines", {{uid(1), "yesterday"}}}}, {}}, "bad time"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failure_of([&] { compute_want(db(), c.m); }).starts_with(c.failure)) << c.name;
  }
  EXPECT_TRUE(failure_of([&] { open_staging({{"condition", uid(1), "9999-01-01T00:00:00.000Z"}}); })
                  .starts_with("time too far in the future"));
}

TEST_F(Merge, InsertsWithParentsTagsAndPhoneTimes) {
  desktop_condition(1, "Tinnitus", at(1));  // already on the desktop
  const auto stats = merge({condition_row(2, "Knee", at(5)),
                            appointment_row(10, at(5), uid(2)),   // parent sent in this run
                            appointment_row(11, at(5), uid(1)),   // parent only on the desktop
                            appointment_row(12, at(5), uid(99)),  // parent nowhere
                            document_row(20, at(6), "blobs/a.trb", Json{"claim", "claim", 7, "va"})});
  EXPECT_EQ(stats.inserted, 5u);
  EXPECT_EQ(stats.blob_paths, (std::vector<std::string>{"blobs/a.trb"}));
  EXPECT_EQ(text_of("SELECT c.name FROM appointments a JOIN conditions c ON c.id = a.related_condition_id "
                    "WHERE a.sync_uid = '" + uid(10) + "'"), "Knee");
  EXPECT_EQ(text_of("SELECT c.name FROM appointments a JOIN conditions c ON c.id = a.related_condition_id "
                    "WHERE a.sync_uid = '" + uid(11) + "'"), "Tinnitus");
  EXPECT_EQ(text_of("SELECT related_condition_id FROM appointments WHERE sync_uid = '" + uid(12) + "'"), std::nullopt);
  EXPECT_EQ(text_of("SELECT updated_at FROM conditions WHERE sync_uid = '" + uid(2) + "'"), at(5));
  EXPECT_EQ(text_of("SELECT group_concat(t.name) FROM tags t JOIN document_tags dt ON dt.tag_id = t.id"), "claim,va");
  EXPECT_EQ(count(db(), "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trg_%'"), 18);
  // The triggers are back: a desktop edit stamps a new time again.
  db().exec("UPDATE conditions SET name = 'Left knee' WHERE sync_uid = '" + uid(2) + "'");
  EXPECT_NE(text_of("SELECT updated_at FROM conditions WHERE sync_uid = '" + uid(2) + "'"), at(5));
}

// Names the phone passed between its conditions (a swap, a chain) merge in
// any order, and none of them is renamed.
TEST_F(Merge, ConditionNamesPassedBetweenRowsMergeInAnyOrder) {
  desktop_condition(1, "Knee", at(1));
  desktop_condition(2, "Back", at(1));
  desktop_condition(3, "Neck", at(1));
  // Swapped 1 and 2; 3 took "Shoulder" and a new 4 took "Neck".
  const MergeStats stats = merge({condition_row(4, "Neck", at(5)), condition_row(2, "Knee", at(5)),
                                  condition_row(1, "Back", at(5)), condition_row(3, "Shoulder", at(5))});
  EXPECT_EQ(stats.inserted, 1u);
  EXPECT_EQ(stats.updated, 3u);
  EXPECT_TRUE(stats.changed.empty());
  for (const auto& [n, name] : std::vector<std::pair<int, std::string>>{{1, "Back"}, {2, "Knee"}, {3, "Shoulder"}, {4, "Neck"}}) {
    EXPECT_EQ(text_of("SELECT name FROM conditions WHERE sync_uid = '" + uid(n) + "'"), name);
    EXPECT_EQ(text_of("SELECT updated_at FROM conditions WHERE sync_uid = '" + uid(n) + "'"), at(5));
  }
}

// A row the merge changes is dated two thousandths after the phone's
// version, however far that lies behind this machine's clock (so the phone
// takes it, and still any later edit of its own), with the journal entries
// that follow it; a desktop condition one thousandth after the phone's
// version of it moves one more on; a file kept under the desktop's own name
// sends the row back.
TEST_F(Merge, ChangedRowsAreDatedJustAfterThePhonesVersion) {
  desktop_condition(1, "Tinnitus", at(1));
  desktop_condition(3, "Knee", shift_time(at(4), 1));
  desktop_condition(4, "Back", shift_time(at(4), 5));
  Staging s = open_staging({});
  stage_row(s, condition_row(2, "Tinnitus", at(5)));
  stage_row(s, {"symptom_entries", Json{{"sync_uid", uid(5)}, {"updated_at", at(6)}, {"entry_date", "2026-01-05"},
                                        {"created_at", "2026-01-05"}, {"condition", "Tinnitus"}, {"severity", 5},
                                        {"description", "Ringing"}, {"__fk__related_condition_id", uid(2)}}});
  stage_row(s, document_row(6, at(7), "blobs/scan.new", Json::array()));
  s.phone_condition_times = {{uid(3), at(4)}, {uid(4), at(4)}};
  const MergeStats stats = merge_staging(db(), s);
  auto row = [&](const char* table, int n, const char* cols) {
    return text_of(std::string("SELECT ") + cols + " FROM " + table + " WHERE sync_uid = '" + uid(n) + "'");
  };
  EXPECT_EQ(row("conditions", 2, "name || ' ' || updated_at"), "Tinnitus (phone) 2026-01-01T00:00:05.002Z");
  EXPECT_EQ(row("symptom_entries", 5, "condition || ' ' || updated_at"), "Tinnitus (phone) 2026-01-01T00:00:06.002Z");
  EXPECT_EQ(row("conditions", 3, "updated_at"), shift_time(at(4), 2));
  EXPECT_EQ(row("conditions", 4, "updated_at"), shift_time(at(4), 5));
  const auto home = row("documents", 6, "file_blob_path || ' ' || updated_at");
  EXPECT_EQ(home, phone_file_home("blobs/scan.new", uid(6)) + " 2026-01-01T00:00:07.002Z");
  EXPECT_EQ(stats.blob_paths, std::vector<std::string>{phone_file_home("blobs/scan.new", uid(6))});
  EXPECT_EQ(stats.changed, (std::vector<std::pair<std::string, std::string>>{
                               {"conditions", uid(2)}, {"documents", uid(6)}, {"symptom_entries", uid(5)}}));
}

// A phone's file names are kept in the form an export could write them.
TEST_F(Merge, PhoneFileNamesAreMadeSafe) {
  struct Case {
    Json sent;
    std::optional<std::string> kept;
  } cases[] = {
      {".bashrc", "bashrc"},
      {"a\x1b[31mb.pdf", "a[31mb.pdf"},
      {"\u202e" "fdp.exe", "fdp.exe"},
      {"\x07\u200f", "file"},  // nothing left
      {"\u00e9t\u00e9 \u5199\u771f.jpg", "\u00e9t\u00e9 \u5199\u771f.jpg"},
      {"", ""},
      {nullptr, std::nullopt},
  };
  std::vector<mobile::Row> rows;
  int n = 30;
  for (const auto& c : cases) {
    auto row = document_row(n, at(5), "blobs/" + std::to_string(n) + ".trb", Json::array());
    row.cols["original_filename"] = c.sent;
    rows.push_back(std::move(row));
    ++n;
  }
  const MergeStats stats = merge(std::move(rows));
  n = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.dump());
    const std::string where = " FROM documents WHERE sync_uid = '" + uid(n) + "'";
    EXPECT_EQ(text_of("SELECT original_filename" + where), c.kept);
    // A name made safe here is dated after the phone's and goes back to it.
    const bool changed = c.sent.is_string() && c.kept != c.sent.get<std::string>();
    EXPECT_EQ(*text_of("SELECT updated_at" + where) > at(5), changed);
    EXPECT_EQ(std::count(stats.changed.begin(), stats.changed.end(), std::pair<std::string, std::string>("documents", uid(n))),
              changed ? 1 : 0);
    ++n;
  }
}

TEST_F(Merge, NewerWinsAndTiesKeepTheDesktop) {
  desktop_condition(1, "Knee", at(10));
  desktop_condition(2, "Back", at(10));
  const auto stats = merge({condition_row(1, "Knee (phone)", at(10)), condition_row(2, "Back (phone)", "2026-01-01T00:00:10.001Z")});
  EXPECT_EQ(stats.inserted, 0u);
  EXPECT_EQ(stats.updated, 1u);
  EXPECT_EQ(text_of("SELECT name FROM conditions WHERE sync_uid = '" + uid(1) + "'"), "Knee");
  EXPECT_EQ(text_of("SELECT name || '@' || updated_at FROM conditions WHERE sync_uid = '" + uid(2) + "'"),
            "Back (phone)@2026-01-01T00:00:10.001Z");
  EXPECT_EQ(text_of("SELECT va_rating FROM conditions WHERE sync_uid = '" + uid(2) + "'"), "30");
}

TEST_F(Merge, TombstonesFromThePhone) {
  desktop_condition(1, "Equal", at(10));
  desktop_condition(2, "Newer", at(20));
  db().exec("INSERT INTO tombstones VALUES ('condition', '" + uid(4) + "', '" + at(30) + "')");
  const auto stats = merge({}, {{"condition", uid(1), at(10)},   // equal time: deleted
                                {"condition", uid(2), at(15)},   // desktop newer: kept
                                {"condition", uid(3), at(10)},   // never here: recorded
                                {"condition", uid(4), at(5)},    // earlier than ours: ours stays
                                {"tag", uid(5), at(10)}});       // not synced: ignored
  EXPECT_EQ(stats.deleted, 1u);
  EXPECT_EQ(stats.kept, 1u);
  EXPECT_EQ(count(db(), "SELECT count(*) FROM conditions"), 1);
  EXPECT_EQ(text_of("SELECT group_concat(sync_uid || '@' || deleted_at) FROM (SELECT * FROM tombstones ORDER BY sync_uid)"),
            uid(1) + "@" + at(10) + "," + uid(3) + "@" + at(10) + "," + uid(4) + "@" + at(30));

  // A row deleted here at or after its version is not brought back; an older
  // deletion gives way to a newer row, and its tombstone stays.
  const auto again = merge({condition_row(1, "Equal", at(10)), condition_row(3, "Later", at(11))});
  EXPECT_EQ(again.inserted, 1u);
  EXPECT_EQ(text_of("SELECT name FROM conditions WHERE sync_uid = '" + uid(3) + "'"), "Later");
  EXPECT_EQ(count(db(), "SELECT count(*) FROM tombstones WHERE sync_uid = '" + uid(3) + "'"), 1);
}

// The phone deleted a condition and holds a newer row of it again: the old
// deletion is not applied, so what points at the condition keeps its link.
TEST_F(Merge, APhoneDeletionOlderThanItsOwnRowIsNotApplied) {
  desktop_condition(1, "Knee", at(1));
  db().exec("INSERT INTO appointments (title, scheduled_at, related_condition_id, sync_uid, updated_at) "
            "VALUES ('Exam', 'x', 1, '" + uid(10) + "', '" + at(1) + "')");
  const auto stats = merge({condition_row(1, "Knee", at(3))}, {{"condition", uid(1), at(2)}});
  EXPECT_EQ(stats.deleted, 0u);
  EXPECT_EQ(stats.kept, 1u);
  EXPECT_EQ(stats.updated, 1u);
  EXPECT_EQ(text_of("SELECT c.sync_uid || '@' || c.updated_at FROM appointments a JOIN conditions c ON c.id = "
                    "a.related_condition_id"),
            uid(1) + "@" + at(3));
}

TEST_F(Merge, DeletedParentsAndMergedTagLists) {
  desktop_condition(1, "Knee", at(1));
  db().exec("INSERT INTO appointments (title, scheduled_at, related_condition_id, sync_uid, updated_at) "
            "VALUES ('Exam', 'x', 1, '" + uid(10) + "', '" + at(1) + "')");
  desktop_document(20, "Old", at(1));
  db().exec("INSERT INTO tags (name) VALUES ('keep'), ('gone'); "
            "INSERT INTO document_tags VALUES (1, 1), (1, 2);");
  desktop_document(21, "Other", at(1));
  db().exec("INSERT INTO document_tags VALUES (2, 1)");
  const auto stats = merge({document_row(20, at(2), "", Json::array())}, {{"condition", uid(1), at(5)}});
  EXPECT_EQ(stats.deleted, 1u);
  EXPECT_EQ(stats.updated, 1u);
  EXPECT_EQ(text_of("SELECT related_condition_id FROM appointments"), std::nullopt);
  EXPECT_EQ(count(db(), "SELECT count(*) FROM document_tags dt JOIN documents d ON d.id = dt.document_id "
                        "WHERE d.sync_uid = '" + uid(20) + "'"), 0);
  EXPECT_EQ(text_of("SELECT group_concat(name) FROM tags"), "keep");
}

// Each merged document ends with exactly the phone's tags, whatever order the
// rows come in and however the phone's row ids differ from the vault's: kept,
// added (a name new to the vault), dropped, and those of a new document.
TEST_F(Merge, EachMergedDocumentTakesThePhonesTags) {
  desktop_document(20, "A", at(1));
  desktop_document(21, "B", at(1));
  desktop_document(22, "C", at(1));
  desktop_document(24, "Untouched", at(1));
  db().exec("INSERT INTO tags (name) VALUES ('a'), ('b'), ('c'), ('old'); "
            "INSERT INTO document_tags VALUES (1, 1), (1, 2), (2, 2), (3, 3), (3, 4), (4, 1);");
  const auto stats = merge({document_row(23, at(2), "", Json{"e", "b"}),  // new: the phone's row id 1
                            document_row(22, at(2), "", Json{"d", "c"}),
                            document_row(21, at(2), "", Json{"b"}),
                            document_row(20, at(2), "", Json{"a"})});
  EXPECT_EQ(stats.inserted, 1u);
  EXPECT_EQ(stats.updated, 3u);
  auto tags_of = [&](int n) {
    return text_of("SELECT group_concat(name) FROM (SELECT t.name FROM tags t JOIN document_tags dt ON dt.tag_id = "
                   "t.id JOIN documents d ON d.id = dt.document_id WHERE d.sync_uid = '" + uid(n) + "' ORDER BY t.name)");
  };
  const std::vector<std::pair<int, std::optional<std::string>>> want = {
      {20, "a"}, {21, "b"}, {22, "c,d"}, {23, "b,e"}, {24, "a"}};
  for (const auto& [n, tags] : want) EXPECT_EQ(tags_of(n), tags) << n;
  EXPECT_EQ(text_of("SELECT group_concat(name) FROM (SELECT name FROM tags ORDER BY name)"), "a,b,c,d,e");
}

// A phone version that changes indexed columns is found through them
// afterwards; one that changes nothing but its time moves the time alone.
TEST_F(Merge, UpdatedRowsAreFoundThroughTheirIndexes) {
  desktop_document(20, "Letter", at(1));
  desktop_document(21, "Letter", at(1));
  auto changed = document_row(20, at(2), "", Json::array());
  changed.cols["category"] = "legal";
  changed.cols["added_at"] = "2026-03-01";
  const auto stats = merge({changed, document_row(21, at(2), "", Json::array())});
  EXPECT_EQ(stats.updated, 2u);
  EXPECT_EQ(text_of("SELECT sync_uid FROM documents INDEXED BY idx_documents_category WHERE category = 'legal'"), uid(20));
  EXPECT_EQ(text_of("SELECT sync_uid FROM documents INDEXED BY idx_documents_added_at WHERE added_at = '2026-03-01'"),
            uid(20));
  EXPECT_EQ(text_of("SELECT group_concat(category || '@' || updated_at) FROM (SELECT * FROM documents ORDER BY id)"),
            "legal@" + at(2) + ",medical@" + at(2));
  EXPECT_EQ(text_of("PRAGMA integrity_check"), "ok");
}

TEST_F(Merge, HostileRowsAreRefusedAndTheVaultIsUnchanged) {
  desktop_condition(1, "Knee", at(1));
  desktop_document(20, "Mine", at(1), "blobs/mine.trb");
  const std::string before = vault_dump(db());
  auto cond = [](Json patch) {
    auto r = condition_row(2, "X", at(2));
    r.cols.update(patch);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<mobile::Row> rows;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"text in an integer column", {cond({{"va_rating", "30"}})}, "bad value for conditions.va_rating"},
      {"number in a text column", {cond({{"name", 5}})}, "bad value for conditions.name"},
      {"object as a value", {cond({{"bilateral_limb", Json::object()}})}, "bad value for conditions.bilateral_limb"},
      {"real in an integer column", {cond({{"va_rating", 2.5}})}, "bad value"},
      {"integer beyond 64 bits", {cond({{"va_rating", 18446744073709551615ull}})}, "bad value"},
      {"no uid", {mobile::Row{"conditions", Json{{"updated_at", at(2)}, {"name", "X"}}}}, "bad sync uid"},
      {"uid with capitals", {cond({{"sync_uid", "0123456789ABCDEF0123456789ABCDEF"}})}, "bad sync uid"},
      {"time in the far future", {cond({{"updated_at", "9999-01-01T00:00:00.000Z"}})}, "time too far in the future"},
      {"time in another form", {cond({{"updated_at", "2026-01-01 00:00:02"}})}, "bad time"},
      {"parent uid malformed", {appointment_row(10, at(2), "../../etc")}, "bad sync uid in parent"},
      {"path leaving the vault", {document_row(21, at(2), "blobs/../vault.db", Json::array())}, "bad blob path"},
      {"absolute path", {document_row(21, at(2), "/etc/passwd", Json::array())}, "bad blob path"},
      {"the same uid twice", {condition_row(2, "A", at(2)), condition_row(2, "B", at(2))}, "database: "},
      {"breaks a constraint halfway",
       {condition_row(2, "Fine", at(2)), cond({{"sync_uid", uid(3)}, {"va_rating", 33}})}, "database: "},
      {"NULL in a NOT NULL column", {condition_row(2, "Fine", at(2)), cond({{"sync_uid", uid(3)}, {"name", nullptr}})},
       "database: "},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failure_of([&] { merge(c.rows); }).starts_with(c.failure))
        << c.name << ": " << failure_of([&] { merge(c.rows); });
    EXPECT_EQ(vault_dump(db()), before) << c.name;
  }
  // A document naming the file of another is left out alone and reported.
  const auto clash = merge({document_row(21, at(2), "blobs/mine.trb", Json::array()), condition_row(5, "Hip", at(2))});
  EXPECT_EQ(clash.inserted, 1u);
  EXPECT_EQ(clash.refused,
            (std::vector<RefusedRow>{{"documents", uid(21), "a phone document names the file of another document"}}));
  EXPECT_EQ(count(db(), "SELECT count(*) FROM documents WHERE sync_uid = '" + uid(21) + "'"), 0);
  // Unknown tables and extra keys are dropped, not failures.
  const auto stats = merge({mobile::Row{"tags", Json{{"name", "x"}}},
                            mobile::Row{"sqlite_master", Json{{"sync_uid", uid(7)}}}, cond({{"id", 999}, {"evil", 1}})});
  EXPECT_EQ(stats.inserted, 1u);
  EXPECT_EQ(count(db(), "SELECT count(*) FROM conditions WHERE id = 999"), 0);
}

}  // namespace
}  // namespace lark::sync
