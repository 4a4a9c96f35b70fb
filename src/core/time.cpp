/*
 * Each clock reads a test replacement when one is set, under one mutex, else the system clock; the
 * formatting functions all derive from iso8601_utc applied to the wall clock's seconds.
 */
#include "core/time.h"

#include <cstdio>
#include <mutex>

namespace lark::core {

namespace {
std::mutex g_clock_mu;
std::function<std::int64_t()> g_wall;
std::function<MonoTime()> g_mono;
}  // namespace

std::int64_t unix_seconds_now() {
  {
    std::lock_guard g(g_clock_mu);
    // The replacement is called while the mutex is held, so it must not set or read a clock
    // itself.
    if (g_wall) return g_wall();
  }
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

std::string iso8601_utc(std::int64_t secs) {
  // Negative seconds clamp to the epoch, so the day arithmetic below only sees non-negative
  // values.
  if (secs < 0) secs = 0;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Civil date from a day count (eras of 146097 days from 0000-03-01).
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // The shifted year starts in March, so January and February (mp 10 and 11) belong to the next
  // civil year: 0 seconds gives y=1969, mp=10, hence 1970-01-01.
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem % 3600 / 60), static_cast<long long>(rem % 60));
  return buf;
}

std::string now_iso8601_utc() { return iso8601_utc(unix_seconds_now()); }

std::string now_stamp_for_file_name() {
  std::string s = now_iso8601_utc();
  for (char& c : s) {
    if (c == ':') c = '-';
  }
  return s;
}

std::string today_utc() { return now_iso8601_utc().substr(0, 10); }

void set_wall_clock_for_testing(std::function<std::int64_t()> clock) {
  std::lock_guard g(g_clock_mu);
  g_wall = std::move(clock);
}

MonoTime mono_now() {
  {
    std::lock_guard g(g_clock_mu);
    if (g_mono) return g_mono();
  }
  return std::chrono::steady_clock::now();
}

void set_mono_clock_for_testing(std::function<MonoTime()> clock) {
  std::lock_guard g(g_clock_mu);
  g_mono = std::move(clock);
}

}  // namespace lark::core
