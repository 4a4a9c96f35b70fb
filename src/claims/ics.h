// Calendar export: one appointment as an iCalendar (RFC 5545) file holding one
// one-hour VEVENT, every line ending in CR LF and folded so that no physical
// line exceeds 75 bytes and no UTF-8 character is split across lines.
//
// The text helpers are pure; write_ics_file replaces the file. The command
// reads the appointment under the AppState lock and builds and writes the file
// after releasing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "claims/appointments.h"

namespace lark::claims {

// The domain after the at-sign of every exported UID.
inline constexpr std::string_view ICS_UID_DOMAIN = "larkspindle.local";

// Appends "name:value" folded (first line at most 75 bytes, continuation lines
// a space and at most 73 more bytes), then CR LF.
void write_ics_line(std::string& buf, std::string_view name, std::string_view value);
// An ISO 8601 date-time in the iCalendar UTC form:
// "2025-03-01T14:30:00.000Z" -> "20250301T143000Z". Accepted: "YYYY-MM-DD"
// (midnight), then optionally "T" and "hh:mm", ":ss" and a fraction (dropped),
// then "Z", an offset "+hh:mm" / "-hh:mm" / "+hhmm" / "+hh" (converted to UTC),
// or nothing (taken to be UTC). Nothing for any other text or an impossible
// date or time.
std::optional<std::string> format_ics_utc(std::string_view text);
// Escapes a TEXT value: line feed -> "\n", carriage return dropped, a backslash
// before each comma, semicolon and backslash, and the other control characters
// (all of U+0000-U+001F and U+007F but tab) dropped, since the format forbids them.
std::string escape_ics_text(std::string_view text);

// The event's UID: "tamrick-appt-<id>-<sync uid>@larkspindle.local". The sync
// uid is random and never reused, so a new appointment that gets an old id (or
// the same id in another vault) never replaces another event in a calendar; an
// appointment without one keeps the plain "tamrick-appt-<id>@..." form. Only
// letters, digits and dashes of the sync uid are kept.
std::string appointment_ics_uid(std::int64_t id, std::string_view sync_uid);

// The whole file for an appointment with this UID, stamped with `now` (an ISO
// 8601 UTC time). A `scheduled_at` that format_ics_utc cannot read is refused
// (kind validation) rather than exported as some other time.
std::string build_appointment_ics(const Appointment& a, std::string_view uid, std::string_view now);

// The appointment's sync uid, or empty when it has none.
std::string appointment_sync_uid(vault::Db& db, std::int64_t id);

// Replaces `path` with a file holding `text`: the destination is opened and
// checked (file_safety/destination.h: never inside the vault folder `vault_dir` or
// the application folder), then the file is written and synced under a
// temporary name in the folder held open, and renamed over the final name
// there (the old file, or a file that shares its inode, is never written to).
// Kind io "Couldn't write .ics file: <system message> (os error N)" on
// failure, with the old file as it was.
void write_ics_file(const std::string& path, const std::optional<std::filesystem::path>& vault_dir,
                    std::string_view text);

}  // namespace lark::claims
