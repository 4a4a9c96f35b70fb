// The schema steps, their runner, the triggers and the settings store.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>

#include "core/error.h"
#include "sync_rows/tables.h"
#include "vault/db.h"
#include "vault/schema.h"

namespace lark::vault {
namespace {

// Builds an in-memory database with foreign keys switched on, so the ON DELETE behaviour checked
// further down is enforced, and with app_meta bootstrapped; EnsureAppMetaKeepsExistingValues shows
// this stores schema_version "1", which makes migrate_schema run every step.
Db fresh() {
  Db db = Db::open_memory();
  db.exec("PRAGMA foreign_keys = ON;");
  ensure_app_meta(db);
  return db;
}

// Collects the names of one kind of object ("table", "index" or "trigger") from sqlite_master. The
// engine's own objects are filtered out by the NOT LIKE, so each set holds only what the schema
// steps create.
std::set<std::string> names(Db& db, const char* type) {
  std::set<std::string> out;
  auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  st.bind(1, type);
  while (st.step()) out.insert(st.text(0));
  return out;
}

// Returns the columns in declaration order (by cid), so a column added in the wrong place fails
// the comparison, not just a missing one.
std::vector<std::string> columns(Db& db, const std::string& table) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  st.bind(1, table);
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// Dumps every object with its SQL, sorted by name. Two dumps are equal only if nothing was added,
// dropped or redefined, which is how a repeated run is shown to change nothing.
std::string schema_dump(Db& db) {
  std::string out;
  auto st = db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  while (st.step()) out += st.text(0) + " " + st.text(1) + " " + st.text(2) + "\n";
  return out;
}

// Runs migrate_schema expecting it to throw, and returns the AppError. If it succeeds instead, the
// test is marked failed and a default-constructed error is returned.
core::AppError migrate_error(Db& db) {
  try {
    migrate_schema(db);
  } catch (const core::AppError& e) {
    return e;
  }
  ADD_FAILURE() << "migrate_schema succeeded";
  return {};
}

TEST(Schema, FreshDatabaseHasExactlyTheCurrentModel) {
  Db db = fresh();
  migrate_schema(db);
  EXPECT_EQ(get_meta(db, "schema_version"), "11");
  EXPECT_EQ(get_meta(db, "auto_lock_minutes"), "10");

  EXPECT_EQ(names(db, "table"),
            (std::set<std::string>{"app_meta", "conditions", "documents", "tags", "document_tags", "document_text",
                                   "symptom_entries", "appointments", "deadlines", "record_requests", "tombstones"}));
  EXPECT_EQ(names(db, "index"),
            (std::set<std::string>{
                "idx_documents_category", "idx_documents_added_at", "idx_symptom_entries_date",
                "idx_symptom_entries_cond", "idx_appointments_scheduled", "idx_documents_condition",
                "idx_symptom_entries_cond_id", "idx_deadlines_due", "idx_record_requests_status",
                "idx_documents_sync_uid", "idx_symptom_entries_sync_uid", "idx_appointments_sync_uid",
                "idx_conditions_sync_uid", "idx_deadlines_sync_uid", "idx_record_requests_sync_uid"}));
  // The expected trigger names are built from phone sync's registry: one insert, one update and
  // one tombstone trigger for each synced table.
  std::set<std::string> triggers;
  for (const auto& t : sync::SYNC_TABLES) {
    for (const char* suffix : {"_sync_insert", "_sync_update", "_tombstone"}) {
      triggers.insert("trg_" + std::string(t.name) + suffix);
    }
  }
  // Six synced tables times three suffixes gives 18, so adding a table to SYNC_TABLES or dropping
  // one shows up here first.
  EXPECT_EQ(triggers.size(), 18u);
  EXPECT_EQ(names(db, "trigger"), triggers);

  // Column orders, including the columns added by later steps.
  using V = std::vector<std::string>;
  EXPECT_EQ(columns(db, "conditions"),
            (V{"id", "name", "is_service_connected", "va_rating", "bilateral_limb", "sync_uid", "updated_at"}));
  EXPECT_EQ(columns(db, "documents"),
            (V{"id", "title", "category", "file_blob_path", "original_filename", "mime_type", "file_size", "doc_date",
               "added_at", "notes", "is_favorite", "related_condition_id", "sync_uid", "updated_at",
               "extra_categories"}));
  EXPECT_EQ(columns(db, "symptom_entries"),
            (V{"id", "entry_date", "created_at", "edited_at", "condition", "severity", "description", "impact",
               "duration_hours", "related_condition_id", "sync_uid", "updated_at"}));
  EXPECT_EQ(columns(db, "appointments"),
            (V{"id", "title", "appt_type", "location", "scheduled_at", "notes_before", "notes_after",
               "related_condition_id", "sync_uid", "updated_at"}));
  EXPECT_EQ(columns(db, "deadlines"), (V{"id", "title", "due_date", "source", "related_condition_id", "done",
                                         "created_at", "kind", "sync_uid", "updated_at"}));
  EXPECT_EQ(columns(db, "record_requests"),
            (V{"id", "what", "source", "requested_on", "reference", "status", "received_on", "notes", "created_at",
               "sync_uid", "updated_at"}));
  EXPECT_EQ(columns(db, "tombstones"), (V{"entity_type", "sync_uid", "deleted_at"}));

  // Phone sync's registry names every column of each synced table but the row
  // id, the uid and the change time, in the table's order.
  for (const auto& t : sync::SYNC_TABLES) {
    V expected;
    for (const auto& c : t.columns) expected.emplace_back(c.name);
    V actual = columns(db, std::string(t.name));
    // These three columns are left out of the registry, so they are removed before comparing the
    // order.
    std::erase_if(actual, [](const std::string& c) { return c == "id" || c == "sync_uid" || c == "updated_at"; });
    EXPECT_EQ(actual, expected) << t.name;
  }

  // A second run changes nothing.
  std::string before = schema_dump(db);
  migrate_schema(db);
  EXPECT_EQ(schema_dump(db), before);
  EXPECT_EQ(get_meta(db, "schema_version"), "11");
}

TEST(Schema, EnsureAppMetaKeepsExistingValues) {
  Db db = fresh();
  set_meta(db, "auto_lock_minutes", "0");
  ensure_app_meta(db);
  EXPECT_EQ(get_meta(db, "auto_lock_minutes"), "0");
  EXPECT_EQ(get_meta(db, "schema_version"), "1");
  EXPECT_EQ(get_meta(db, "no_such_key"), std::nullopt);
  set_meta(db, "auto_lock_minutes", "5");
  EXPECT_EQ(get_meta(db, "auto_lock_minutes"), "5");
}

// Bad stored versions must be refused before any step runs. "4294967296" is one past the largest
// 32-bit value and is called corrupt. "+4294967295" parses and is reported as newer than v11.
TEST(Schema, StoredVersionIsCheckedBeforeAnyStep) {
  struct Case {
    const char* stored;  // nullptr: no row
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "Missing schema version \u2014 vault not bootstrapped."},
      {"abc", "Corrupt schema version."},
      {"", "Corrupt schema version."},
      {"+", "Corrupt schema version."},
      {"-1", "Corrupt schema version."},
      {" 1", "Corrupt schema version."},
      {"4294967296", "Corrupt schema version."},
      {"12",
       "This vault was created by a newer version of Larkspindle (schema v12, this build supports v11). "
       "Please update the app."},
      {"+4294967295",
       "This vault was created by a newer version of Larkspindle (schema v4294967295, this build supports v11). "
       "Please update the app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    Db db = fresh();
    // Either stores the given text as the version or removes the row, for the "not bootstrapped"
    // case.
    if (c.stored) {
      set_meta(db, "schema_version", c.stored);
    } else {
      db.exec("DELETE FROM app_meta WHERE key = 'schema_version'");
    }
    auto e = migrate_error(db);
    EXPECT_EQ(e.kind, core::ErrorKind::Database);
    EXPECT_EQ(e.message, c.message);
    // The refusal came before step 2, since app_meta is still the only table.
    EXPECT_EQ(names(db, "table"), std::set<std::string>{"app_meta"});  // nothing touched
  }
}

// Leading zeros and one leading plus are accepted, as is the largest 32-bit value; a second sign
// or a decimal point yields no version.
TEST(Schema, VersionParsing) {
  EXPECT_EQ(parse_schema_version("007"), 7u);
  EXPECT_EQ(parse_schema_version("+11"), 11u);
  EXPECT_EQ(parse_schema_version("4294967295"), 4294967295u);
  EXPECT_EQ(parse_schema_version("++1"), std::nullopt);
  EXPECT_EQ(parse_schema_version("1.0"), std::nullopt);
}

// Steps 2 to 6 stay committed (version "6"), while step 7 is rolled back as a whole. The
// pre-existing table keeps its single column, step 7's index is absent, and autocommit is back on.
TEST(Schema, FailingStepRollsBackAndKeepsEarlierSteps) {
  Db db = fresh();
  // Step 7 creates "deadlines": a table of that name already there makes it fail.
  db.exec("CREATE TABLE deadlines (x INTEGER);");
  auto e = migrate_error(db);
  EXPECT_EQ(e.kind, core::ErrorKind::Database);
  // rfind at position 0 is a prefix test: the message must begin with "Database error: " and must
  // name the table that clashed.
  EXPECT_EQ(e.message.rfind("Database error: ", 0), 0u) << e.message;
  EXPECT_NE(e.message.find("deadlines"), std::string::npos) << e.message;
  EXPECT_EQ(get_meta(db, "schema_version"), "6");
  EXPECT_EQ(columns(db, "deadlines"), std::vector<std::string>{"x"});
  EXPECT_EQ(names(db, "index").count("idx_deadlines_due"), 0u);
  EXPECT_NE(sqlite3_get_autocommit(db.raw()), 0);  // no transaction left open

  // Once the obstacle is gone the next run continues from step 7.
  db.exec("DROP TABLE deadlines;");
  // The runner resumes from the stored version, so only steps 7 to 11 run here.
  migrate_schema(db);
  EXPECT_EQ(get_meta(db, "schema_version"), "11");
}

// Brings a database to version 3 by running the early MIGRATIONS' SQL directly, without the
// runner, and then records the version. migrate_schema then has to upgrade rows that already
// exist.
TEST(Schema, OlderVaultRowsAreUpgraded) {
  Db db = fresh();
  // Bring a database to version 3 by hand with the steps of that time.
  for (const auto& m : MIGRATIONS) {
    if (m.version > 3) break;
    db.exec(m.sql);
  }
  set_meta(db, "schema_version", "3");
  db.exec(
      "INSERT INTO conditions (id, name) VALUES (1, 'Tinnitus'), (2, 'Knee');"
      "INSERT INTO symptom_entries (entry_date, created_at, condition, description) VALUES"
      " ('2024-01-01', 't', 'Tinnitus', 'a'), ('2024-01-02', 't', 'Unknown', 'b'),"
      " ('2024-01-03', 't', NULL, 'c'), ('2024-01-04', 't', 'knee', 'd');"
      "INSERT INTO documents (title, category, added_at) VALUES ('DD214', 'service', 't');");
  migrate_schema(db);
  EXPECT_EQ(get_meta(db, "schema_version"), "11");

  auto st = db.prepare("SELECT related_condition_id FROM symptom_entries ORDER BY entry_date");
  std::vector<std::optional<std::int64_t>> linked;
  while (st.step()) linked.push_back(st.opt_i64(0));
  // Only 'Tinnitus', which matches a condition name exactly, gets linked to id 1. 'Unknown' and
  // NULL stay unlinked, and so does lower-case 'knee' against the condition 'Knee'.
  EXPECT_EQ(linked, (std::vector<std::optional<std::int64_t>>{1, std::nullopt, std::nullopt, std::nullopt}));

  // Existing rows of every synced table got a uid and a change time.
  for (const auto& t : sync::SYNC_TABLES) {
    // Every existing row of each synced table must have a 32-character uid and a change time after
    // the upgrade.
    auto q = db.prepare("SELECT count(*) FROM " + std::string(t.name) +
                        " WHERE sync_uid IS NULL OR length(sync_uid) != 32 OR updated_at IS NULL");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.i64(0), 0) << t.name;
  }
  auto uids = db.prepare("SELECT count(DISTINCT sync_uid) FROM symptom_entries");
  ASSERT_TRUE(uids.step());
  // Four distinct uids for four rows: each row got its own uid, not a shared one.
  EXPECT_EQ(uids.i64(0), 4);
}

// A deadline that existed at version 7 comes out of the later steps with kind 'filed'.
TEST(Schema, DeadlinesGainKindFiled) {
  Db db = fresh();
  for (const auto& m : MIGRATIONS) {
    if (m.version > 7) break;
    db.exec(m.sql);
  }
  set_meta(db, "schema_version", "7");
  db.exec("INSERT INTO deadlines (title, due_date, created_at) VALUES ('NOD', '2025-01-01', 't');");
  migrate_schema(db);
  auto st = db.prepare("SELECT kind FROM deadlines");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "filed");
}

