// iCalendar text building and the calendar file write.
#include "claims/ics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/error.h"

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

std::string format_ics_utc(std::string_view text) {
  std::size_t t = text.find('T');
  std::string_view date = text.substr(0, t);
  std::string_view time = t == std::string_view::npos ? std::string_view() : text.substr(t + 1);
  auto digits = [](std::string_view part, std::size_t max) {
    std::string out;
    for (char c : part) {
      if (out.size() == max) break;
      if (c >= '0' && c <= '9') out += c;
    }
    out.resize(max, '0');
    return out;
  };
  return digits(date, 8) + "T" + digits(time, 6) + "Z";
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
      default: out += c;
    }
  }
  return out;
}

std::string build_appointment_ics(const Appointment& a, std::string_view now) {
  std::string buf;
  buf += "BEGIN:VCALENDAR\r\n";
  write_ics_line(buf, "VERSION", "2.0");
  write_ics_line(buf, "PRODID", "-//Larkspindle//Appointments//EN");
  write_ics_line(buf, "CALSCALE", "GREGORIAN");
  buf += "BEGIN:VEVENT\r\n";
  write_ics_line(buf, "UID", "tamrick-appt-" + std::to_string(a.id) + "@" + std::string(ICS_UID_DOMAIN));
  write_ics_line(buf, "DTSTAMP", format_ics_utc(now));
  write_ics_line(buf, "DTSTART", format_ics_utc(a.scheduled_at));
  write_ics_line(buf, "DURATION", "PT1H");
  write_ics_line(buf, "SUMMARY", escape_ics_text(a.title));
  if (not_empty(a.location)) write_ics_line(buf, "LOCATION", escape_ics_text(*a.location));
  if (not_empty(a.appt_type)) write_ics_line(buf, "CATEGORIES", escape_ics_text(*a.appt_type));
  if (not_empty(a.notes_before)) write_ics_line(buf, "DESCRIPTION", escape_ics_text(*a.notes_before));
  buf += "END:VEVENT\r\n";
  buf += "END:VCALENDAR\r\n";
  return buf;
}

void write_ics_file(const std::filesystem::path& path, std::string_view text) {
  // The system would stop at a NUL and write some other, shorter path.
  if (path.native().find('\0') != std::string::npos) {
    throw core::app_error(core::ErrorKind::Io, "Couldn't write .ics file: file name contained an unexpected NUL byte");
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) write_failed(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      write_failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) write_failed(errno);
}

}  // namespace lark::claims
