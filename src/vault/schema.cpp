// The vault schema steps, their runner and the settings store.
#include "vault/schema.h"

#include <sqlite3.h>

#include "core/error.h"

namespace lark::vault {

namespace {

// The step from schema version 1, where the vault holds only app_meta, to version 2: it creates
// the base tables and their indexes. A symptom entry's severity is NULL or a whole number from 1
// to 10, and a condition's and a tag's name must each be unique.
constexpr std::string_view kV2 = R"sql(
CREATE TABLE conditions (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  is_service_connected INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE documents (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  category TEXT NOT NULL,
  file_blob_path TEXT NOT NULL DEFAULT '',
  original_filename TEXT,
  mime_type TEXT,
  file_size INTEGER,
  doc_date TEXT,
  added_at TEXT NOT NULL,
  notes TEXT,
  is_favorite INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE tags (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE document_tags (
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY (document_id, tag_id)
);
CREATE TABLE symptom_entries (
  id INTEGER PRIMARY KEY,
  entry_date TEXT NOT NULL,
  created_at TEXT NOT NULL,
  edited_at TEXT,
  condition TEXT,
  severity INTEGER CHECK (severity IS NULL OR severity BETWEEN 1 AND 10),
  description TEXT NOT NULL,
  impact TEXT,
  duration_hours REAL
);
CREATE TABLE appointments (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  appt_type TEXT,
  location TEXT,
  scheduled_at TEXT NOT NULL,
  notes_before TEXT,
  notes_after TEXT,
  related_condition_id INTEGER REFERENCES conditions(id) ON DELETE SET NULL
);
CREATE INDEX idx_documents_category ON documents(category);
CREATE INDEX idx_documents_added_at ON documents(added_at);
CREATE INDEX idx_symptom_entries_date ON symptom_entries(entry_date);
CREATE INDEX idx_symptom_entries_cond ON symptom_entries(condition);
CREATE INDEX idx_appointments_scheduled ON appointments(scheduled_at);
)sql";

// Existing documents get NULL in the new column, so the link to a condition starts empty for them.
constexpr std::string_view kV3 = R"sql(
ALTER TABLE documents ADD COLUMN related_condition_id INTEGER REFERENCES conditions(id) ON DELETE SET NULL;
CREATE INDEX idx_documents_condition ON documents(related_condition_id);
)sql";

// The back-fill links each entry whose free-text condition equals a condition's name exactly. For
// example, a condition named "Knee" with id 3 gives 3 to entries reading "Knee", while "knee"
// stays NULL under the default binary comparison. Entries naming no known condition also stay
// NULL.
constexpr std::string_view kV4 = R"sql(
ALTER TABLE symptom_entries ADD COLUMN related_condition_id INTEGER REFERENCES conditions(id) ON DELETE SET NULL;
CREATE INDEX idx_symptom_entries_cond_id ON symptom_entries(related_condition_id);
UPDATE symptom_entries
  SET related_condition_id = (SELECT c.id FROM conditions c WHERE c.name = symptom_entries.condition)
  WHERE condition IS NOT NULL;
)sql";

// va_rating is NULL or a multiple of ten from 0 to 100, so 40 passes while 45 and 110 fail.
// bilateral_limb is NULL or one of the four listed strings. Existing rows get NULL in both
// columns, which meets both checks.
constexpr std::string_view kV5 = R"sql(
ALTER TABLE conditions ADD COLUMN va_rating INTEGER CHECK (va_rating IS NULL OR (va_rating BETWEEN 0 AND 100 AND va_rating % 10 = 0));
ALTER TABLE conditions ADD COLUMN bilateral_limb TEXT CHECK (bilateral_limb IS NULL OR bilateral_limb IN ('left-arm','right-arm','left-leg','right-leg'));
)sql";

// Holds one text row per page of a document, keyed by (document_id, page), so a second row for the
// same page is refused. The cascade removes a document's pages with it.
constexpr std::string_view kV6 = R"sql(
CREATE TABLE document_text (
  document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (document_id, page)
);
)sql";

