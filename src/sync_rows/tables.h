// The synced tables and the checks every value from a phone passes before use.
//
// SYNC_TABLES is the one registry of the synced tables (names, entity types,
// columns, foreign keys) and the only source of names in sync SQL: a phone
// only ever chooses among its entries, and its values reach the database only as
// bound parameters. The checks below refuse, with a short failure text, what a
// hostile or broken phone could send: uids that are not 32 lower-case hex
// digits, times that are not the trigger's UTC form or lie more than a day
// ahead, blob paths outside the two vault folders, values of the wrong kind.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mobile/msg.h"
#include "vault/text_limits.h"

namespace lark::sync {

// The kind of value a synced column holds (NULL is allowed by every kind; the
// schema's NOT NULL constraints refuse it where it is not).
enum class ColumnKind { Integer, Real, Text };

struct SyncColumn {
  std::string_view name;
  ColumnKind kind;
};

struct SyncForeignKey {
  std::string_view column;
  std::string_view table;  // the referenced table
};

struct SyncTable {
  std::string_view name;
  std::string_view entity_type;
  std::vector<SyncColumn> columns;  // without id, sync_uid and updated_at
  std::vector<SyncForeignKey> foreign_keys;
  std::string_view blob_column;  // empty when none
};

// In sync order: parents (conditions) first.
extern const std::array<SyncTable, 6> SYNC_TABLES;

const SyncTable* find_sync_table(std::string_view name);
const SyncTable* find_sync_entity(std::string_view entity_type);

// Bounds on what one run accepts from a phone.
inline constexpr std::size_t MAX_SYNC_ROWS = 200000;        // rows and tombstones, each
// A received file's name leaves room for the ".new" the password change
// writes beside it, within the file system's 255-byte name limit.
inline constexpr std::size_t MAX_BLOB_NAME_BYTES = 251;
inline constexpr std::size_t SYNC_UID_LEN = 32;
// How far ahead of this machine's clock a phone's time may lie.
inline constexpr long long MAX_CLOCK_AHEAD_SECS = 24 * 60 * 60;

// 32 lower-case hexadecimal digits.
bool is_sync_uid(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS.mmmZ", the form the database triggers write, with a valid
// calendar date and time of day.
bool is_sync_time(std::string_view text);
// The latest time accepted from a phone: a day after now, in the same form.
std::string latest_accepted_time();
// `time` (a sync time) moved by `ms` thousandths of a second, in the same form;
// years outside 0000..9999 are held at their bound.
std::string shift_time(std::string_view time, long long ms);

// Throws mobile::SyncError "bad sync uid" / "bad time" / "time too far in the
// future" with the offending context.
void check_uid(std::string_view uid, std::string_view context);
void check_time(std::string_view time, const std::string& latest, std::string_view context);

// Checks a received manifest: known shapes, uids, times, bounded size.
void check_manifest(const mobile::Manifest& m, const std::string& latest);

// A blob path as a phone may name it: "blobs/" or "aux/" and one file name of
// 1..MAX_BLOB_NAME_BYTES bytes without "/", "\", NUL or other control
// characters, that is not "." or "..", holds no ".." and does not end in ".new"
// (the vault's name for a file re-encrypted beside its original, which the
// next unlock would move over that original), nor is the name of a file still
// being written (".import-…part", ".sync-…part", which the next unlock
// removes). Nothing on disk is looked at.
bool is_rel_blob_path(std::string_view rel);

// A blob path as the protocol admits it: "blobs/" or "aux/" and one name of
// at least one character without "/", "\" or "..". A phone row may name such
// a path even where is_rel_blob_path refuses it (a ".new" ending, a
// temporary's name, a control character, a long name); the desktop then keeps
// the file under a name of its own (phone_file_home).
bool is_protocol_blob_path(std::string_view rel);

// Where the desktop keeps the file a phone's document `uid` names by `rel`:
// `rel` itself when is_rel_blob_path admits it, else a name of the desktop's
// own in the same folder, the same for the same document and path.
std::string phone_file_home(std::string_view rel, std::string_view uid);

// The name a condition passes through on its way to a phone within one
// exchange (see exchange.h): "(sync <uid>)", made from its uid, or, when a
// condition on either side holds that as its name (`taken`), "(sync <uid> 2)",
// "(sync <uid> 3)" and on, the first that none holds. Never stored as a
// condition's name: a phone row that carries one of its own uid's passing
// names keeps the desktop's name (is_passing_name_of).
std::string passing_condition_name(std::string_view uid,
                                   const std::function<bool(const std::string&)>& taken = {});

// Whether `name` is one of the passing names of the condition `uid`.
bool is_passing_name_of(std::string_view name, std::string_view uid);

// The uid whose passing name `name` is, whatever condition holds it; none
// when `name` is not of that form.
std::optional<std::string> passing_name_uid(std::string_view name);

// The longest text a phone may send for a column: the same limit the
// commands keep (vault/text_limits.h).
std::size_t sync_text_limit(const SyncTable& t, const SyncColumn& c);

// Lists a table's column names joined by ", " (names come from the registry).
std::string column_list(const SyncTable& t);

}  // namespace lark::sync