// Returns the first column of the first row as text. "<no row>" and "<null>" stand in for a
// missing row and SQL NULL, so the expectations can tell them apart from real text.
std::string one_text(Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st.step()) return "<no row>";
  return st.is_null(0) ? "<null>" : st.text(0);
}

TEST(Schema, SyncTriggersMaintainUidsTimesAndTombstones) {
  Db db = fresh();
  migrate_schema(db);
  db.exec("INSERT INTO documents (title, category, added_at) VALUES ('A', 'medical', 't');");
  std::string uid = one_text(db, "SELECT sync_uid FROM documents WHERE id = 1");
  // A uid the trigger generates is 32 lowercase hex characters, and updated_at is a 24-character
  // UTC timestamp with milliseconds.
  ASSERT_EQ(uid.size(), 32u);
  EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string updated = one_text(db, "SELECT updated_at FROM documents WHERE id = 1");
  EXPECT_EQ(updated.size(), 24u) << updated;  // 2024-01-02T03:04:05.678Z

  // A given uid is kept.
  db.exec("INSERT INTO documents (title, category, added_at, sync_uid) VALUES ('B', 'x', 't', 'phone-uid');");
  EXPECT_EQ(one_text(db, "SELECT sync_uid FROM documents WHERE id = 2"), "phone-uid");

  // Any update refreshes updated_at.
  db.exec("UPDATE documents SET updated_at = 'old' WHERE id = 1;");
  // updated_at was set to 'old' directly; an update to another column must replace it.
  db.exec("UPDATE documents SET notes = 'n' WHERE id = 1;");
  EXPECT_NE(one_text(db, "SELECT updated_at FROM documents WHERE id = 1"), "old");

  // Deleting leaves a tombstone; re-deleting the same uid replaces it.
  db.exec("DELETE FROM documents WHERE id = 2;");
  EXPECT_EQ(one_text(db, "SELECT entity_type || '/' || sync_uid FROM tombstones"), "document/phone-uid");
  // Ages the tombstone, then recreates and deletes the same uid. A count of 1 with a newer
  // deleted_at shows the tombstone was replaced, not duplicated.
  db.exec("UPDATE tombstones SET deleted_at = 'old';");
  db.exec("INSERT INTO documents (title, category, added_at, sync_uid) VALUES ('B', 'x', 't', 'phone-uid');");
  db.exec("DELETE FROM documents WHERE sync_uid = 'phone-uid';");
  EXPECT_EQ(one_text(db, "SELECT count(*) || ' ' || (deleted_at != 'old') FROM tombstones"), "1 1");

  // Each synced table names its own entity type.
  db.exec(
      "INSERT INTO conditions (name) VALUES ('C');"
      "INSERT INTO symptom_entries (entry_date, created_at, description) VALUES ('2024-01-01', 't', 'd');"
      "INSERT INTO appointments (title, scheduled_at) VALUES ('A', '2024-01-01T10:00');"
      "INSERT INTO deadlines (title, due_date, created_at) VALUES ('D', '2024-01-01', 't');"
      "INSERT INTO record_requests (what, source, requested_on, created_at) VALUES ('w', 's', '2024-01-01', 't');"
      "DELETE FROM tombstones;"
      "DELETE FROM symptom_entries; DELETE FROM appointments; DELETE FROM deadlines;"
      "DELETE FROM record_requests; DELETE FROM documents; DELETE FROM conditions;");
  // Tombstones are cleared first, so only the six deletes below are listed, sorted, one per synced
  // table.
  EXPECT_EQ(one_text(db, "SELECT group_concat(entity_type, ',') FROM (SELECT entity_type FROM tombstones ORDER BY 1)"),
            "appointment,condition,deadline,document,record_request,symptom_entry");
  // They are the entity types phone sync's registry gives the tables.
  auto st = db.prepare("SELECT entity_type FROM tombstones");
  std::set<std::string> written;
  while (st.step()) written.insert(st.text(0));
  std::set<std::string> registered;
  for (const auto& t : sync::SYNC_TABLES) registered.emplace(t.entity_type);
  // The entity types the triggers write must be exactly the ones the registry names.
  EXPECT_EQ(written, registered);
}