// A deadline starts with done set to 0 unless the insert sets it.
constexpr std::string_view kV7 = R"sql(
CREATE TABLE deadlines (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  due_date TEXT NOT NULL,
  source TEXT,
  related_condition_id INTEGER REFERENCES conditions(id) ON DELETE SET NULL,
  done INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_deadlines_due ON deadlines(due_date);
)sql";

// Existing deadlines, and later inserts that give no kind, read as 'filed'. Any kind other than
// 'filed' or 'due' is refused.
constexpr std::string_view kV8 = R"sql(
ALTER TABLE deadlines ADD COLUMN kind TEXT NOT NULL DEFAULT 'filed' CHECK (kind IN ('filed','due'));
)sql";

// Status defaults to 'waiting' and is limited to four values. The index leads with status, so
// lookups by status ordered by request date can use it.
constexpr std::string_view kV9 = R"sql(
CREATE TABLE record_requests (
  id INTEGER PRIMARY KEY,
  what TEXT NOT NULL,
  source TEXT NOT NULL,
  requested_on TEXT NOT NULL,
  reference TEXT,
  status TEXT NOT NULL DEFAULT 'waiting' CHECK (status IN ('waiting','received','partial','denied')),
  received_on TEXT,
  notes TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_record_requests_status ON record_requests(status, requested_on);
)sql";

// Sync identity: a tombstone table, then per synced table its uid and change
// time columns (back-filled), a unique uid index and three triggers.
constexpr std::string_view kV10 = R"sql(
CREATE TABLE tombstones (
  entity_type TEXT NOT NULL,
  sync_uid TEXT NOT NULL,
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (entity_type, sync_uid)
);
ALTER TABLE documents ADD COLUMN sync_uid TEXT;
ALTER TABLE documents ADD COLUMN updated_at TEXT;
UPDATE documents SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now');
CREATE UNIQUE INDEX idx_documents_sync_uid ON documents(sync_uid);
CREATE TRIGGER trg_documents_sync_insert AFTER INSERT ON documents WHEN NEW.sync_uid IS NULL
BEGIN
  UPDATE documents SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_documents_sync_update AFTER UPDATE ON documents
