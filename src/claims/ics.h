// Calendar export: one appointment as an iCalendar (RFC 5545) file holding one
// one-hour VEVENT, every line ending in CR LF and folded so that no physical
// line exceeds 75 bytes and no UTF-8 character is split across lines.
//
// The text helpers are pure; write_ics_file does the single write. The command
// reads the appointment under the AppState lock and builds and writes the file
// after releasing it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "claims/appointments.h"

namespace lark::claims {

// The domain after the at-sign of every exported UID.
inline constexpr std::string_view ICS_UID_DOMAIN = "larkspindle.local";

// Appends "name:value" folded (first line at most 75 bytes, continuation lines
// a space and at most 73 more bytes), then CR LF.
void write_ics_line(std::string& buf, std::string_view name, std::string_view value);
// "2025-03-01T14:30:00.000Z" -> "20250301T143000Z": the first 8 date digits and
// 6 time digits, padded with zeros; no time-zone conversion.
std::string format_ics_utc(std::string_view text);
// Escapes a TEXT value: line feed -> "\n", carriage return dropped, and a
// backslash before each comma, semicolon and backslash.
std::string escape_ics_text(std::string_view text);

// The whole file for an appointment, stamped with `now` (an ISO 8601 UTC time).
std::string build_appointment_ics(const Appointment& a, std::string_view now);

// Creates or truncates `path` and writes `text` in one go; kind io
// "Couldn't write .ics file: <system message> (os error N)" on failure.
void write_ics_file(const std::filesystem::path& path, std::string_view text);

}  // namespace lark::claims
