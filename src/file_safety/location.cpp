// The application folder, "location.json" and the vault test.
#include "file_safety/location.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/args.h"
#include "core/durable_file.h"
#include "core/error.h"
#include "core/json.h"
#include "core/path_text.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of the maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // An ASCII byte is a whole sequence.
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are never valid and fall to the `else`.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // The narrowed range for the first continuation byte excludes overlong forms (0xE0, 0xF0),
    // surrogates (0xED) and values above U+10FFFF (0xF4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char cc = b(i + k);
    if (cc < lo || cc > hi) break;
    // Only the first continuation byte uses the narrowed range; the rest must be 0x80–0xBF.
    lo = 0x80;
    hi = 0xBF;
  }
  if (k == need + 1) return need + 1;
  // `k` counts the lead byte plus the continuation bytes that fit. For example, "\xE2\x82" at the
  // end of the text stops at k = 2, so both bytes become one bad part.
  bad = k;
  return 0;
}

std::string home_text() {
  // A non-empty HOME wins; otherwise the password entry's home is used. An entry too large for the
  // 16 KiB buffer makes getpwuid_r fail, giving empty.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out);
  if (rc == 0 && out && out->pw_dir && *out->pw_dir) return out->pw_dir;
  return {};
}

// Length of the Unicode white-space character encoded at the start (or, with
// `from_end`, the end) of `s`; 0 when there is none.
std::size_t white_len(std::string_view s, bool from_end) {
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  if (s.empty()) return 0;
  char c = from_end ? s.back() : s.front();
  // Space and the bytes from tab to carriage return (9 to 13).
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // The listed multi-byte sequences are compared as bytes at the chosen end.
  for (auto w : kWide) {
    if (from_end ? s.ends_with(w) : s.starts_with(w)) return w.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  while (std::size_t n = white_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = white_len(s, true)) s.remove_suffix(n);
  return s;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx): "é" is two bytes and counts as
  // one.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(bytes, i, bad);
    // Each maximal ill-formed part becomes one three-byte replacement sequence, so the output is
    // always valid UTF-8.
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::optional<fs::path> xdg_base_folder(const char* variable, const char* under_home) {
  const char* xdg = std::getenv(variable);
  // An empty or relative value of the variable is ignored in favour of the folder under the home.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  std::string home = home_text();
  if (home.empty()) return std::nullopt;
  return fs::path(home) / under_home;
}

fs::path home_folder() {
  std::string home = home_text();
  if (home.empty()) throw core::app_error(core::ErrorKind::Io, "No home dir: the home folder is unknown");
  return home;
}

fs::path get_app_folder() {
  // Falls back to ".local/share" under the home; throws only when no home is known either.
  auto data = xdg_base_folder("XDG_DATA_HOME", ".local/share");
  if (!data) throw core::app_error(core::ErrorKind::Io, "No config dir: the home folder is unknown");
  return *data / APP_ID;
}

fs::path web_view_data_folder() { return get_app_folder() / "webkit"; }

fs::path app_cache_folder() {
  auto cache = xdg_base_folder("XDG_CACHE_HOME", ".cache");
  if (!cache) throw core::app_error(core::ErrorKind::Io, "No cache dir: the home folder is unknown");
  return *cache / APP_ID;
}

fs::path web_view_cache_folder() { return app_cache_folder() / "webkit"; }

std::string read_utf8_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw core::file_error_errno(errno);
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried; any other error closes the descriptor before throwing.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw core::file_error_errno(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The whole file is read before the check, so a bad byte anywhere refuses it.
  if (!core::is_valid_utf8(text)) throw core::file_error("stream did not contain valid UTF-8");
  return text;
}

std::optional<fs::path> read_location_pointer(const fs::path& app_folder) {
  fs::path file = app_folder / "location.json";
  struct stat st {};
  // Any stat failure, not only a missing file, counts as no pointer; a file that exists but cannot
  // be read or parsed throws.
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  std::string text = read_utf8_file(file);
  core::Json j;
  try {
    j = core::parse_strict(text);
  } catch (const std::exception& e) {
    throw core::data_format_error(e.what());
  }
  if (!j.is_object()) throw core::data_format_error("invalid type: " + core::describe_unexpected(j) + ", expected struct LocationPointer");
  auto it = j.find("dataDir");
  if (it == j.end()) throw core::data_format_error("missing field `dataDir`");
  if (!it->is_string()) throw core::data_format_error("invalid type: " + core::describe_unexpected(*it) + ", expected a string");
  // The text is returned as stored: it is not checked to be absolute or to exist.
  return fs::path(it->get<std::string>());
}

std::string location_pointer_text(const fs::path& vault_dir) {
  core::Json j = core::Json::object();
  // A vault path that is not valid UTF-8 is stored with replacement sequences, so reading it back
  // can give a different path.
  j["dataDir"] = lossy_utf8(vault_dir.native());
  return core::dump_pretty(j);
}

void write_location_pointer(const fs::path& app_folder, const fs::path& vault_dir) {
  // The application folder is made first, so the write has a folder to land in.
  core::create_folders_durably(app_folder);
  core::write_file_durably(app_folder / "location.json", location_pointer_text(vault_dir));
}

bool vault_exists(const fs::path& vault_dir) {
  struct stat st {};
  // Both names must stat successfully (links followed); their file types are not checked.
  return ::stat((vault_dir / "vault.meta.json").c_str(), &st) == 0 && ::stat((vault_dir / "vault.db").c_str(), &st) == 0;
}

}  // namespace lark::vault