BEGIN
  UPDATE documents SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_documents_tombstone AFTER DELETE ON documents WHEN OLD.sync_uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO tombstones (entity_type, sync_uid, deleted_at) VALUES ('document', OLD.sync_uid, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
END;
ALTER TABLE symptom_entries ADD COLUMN sync_uid TEXT;
ALTER TABLE symptom_entries ADD COLUMN updated_at TEXT;
UPDATE symptom_entries SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now');
CREATE UNIQUE INDEX idx_symptom_entries_sync_uid ON symptom_entries(sync_uid);
CREATE TRIGGER trg_symptom_entries_sync_insert AFTER INSERT ON symptom_entries WHEN NEW.sync_uid IS NULL
BEGIN
  UPDATE symptom_entries SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_symptom_entries_sync_update AFTER UPDATE ON symptom_entries
BEGIN
  UPDATE symptom_entries SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_symptom_entries_tombstone AFTER DELETE ON symptom_entries WHEN OLD.sync_uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO tombstones (entity_type, sync_uid, deleted_at) VALUES ('symptom_entry', OLD.sync_uid, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
END;
ALTER TABLE appointments ADD COLUMN sync_uid TEXT;
ALTER TABLE appointments ADD COLUMN updated_at TEXT;
UPDATE appointments SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now');
CREATE UNIQUE INDEX idx_appointments_sync_uid ON appointments(sync_uid);
CREATE TRIGGER trg_appointments_sync_insert AFTER INSERT ON appointments WHEN NEW.sync_uid IS NULL
BEGIN
  UPDATE appointments SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_appointments_sync_update AFTER UPDATE ON appointments
BEGIN
  UPDATE appointments SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_appointments_tombstone AFTER DELETE ON appointments WHEN OLD.sync_uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO tombstones (entity_type, sync_uid, deleted_at) VALUES ('appointment', OLD.sync_uid, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
END;
ALTER TABLE conditions ADD COLUMN sync_uid TEXT;
ALTER TABLE conditions ADD COLUMN updated_at TEXT;
UPDATE conditions SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now');
CREATE UNIQUE INDEX idx_conditions_sync_uid ON conditions(sync_uid);
CREATE TRIGGER trg_conditions_sync_insert AFTER INSERT ON conditions WHEN NEW.sync_uid IS NULL
BEGIN
  UPDATE conditions SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_conditions_sync_update AFTER UPDATE ON conditions
BEGIN
  UPDATE conditions SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_conditions_tombstone AFTER DELETE ON conditions WHEN OLD.sync_uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO tombstones (entity_type, sync_uid, deleted_at) VALUES ('condition', OLD.sync_uid, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
END;
ALTER TABLE deadlines ADD COLUMN sync_uid TEXT;
ALTER TABLE deadlines ADD COLUMN updated_at TEXT;
UPDATE deadlines SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now');
CREATE UNIQUE INDEX idx_deadlines_sync_uid ON deadlines(sync_uid);
CREATE TRIGGER trg_deadlines_sync_insert AFTER INSERT ON deadlines WHEN NEW.sync_uid IS NULL
BEGIN
  UPDATE deadlines SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_deadlines_sync_update AFTER UPDATE ON deadlines
BEGIN
  UPDATE deadlines SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_deadlines_tombstone AFTER DELETE ON deadlines WHEN OLD.sync_uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO tombstones (entity_type, sync_uid, deleted_at) VALUES ('deadline', OLD.sync_uid, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
END;
ALTER TABLE record_requests ADD COLUMN sync_uid TEXT;
ALTER TABLE record_requests ADD COLUMN updated_at TEXT;
UPDATE record_requests SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now');
CREATE UNIQUE INDEX idx_record_requests_sync_uid ON record_requests(sync_uid);
CREATE TRIGGER trg_record_requests_sync_insert AFTER INSERT ON record_requests WHEN NEW.sync_uid IS NULL
BEGIN
  UPDATE record_requests SET sync_uid = lower(hex(randomblob(16))), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_record_requests_sync_update AFTER UPDATE ON record_requests
BEGIN
  UPDATE record_requests SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = NEW.id;
END;
CREATE TRIGGER trg_record_requests_tombstone AFTER DELETE ON record_requests WHEN OLD.sync_uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO tombstones (entity_type, sync_uid, deleted_at) VALUES ('record_request', OLD.sync_uid, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
END;
)sql";

// Adds a nullable text column; existing documents get NULL.
constexpr std::string_view kV11 = R"sql(
ALTER TABLE documents ADD COLUMN extra_categories TEXT;
)sql";

}  // namespace

// The steps must stay in ascending version order with no gaps, because migrate_schema walks them
// in order and runs every step above the stored version. A new step goes at the end with the next
// number, and the array size grows with it. A vault is brought up to the last step's number, 11
// here.
const std::array<Migration, 10> MIGRATIONS = {{
    {2, kV2},
    {3, kV3},
    {4, kV4},
    {5, kV5},
    {6, kV6},
    {7, kV7},
    {8, kV8},
    {9, kV9},
    {10, kV10},
    {11, kV11},
}};

// Creates app_meta when it is missing and seeds two defaults without overwriting anything. A fresh
// vault thus starts at schema version 1, and migrate_schema then runs every step from 2. On an
// existing vault the stored values stay as they are, so a second call changes nothing.
void ensure_app_meta(Db& db) {
  db.exec("CREATE TABLE IF NOT EXISTS app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
  // Version 1 means none of the tables of the first step exist yet.
  seed_meta(db, "schema_version", "1");
  seed_meta(db, "auto_lock_minutes", "10");
}

// INSERT OR IGNORE writes the pair only when the key is absent; an existing row keeps its value
// even when that value differs.
void seed_meta(Db& db, std::string_view key, std::string_view value) {
  auto st = db.cached("INSERT OR IGNORE INTO app_meta (key, value) VALUES (?1, ?2)");
  st->bind(1, key).bind(2, value).run();
}

// Returns none when the key has no row. The value column has text affinity, so numbers written
// into it are stored as text; a value stored any other way, such as a blob, throws instead of
// being converted.
std::optional<std::string> get_meta(Db& db, std::string_view key) {
  auto st = db.cached("SELECT value FROM app_meta WHERE key = ?1");
  st->bind(1, key);
  if (!st->step()) return std::nullopt;
  if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) {
    throw core::database_error("Invalid column type at index: 0, name: value");
  }
  return st->text(0);
}

// An upsert: it inserts a new key or replaces the value of an existing one in a single statement.
void set_meta(Db& db, std::string_view key, std::string_view value) {
  auto st = db.cached(
      "INSERT INTO app_meta (key, value) VALUES (?1, ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st->bind(1, key).bind(2, value).run();
}

// Accepts decimal digits with at most one leading '+' and nothing else. "+11" and "007" read as 11
// and 7, while "", "+", "-1" and " 3" read as none. The check after each digit keeps v at or below
// 0xFFFFFFFF before the next multiply, so v*10+9 cannot overflow 64 bits. "4294967295" is accepted
// and "4294967296" reads as none.
std::optional<std::uint32_t> parse_schema_version(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Checks the stored version, then runs each later step in its own transaction together with the
// update of schema_version. A failure therefore leaves the vault at the last committed step, and
// the next call resumes from there. For example, a stored "8" runs steps 9, 10 and 11, committing
// the versions 9, 10 and 11 in turn.
void migrate_schema(Db& db) {
  auto stored = get_meta(db, "schema_version");
  if (!stored) {
    throw core::app_error(core::ErrorKind::Database, "Missing schema version \u2014 vault not bootstrapped.");
  }
  auto version = parse_schema_version(*stored);
  if (!version) throw core::app_error(core::ErrorKind::Database, "Corrupt schema version.");
  // A vault from a newer schema is refused before any change, so an older build never alters
  // tables it does not know.
  if (*version > CURRENT_SCHEMA_VERSION) {
    throw core::app_error(core::ErrorKind::Database,
                          "This vault was created by a newer version of Larkspindle (schema v" +
                              std::to_string(*version) + ", this build supports v" +
                              std::to_string(CURRENT_SCHEMA_VERSION) + "). Please update the app.");
  }
  for (const auto& step : MIGRATIONS) {
    if (step.version <= *version) continue;
    try {
      // The step's statements and the new version number commit together or not at all.
      db.exec("BEGIN DEFERRED");
      db.exec(step.sql);
      {
        // An UPDATE and not an upsert: the row is known to exist, because get_meta found it above.
        auto st = db.cached("UPDATE app_meta SET value = ?1 WHERE key = 'schema_version'");
        st->bind(1, std::to_string(step.version)).run();
      }
      db.exec("COMMIT");
    } catch (...) {
      // sqlite3_get_autocommit returns 0 only while a transaction is open. When BEGIN itself
      // failed, or SQLite has already rolled back, no ROLLBACK is sent.
      if (db.raw() && sqlite3_get_autocommit(db.raw()) == 0) {
        try {
          db.exec("ROLLBACK");
        } catch (...) {
        }
      }
      // A failing ROLLBACK is swallowed above, so the caller sees the error of the step itself.
      throw;
    }
  }
}

}  // namespace lark::vault
