// The synced tables and the checks on phone input: see tables.h.
#include "sync_rows/tables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <openssl/evp.h>

#include "core/hex.h"
#include "core/time.h"
#include "mobile/error.h"
#include "encrypted_files/blob.h"
#include "vault/unfinished_change.h"

namespace lark::sync {

namespace {
// Short names for the column kinds, used only in the registry below.
constexpr ColumnKind I = ColumnKind::Integer;
constexpr ColumnKind R = ColumnKind::Real;
constexpr ColumnKind T = ColumnKind::Text;

// Reads n decimal characters starting at pos and checks their value lies in [lo, hi]. For example,
// "12" with 1..12 passes, "13" fails, and any non-digit fails. The caller has already checked the
// string is long enough.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int lo, int hi) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return v >= lo && v <= hi;
}

[[noreturn]] void fail(const std::string& text) { throw mobile::SyncError(text); }

std::string shorten(std::string_view s) {
  // Failure texts never carry a phone's long input whole.
  constexpr std::size_t kMax = 40;
  std::string out;
  // Keeps at most 40 bytes and replaces control characters with '?', so a failure text stays one
  // short line.
  for (char c : s.substr(0, kMax)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  if (s.size() > kMax) out += "…";
  return out;
}
}  // namespace

// Column order here is the order column_list writes, and read_synced_row relies on it to map
// result positions to names. A foreign key's column must also appear among its table's columns.
const std::array<SyncTable, 6> SYNC_TABLES = {{
    {"conditions",
     "condition",
     {{"name", T}, {"is_service_connected", I}, {"va_rating", I}, {"bilateral_limb", T}},
     {},
     ""},
    {"documents",
     "document",
     {{"title", T},
      {"category", T},
      {"file_blob_path", T},
      {"original_filename", T},
      {"mime_type", T},
      {"file_size", I},
      {"doc_date", T},
      {"added_at", T},
      {"notes", T},
      {"is_favorite", I},
      {"related_condition_id", I},
      {"extra_categories", T}},
     {{"related_condition_id", "conditions"}},
     "file_blob_path"},
    {"symptom_entries",
     "symptom_entry",
     {{"entry_date", T},
      {"created_at", T},
      {"edited_at", T},
      {"condition", T},
      {"severity", I},
      {"description", T},
      {"impact", T},
      {"duration_hours", R},
      {"related_condition_id", I}},
     {{"related_condition_id", "conditions"}},
     ""},
    {"appointments",
     "appointment",
     {{"title", T},
      {"appt_type", T},
      {"location", T},
      {"scheduled_at", T},
      {"notes_before", T},
      {"notes_after", T},
      {"related_condition_id", I}},
     {{"related_condition_id", "conditions"}},
     ""},
    {"deadlines",
     "deadline",
     {{"title", T},
      {"due_date", T},
      {"source", T},
      {"related_condition_id", I},
      {"done", I},
      {"created_at", T},
      {"kind", T}},
     {{"related_condition_id", "conditions"}},
     ""},
    {"record_requests",
     "record_request",
     {{"what", T},
      {"source", T},
      {"requested_on", T},
      {"reference", T},
      {"status", T},
      {"received_on", T},
      {"notes", T},
      {"created_at", T}},
     {},
     ""},
}};

// A linear scan over six entries. An unknown name gives nullptr, which callers treat as "not
// synced".
const SyncTable* find_sync_table(std::string_view name) {
  for (const auto& t : SYNC_TABLES) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// The same lookup as find_sync_table, keyed by entity type (for example "symptom_entry").
const SyncTable* find_sync_entity(std::string_view entity_type) {
  for (const auto& t : SYNC_TABLES) {
    if (t.entity_type == entity_type) return &t;
  }
  return nullptr;
}

bool is_sync_uid(std::string_view text) {
  if (text.size() != SYNC_UID_LEN) return false;
  for (char c : text) {
    // Upper-case hex digits are refused, so each uid has exactly one spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_sync_time(std::string_view s) {
  // 2026-12-14T19:55:27.123Z
  if (s.size() != 24) return false;
  // The separators are checked at their fixed positions before any digits are read, so digits()
  // never runs past the end.
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.' || s[23] != 'Z') {
    return false;
  }
  // Each field must hold digits in range: year 0..9999, month 1..12, day 1..31, hour 0..23, minute
  // and second 0..59, millisecond 0..999.
  if (!digits(s, 0, 4, 0, 9999) || !digits(s, 5, 2, 1, 12) || !digits(s, 8, 2, 1, 31) || !digits(s, 11, 2, 0, 23) ||
      !digits(s, 14, 2, 0, 59) || !digits(s, 17, 2, 0, 59) || !digits(s, 20, 3, 0, 999)) {
    return false;
  }
  return true;
}

std::string latest_accepted_time() {
  // Now plus one day: 86,400 seconds.
  const std::time_t t = static_cast<std::time_t>(core::unix_seconds_now() + MAX_CLOCK_AHEAD_SECS);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // The milliseconds are written as .999, so every time within the bound's last second still
  // compares as not later than it.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.999Z", &tm);
  return buf;
}

// The time is turned into milliseconds since the epoch, shifted, clamped, and written back in the
// same form. For example, "2026-12-31T23:59:59.999Z" shifted by 1 gives
// "2027-01-01T00:00:00.000Z". The input is expected to pass is_sync_time.
std::string shift_time(std::string_view time, long long ms) {
  using namespace std::chrono;
  auto num = [&](std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n && i < time.size(); ++i) v = v * 10 + (time[i] - '0');
    return v;
  };
  const year_month_day ymd{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))}, day{static_cast<unsigned>(num(8, 2))}};
  const sys_time<milliseconds> at = sys_days{ymd} + hours{num(11, 2)} + minutes{num(14, 2)} + seconds{num(17, 2)} +
                                    milliseconds{num(20, 3)} + milliseconds{ms};
  const auto lowest = sys_time<milliseconds>{sys_days{year{0} / January / 1}};
  // The highest bound is the last millisecond of 9999-12-31, so a clamped result still prints with
  // a four-digit year.
  const auto highest = sys_time<milliseconds>{sys_days{year{9999} / December / 31}} + hours{24} - milliseconds{1};
  const auto t = std::clamp(at, lowest, highest);
  // Flooring to days and taking the remainder splits the instant into a date and a time of day.
  const auto days = floor<std::chrono::days>(t);
  const year_month_day d{days};
  const hh_mm_ss<milliseconds> hms{t - days};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