// With foreign keys on, deleting a condition sets related_condition_id to NULL in each of the four
// tables and keeps the rows: "1/0" means one row and no non-null link. Deleting documents then
// removes their tag links and page text.
TEST(Schema, DeletingAConditionUnlinksButKeepsRows) {
  Db db = fresh();
  migrate_schema(db);
  db.exec(
      "INSERT INTO conditions (id, name) VALUES (1, 'Knee');"
      "INSERT INTO documents (title, category, added_at, related_condition_id) VALUES ('A', 'm', 't', 1);"
      "INSERT INTO symptom_entries (entry_date, created_at, description, related_condition_id)"
      " VALUES ('2024-01-01', 't', 'd', 1);"
      "INSERT INTO appointments (title, scheduled_at, related_condition_id) VALUES ('A', 's', 1);"
      "INSERT INTO deadlines (title, due_date, created_at, related_condition_id) VALUES ('D', 'd', 't', 1);"
      "INSERT INTO tags (id, name) VALUES (1, 'x');"
      "INSERT INTO document_tags VALUES (1, 1);"
      "INSERT INTO document_text VALUES (1, 1, 'page');"
      "DELETE FROM conditions WHERE id = 1;");
  for (const char* t : {"documents", "symptom_entries", "appointments", "deadlines"}) {
    EXPECT_EQ(one_text(db, std::string("SELECT count(*) || '/' || count(related_condition_id) FROM ") + t), "1/0")
        << t;
  }
  db.exec("DELETE FROM documents;");
  EXPECT_EQ(one_text(db, "SELECT (SELECT count(*) FROM document_tags) + (SELECT count(*) FROM document_text)"), "0");
}

