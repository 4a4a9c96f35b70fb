// Wall-clock and monotonic time, both replaceable in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace lark::core {

// Whole seconds since 1970-01-01T00:00:00Z (fractions truncated; before 1970 is 0).
std::int64_t unix_seconds_now();
// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string now_iso8601_utc();
// The same formatting for a given number of seconds since the epoch.
std::string iso8601_utc(std::int64_t unix_seconds);
// now_iso8601_utc with every ":" replaced by "-", for file names.
std::string now_stamp_for_file_name();
// Today's UTC calendar date "YYYY-MM-DD".
std::string today_utc();

// Replaces the wall clock (seconds since the epoch) until reset; nullptr resets.
void set_wall_clock_for_testing(std::function<std::int64_t()> clock);

// The monotonic clock used for lock-outs; replaceable in tests.
using MonoTime = std::chrono::steady_clock::time_point;
MonoTime mono_now();
void set_mono_clock_for_testing(std::function<MonoTime()> clock);

}  // namespace lark::core