void check_uid(std::string_view uid, std::string_view context) {
  if (!is_sync_uid(uid)) fail("bad sync uid in " + std::string(context) + ": " + shorten(uid));
}

void check_time(std::string_view time, const std::string& latest, std::string_view context) {
  if (!is_sync_time(time)) fail("bad time in " + std::string(context) + ": " + shorten(time));
  // A plain string comparison orders times correctly because both strings share the fixed-width
  // form with four-digit years.
  if (time > latest) fail("time too far in the future in " + std::string(context) + ": " + std::string(time));
}

void check_manifest(const mobile::Manifest& m, const std::string& latest) {
  std::size_t rows = 0;
  // Entries of unknown tables are skipped without being checked or counted. Known tables share one
  // running count, checked after each table is added.
  for (const auto& [name, list] : m.tables) {
    if (!find_sync_table(name)) continue;  // ignored, never used
    rows += list.size();
    // For example, two known tables of 150,000 entries each pass the first addition (150,000) and
    // fail on the second (300,000 > 200,000).
    if (rows > MAX_SYNC_ROWS) fail("manifest too large");
    for (const auto& e : list) {
      check_uid(e.sync_uid, "manifest");
      check_time(e.updated_at, latest, "manifest");
    }
  }
  // Tombstones have their own bound of MAX_SYNC_ROWS, apart from the rows.
  if (m.tombstones.size() > MAX_SYNC_ROWS) fail("manifest too large");
  for (const auto& t : m.tombstones) {
    check_uid(t.sync_uid, "tombstone");
    check_time(t.deleted_at, latest, "tombstone");
  }
}

// If the suffix or the name limit changes so the sum is no longer 255, the build fails.
static_assert(MAX_BLOB_NAME_BYTES + vault::REENCRYPTED_SUFFIX.size() == 255);

namespace {

// The file name in a blob path: what follows "blobs/" or "aux/" (the two
// vault folders that hold files); nothing for a path in neither.
std::optional<std::string_view> blob_folder_name(std::string_view rel) {
  // The prefix includes its slash, so "blobsx/a" or a bare "blobs" matches neither folder.
  if (rel.starts_with("blobs/")) return rel.substr(6);
  if (rel.starts_with("aux/")) return rel.substr(4);
  return std::nullopt;
}

}  // namespace