// CHECK constraints refuse these rows at the engine level, and db.exec turns each refusal into an
// AppError. va_rating 0 is accepted, so the range includes zero.
TEST(Schema, EngineRefusesOutOfRangeValues) {
  Db db = fresh();
  migrate_schema(db);
  const char* refused[] = {
      "INSERT INTO symptom_entries (entry_date, created_at, description, severity) VALUES ('d', 't', 'x', 0)",
      "INSERT INTO symptom_entries (entry_date, created_at, description, severity) VALUES ('d', 't', 'x', 11)",
      "INSERT INTO conditions (name, va_rating) VALUES ('a', 15)",
      "INSERT INTO conditions (name, va_rating) VALUES ('b', 110)",
      "INSERT INTO conditions (name, bilateral_limb) VALUES ('c', 'left-foot')",
      "INSERT INTO deadlines (title, due_date, created_at, kind) VALUES ('t', 'd', 'c', 'later')",
      "INSERT INTO record_requests (what, source, requested_on, created_at, status) VALUES ('w','s','r','c','lost')",
  };
  for (const char* sql : refused) {
    EXPECT_THROW(db.exec(sql), core::AppError) << sql;
  }
  EXPECT_NO_THROW(db.exec("INSERT INTO conditions (name, va_rating) VALUES ('ok', 0)"));
}

}  // namespace
}  // namespace lark::vault
