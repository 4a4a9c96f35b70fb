// Conditions store: create, list, rename (with the journal cascade), rate and
// delete rows of `conditions`, and look a name up by id.
//
// Every whole-row read uses the one column list below and refuses a column of
// the wrong storage type as a database error, so a row that a peer wrote with
// odd types never reaches the page half-read.
#include "claims/conditions.h"

#include <sqlite3.h>

#include <vector>

#include "core/error.h"
#include "sync_rows/row_fit.h"
#include "sync_rows/tables.h"
#include "vault/text_limits.h"

namespace lark::claims {

namespace {

constexpr std::string_view COLUMNS = "id, name, is_service_connected, va_rating, bilateral_limb";

std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

[[noreturn]] void wrong_type(const vault::Stmt& st, int col) {
  const char* name = sqlite3_column_name(st.raw(), col);
  throw core::database_error("Invalid column type " + std::string(storage_type_name(sqlite3_column_type(st.raw(), col))) +
                             " at index: " + std::to_string(col) + ", name: " + (name ? name : ""));
}

std::int64_t column_i64(const vault::Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_INTEGER) wrong_type(st, col);
  return st.i64(col);
}

std::string column_text(const vault::Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT) wrong_type(st, col);
  return st.text(col);
}

std::optional<std::int64_t> column_opt_i64(const vault::Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return column_i64(st, col);
}

std::optional<std::string> column_opt_text(const vault::Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return column_text(st, col);
}

Condition read_condition(const vault::Stmt& st) {
  Condition c;
  c.id = column_i64(st, 0);
  c.name = column_text(st, 1);
  c.is_service_connected = column_i64(st, 2) != 0;
  c.va_rating = column_opt_i64(st, 3);
  c.bilateral_limb = column_opt_text(st, 4);
  return c;
}

// True when the UTF-8 sequence at the start of `s` is a White_Space character;
// sets `len` to its length.
bool white_space_at(std::string_view s, std::size_t& len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return false;
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return len = 1, true;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return len = 2, true;
  if (s.size() < 3) return false;
  unsigned c1 = b(1), c2 = b(2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return len = 3, true;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return len = 3, true;  // U+2000..200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return len = 3, true;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return len = 3, true;  // U+3000
  return false;
}

// Removes leading and trailing white space (Unicode White_Space, as the page
// and the other records trim).
std::string_view trim_text(std::string_view s) {
  std::size_t len = 0;
  while (white_space_at(s, len)) s.remove_prefix(len);
  // From the end: step back over whole UTF-8 sequences of white space.
  for (;;) {
    bool trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      std::string_view tail = s.substr(s.size() - n);
      if (white_space_at(tail, len) && len == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) return s;
  }
}

core::AppError name_required() { return core::app_error(core::ErrorKind::Validation, "Condition name is required."); }

// Phone sync moves a condition through a name of the form "(sync <uid>)"
// while it renames conditions on the phone; a name of that form is never one
// of the user's, so a name typed on this side may not take it either.
void refuse_passing_name(const std::string& name) {
  if (sync::passing_name_uid(name)) {
    throw core::app_error(core::ErrorKind::Validation,
                          "Names of the form \"(sync …)\" are kept for phone sync. Choose another name.");
  }
}

}  // namespace

std::optional<LimbTag> parse_limb_tag(std::string_view name) {
  for (std::size_t i = 0; i < LIMB_TAG_NAMES.size(); ++i) {
    if (LIMB_TAG_NAMES[i] == name) return static_cast<LimbTag>(i);
  }
  return std::nullopt;
}

std::string_view limb_tag_name(LimbTag tag) { return LIMB_TAG_NAMES[static_cast<std::size_t>(tag)]; }

core::Json condition_json(const Condition& c) {
  core::Json j = core::Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["isServiceConnected"] = c.is_service_connected;
  j["vaRating"] = c.va_rating ? core::Json(*c.va_rating) : core::Json(nullptr);
  j["bilateralLimb"] = c.bilateral_limb ? core::Json(*c.bilateral_limb) : core::Json(nullptr);
  return j;
}