bool is_rel_blob_path(std::string_view rel) {
  const auto in_folder = blob_folder_name(rel);
  if (!in_folder) return false;
  const std::string_view name = *in_folder;
  // Size is counted in bytes, so a multi-byte UTF-8 name reaches 251 in fewer characters.
  if (name.empty() || name.size() > MAX_BLOB_NAME_BYTES || name == "." || name == "..") return false;
  // Any ".." inside the name is refused, not only a whole "..": "a..b" fails too.
  if (name.find("..") != std::string_view::npos || name.ends_with(vault::REENCRYPTED_SUFFIX)) return false;
  // The name of a file still being written: backups and the password change
  // leave such a file out and the next unlock removes it, so a document must
  // never be stored under it.
  if (vault::is_temporary_blob_name(name)) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass, so UTF-8 names are admitted.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool is_protocol_blob_path(std::string_view rel) {
  const auto in_folder = blob_folder_name(rel);
  if (!in_folder) return false;
  const std::string_view name = *in_folder;
  // Unlike is_rel_blob_path, there is no length, control-character, ".new" or temporary-name
  // check.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::string phone_file_home(std::string_view rel, std::string_view uid) {
  // A path the desktop could store itself is kept unchanged.
  if (is_rel_blob_path(rel)) return std::string(rel);
  // A digest of the document and the phone's path: the same row sent again
  // finds its file where the first one put it.
  const std::string folder(rel.substr(0, rel.find('/') + 1));
  std::string input(uid);
  input += '\n';
  input += rel;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest returns 1 on success. Any failure, or fewer than 16 bytes, refuses the path.
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 16) {
    fail("bad blob path");
  }
  // The first 16 bytes of SHA-256(uid + "\n" + rel) become 32 hex characters plus ".trb". The same
  // document and path always give the same name.
  return folder + core::hex_encode(std::span<const std::uint8_t>(digest, 16)) + ".trb";
}

std::string passing_condition_name(std::string_view uid, const std::function<bool(const std::string&)>& taken) {
  const std::string base = "(sync " + std::string(uid);
  std::string name = base + ")";
  // With no taken function, the loop never runs and the plain "(sync <uid>)" is returned.
  // Otherwise the first free name wins: if "(sync <uid>)" is taken, "(sync <uid> 2)" is tried
  // next.
  for (std::uint64_t k = 2; taken && taken(name); ++k) name = base + " " + std::to_string(k) + ")";
  return name;
}

bool is_passing_name_of(std::string_view name, std::string_view uid) {
  const std::string base = "(sync " + std::string(uid);
  if (!name.starts_with(base) || !name.ends_with(")")) return false;
  // rest is what lies between the base and the closing parenthesis, for example " 3" in "(sync
  // <uid> 3)".
  std::string_view rest = name.substr(base.size(), name.size() - base.size() - 1);
  if (rest.empty()) return true;
  // " <k>" with k >= 2 written without leading zeros, as passing_condition_name writes it.
  if (rest.size() < 2 || rest[0] != ' ' || rest[1] == '0' || rest.size() > 21) return false;
  // " 1" is refused because passing_condition_name starts counting at 2.
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }) && rest != " 1";
}

std::optional<std::string> passing_name_uid(std::string_view name) {
  constexpr std::string_view kOpen = "(sync ";
  // Checked first, so the uid substring below is always 32 characters long.
  if (!name.starts_with(kOpen) || name.size() < kOpen.size() + SYNC_UID_LEN) return std::nullopt;
  const std::string uid(name.substr(kOpen.size(), SYNC_UID_LEN));
  // The whole name must be a passing name of that uid: "(sync <uid> 02)" and "(sync <uid>)x" give
  // none.
  if (!is_sync_uid(uid) || !is_passing_name_of(name, uid)) return std::nullopt;
  return uid;
}

std::size_t sync_text_limit(const SyncTable& t, const SyncColumn& c) { return vault::text_limit(t.name, c.name); }

// For conditions this gives "name, is_service_connected, va_rating, bilateral_limb".
std::string column_list(const SyncTable& t) {
  std::string out;
  for (const auto& c : t.columns) {
    if (!out.empty()) out += ", ";
    out += c.name;
  }
  return out;
}

}  // namespace lark::sync
