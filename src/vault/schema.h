// The vault database's data model: the ordered schema steps, the step runner
// and the key/value settings store `app_meta`.
//
// A database only moves forward, one committed step at a time: a failed step is
// rolled back and leaves the version of the last committed step. A database of
// a newer schema than this build knows is refused untouched. Every function
// runs on the caller's connection; the caller holds whatever lock protects it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vault/db.h"

namespace lark::vault {

// One schema step: the version it brings the database to and its SQL batch.
struct Migration {
  std::uint32_t version;
  std::string_view sql;
};

// The schema version this build creates and understands.
inline constexpr std::uint32_t CURRENT_SCHEMA_VERSION = 11;

// Steps 2..11 in ascending order (version 1 is the bare app_meta table).
// Which tables are synced, with their entity types and synced columns, is
// phone sync's registry (sync_rows/tables.h); the schema tests hold the two together.
extern const std::array<Migration, 10> MIGRATIONS;


// Creates app_meta if missing and seeds "schema_version" = "1" and
// "auto_lock_minutes" = "10" (existing values are kept).
void ensure_app_meta(Db& db);
// Inserts a setting unless the key already has a value.
void seed_meta(Db& db, std::string_view key, std::string_view value);
// The stored text of a setting, or none when there is no row.
std::optional<std::string> get_meta(Db& db, std::string_view key);
// Inserts or replaces a setting.
void set_meta(Db& db, std::string_view key, std::string_view value);

// Brings a bootstrapped database (app_meta present) to CURRENT_SCHEMA_VERSION.
// Throws AppError kind "database" on a missing/corrupt/newer version or a
// failed step. Works on any connection, keyed or not (also in memory).
void migrate_schema(Db& db);

// Parses a stored schema version: decimal digits with one optional leading
// "+", at most 4294967295. None for anything else.
std::optional<std::uint32_t> parse_schema_version(std::string_view text);

}  // namespace lark::vault