std::optional<std::string> get_condition_name(vault::Db& db, std::int64_t id) {
  auto st = db.prepare("SELECT name FROM conditions WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) throw core::app_error(core::ErrorKind::Validation, "Condition not found.");
  return column_text(st, 0);
}

std::vector<Condition> list_conditions(vault::Db& db) {
  auto st = db.prepare("SELECT " + std::string(COLUMNS) + " FROM conditions ORDER BY name COLLATE NOCASE");
  std::vector<Condition> out;
  while (st.step()) out.push_back(read_condition(st));
  return out;
}

Condition create_condition(vault::Db& db, std::string_view name, bool is_service_connected) {
  std::string trimmed(trim_text(name));
  if (trimmed.empty()) throw name_required();
  vault::check_text_length("conditions", "name", trimmed);
  refuse_passing_name(trimmed);
  db.prepare(
        "INSERT INTO conditions (name, is_service_connected) VALUES (?1, ?2) "
        "ON CONFLICT(name) DO NOTHING")
      .bind(1, trimmed)
      .bind(2, static_cast<std::int64_t>(is_service_connected ? 1 : 0))
      .run();
  auto st = db.prepare("SELECT " + std::string(COLUMNS) + " FROM conditions WHERE name = ?1");
  st.bind(1, trimmed);
  if (!st.step()) throw core::database_error("Query returned no rows");
  return read_condition(st);
}

namespace {

// The journal entries that took a condition's new name must stay entries
// phone sync can carry (sync_rows/row_fit.h).
void check_renamed_entries_fit(vault::Db& db, const std::string& name) {
  std::vector<std::int64_t> ids;
  {
    auto st = db.prepare("SELECT id FROM symptom_entries WHERE condition = ?1");
    st.bind(1, name);
    while (st.step()) ids.push_back(st.i64(0));
  }
  for (const auto id : ids) {
    try {
      sync::check_row_fits(db, "symptom_entries", id);
    } catch (const core::AppError& e) {
      if (e.kind != core::ErrorKind::Validation) throw;
      throw core::app_error(core::ErrorKind::Validation,
                            "This name would make a journal entry that names the condition too large to sync with a "
                            "phone.");
    }
  }
}

}  // namespace

void update_condition(vault::Db& db, std::int64_t id, const std::optional<std::string>& name,
                      std::optional<bool> is_service_connected) {
  // Checked before the transaction opens: a refused name writes nothing.
  std::optional<std::string> trimmed;
  if (name) {
    trimmed = std::string(trim_text(*name));
    if (trimmed->empty()) throw name_required();
    vault::check_text_length("conditions", "name", trimmed);
  }
  vault::Transaction tx(db, /*immediate=*/false);
  if (trimmed) {
    std::optional<std::string> current;
    {
      auto st = db.prepare("SELECT name FROM conditions WHERE id = ?1");
      st.bind(1, id);
      if (st.step()) current = column_text(st, 0);
    }
    // A name stored by an earlier build may be kept as it is.
    if (current != trimmed) refuse_passing_name(*trimmed);
    db.prepare("UPDATE conditions SET name = ?1 WHERE id = ?2").bind(1, *trimmed).bind(2, id).run();
    if (current && *current != *trimmed) {
      db.prepare("UPDATE symptom_entries SET condition = ?1 WHERE condition = ?2")
          .bind(1, *trimmed)
          .bind(2, *current)
          .run();
      check_renamed_entries_fit(db, *trimmed);
    }
  }
  if (is_service_connected) {
    db.prepare("UPDATE conditions SET is_service_connected = ?1 WHERE id = ?2")
        .bind(1, static_cast<std::int64_t>(*is_service_connected ? 1 : 0))
        .bind(2, id)
        .run();
  }
  tx.commit();
}

void delete_condition(vault::Db& db, std::int64_t id) {
  db.prepare("DELETE FROM conditions WHERE id = ?1").bind(1, id).run();
}

void set_condition_rating(vault::Db& db, std::int64_t id, std::optional<std::int64_t> va_rating,
                          const std::optional<std::string>& bilateral_limb) {
  if (va_rating && (*va_rating < 0 || *va_rating > 100 || *va_rating % 10 != 0)) {
    throw core::app_error(core::ErrorKind::Validation, "Ratings are 0–100 in steps of 10, as the VA issues them.");
  }
  if (bilateral_limb && !parse_limb_tag(*bilateral_limb)) {
    throw core::app_error(core::ErrorKind::Validation, "Unknown limb tag.");
  }
  db.prepare("UPDATE conditions SET va_rating = ?1, bilateral_limb = ?2 WHERE id = ?3")
      .bind(1, va_rating)
      .bind(2, bilateral_limb)
      .bind(3, id)
      .run();
  if (db.changes() == 0) throw core::app_error(core::ErrorKind::Validation, "Condition not found.");
}

}  // namespace lark::claims
