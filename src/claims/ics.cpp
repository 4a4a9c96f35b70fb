// iCalendar text building and the calendar file write.
#include "claims/ics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <openssl/rand.h>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "file_safety/backup_temporaries.h"
#include "file_safety/destination.h"
#include "file_safety/location.h"

namespace lark::claims {

namespace {

constexpr std::size_t kFirstLineLimit = 75;
constexpr std::size_t kContinuationLimit = 74;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes of the UTF-8 character at `pos`; a malformed sequence counts byte by byte.
std::size_t char_len(std::string_view s, std::size_t pos) {
  unsigned char lead = static_cast<unsigned char>(s[pos]);
  std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (pos + n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if (!is_continuation(static_cast<unsigned char>(s[pos + i]))) return 1;
  }
  return n;
}

[[noreturn]] void write_failed(int err) {
  throw core::app_error(core::ErrorKind::Io, "Couldn't write .ics file: " +
                                                 std::error_code(err, std::generic_category()).message() +
                                                 " (os error " + std::to_string(err) + ")");
}

bool not_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

void write_ics_line(std::string& buf, std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append(":").append(value);
  if (line.size() <= kFirstLineLimit) {
    buf += line;
    buf += "\r\n";
    return;
  }
  std::size_t count = 0;
  std::size_t limit = kFirstLineLimit;
  for (std::size_t pos = 0; pos < line.size();) {
    std::size_t n = char_len(line, pos);
    if (pos > 0 && count + n > limit) {
      buf += "\r\n ";
      count = 1;
      limit = kContinuationLimit;
    }
    buf.append(line, pos, n);
    count += n;
    pos += n;
  }
  buf += "\r\n";
}

namespace {

// Reads exactly `n` ASCII digits at `pos` and moves past them.
std::optional<int> take_digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool take_char(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> format_ics_utc(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto y = take_digits(text, pos, 4);
  if (!y || !take_char(text, pos, '-')) return std::nullopt;
  const auto mo = take_digits(text, pos, 2);
  if (!mo || !take_char(text, pos, '-')) return std::nullopt;
  const auto d = take_digits(text, pos, 2);
  if (!d) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  int hour = 0, minute = 0, second = 0, offset_minutes = 0;
  if (pos < text.size()) {
    if (!take_char(text, pos, 'T') && !take_char(text, pos, 't')) return std::nullopt;
    const auto h = take_digits(text, pos, 2);
    if (!h || !take_char(text, pos, ':')) return std::nullopt;
    const auto mi = take_digits(text, pos, 2);
    if (!mi) return std::nullopt;
    hour = *h;
    minute = *mi;
    if (take_char(text, pos, ':')) {
      const auto sec = take_digits(text, pos, 2);
      if (!sec) return std::nullopt;
      second = *sec;
      if (take_char(text, pos, '.') || take_char(text, pos, ',')) {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (take_char(text, pos, 'Z') || take_char(text, pos, 'z')) {
      // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const int sign = text[pos] == '+' ? 1 : -1;
      ++pos;
      const auto oh = take_digits(text, pos, 2);
      if (!oh) return std::nullopt;
      int om = 0;
      if (pos < text.size()) {
        take_char(text, pos, ':');
        const auto m = take_digits(text, pos, 2);
        if (!m) return std::nullopt;
        om = *m;
      }
      if (*oh > 23 || om > 59) return std::nullopt;
      offset_minutes = sign * (*oh * 60 + om);
    }
    if (pos != text.size()) return std::nullopt;
  }
  // The local time minus its offset is the UTC time.
  const sys_seconds utc = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
  const auto day_start = floor<days>(utc);
  const year_month_day out{day_start};
  const hh_mm_ss<seconds> tod{utc - day_start};
  const int out_year = static_cast<int>(out.year());
  if (out_year < 0 || out_year > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", out_year, static_cast<unsigned>(out.month()),
                static_cast<unsigned>(out.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
  return std::string(buf);
}

std::string escape_ics_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += c; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) break;  // other control characters
        out += c;
    }
  }
  return out;
}

std::string appointment_ics_uid(std::int64_t id, std::string_view sync_uid) {
  // A sync uid arrives from a paired phone too: only its letters, digits and
  // dashes are used, so it can never add a line or a parameter to the file.
  std::string suffix;
  for (char c : sync_uid) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') suffix += c;
  }
  std::string uid = "tamrick-appt-" + std::to_string(id);
  if (!suffix.empty()) uid.append("-").append(suffix);
  return uid + "@" + std::string(ICS_UID_DOMAIN);
}

std::string appointment_sync_uid(vault::Db& db, std::int64_t id) {
  auto st = db.prepare("SELECT sync_uid FROM appointments WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return {};
  return st.opt_text(0).value_or("");
}

std::string build_appointment_ics(const Appointment& a, std::string_view uid, std::string_view now) {
  const auto start = format_ics_utc(a.scheduled_at);
  if (!start) {
    throw core::app_error(core::ErrorKind::Validation,
                          "The appointment's time isn't a valid date and time, so it can't be exported. "
                          "Set its time again and export it once more.");
  }
  std::string buf;
  buf += "BEGIN:VCALENDAR\r\n";
  write_ics_line(buf, "VERSION", "2.0");
  write_ics_line(buf, "PRODID", "-//Larkspindle//Appointments//EN");
  write_ics_line(buf, "CALSCALE", "GREGORIAN");
  buf += "BEGIN:VEVENT\r\n";
  write_ics_line(buf, "UID", uid);
  write_ics_line(buf, "DTSTAMP", format_ics_utc(now).value_or(""));
  write_ics_line(buf, "DTSTART", *start);
  write_ics_line(buf, "DURATION", "PT1H");
  write_ics_line(buf, "SUMMARY", escape_ics_text(a.title));
  if (not_empty(a.location)) write_ics_line(buf, "LOCATION", escape_ics_text(*a.location));
  if (not_empty(a.appt_type)) write_ics_line(buf, "CATEGORIES", escape_ics_text(*a.appt_type));
  if (not_empty(a.notes_before)) write_ics_line(buf, "DESCRIPTION", escape_ics_text(*a.notes_before));
  buf += "END:VEVENT\r\n";
  buf += "END:VCALENDAR\r\n";
  return buf;
}

void write_ics_file(const std::string& path, const std::optional<std::filesystem::path>& vault_dir,
                    std::string_view text) {
  // The system would stop at a NUL and write some other, shorter path.
  if (path.find('\0') != std::string::npos) {
    throw core::app_error(core::ErrorKind::Io, "Couldn't write .ics file: file name contained an unexpected NUL byte");
  }
  const vault::WriteDestination dest = vault::open_write_destination(
      path, vault_dir, vault::DestinationKind::File, false, [](int err) -> core::AppError { write_failed(err); });
  // A new file in the folder that was checked, renamed over the destination
  // once complete: the name the user chose is replaced, never written
  // through. Were it a second name (a hard link) of one of the vault's files,
  // that file stays as it is; and a failure leaves the old file whole.
  try {
    // Its temporary is recorded before it is made: a crash before the rename
    // leaves nothing after the next start.
    std::optional<vault::RecordedTemporary> recorded;
    core::DurableFile file(dest.folder.fd(), dest.name, 0666, [&](const std::filesystem::path& temp) {
      recorded.emplace(vault::get_app_folder(), dest.folder, std::filesystem::path(path).parent_path(), temp.string(),
                       vault::TemporaryKind::Calendar);
    });
    file.write(text);
    file.commit();
  } catch (const core::AppError& e) {
    // The durable write's "File error: <cause>" in this command's words.
    constexpr std::string_view prefix = "File error: ";
    std::string_view cause = e.message;
    if (cause.starts_with(prefix)) cause.remove_prefix(prefix.size());
    throw core::app_error(core::ErrorKind::Io, "Couldn't write .ics file: " + std::string(cause));
  }
}

}  // namespace lark::claims
