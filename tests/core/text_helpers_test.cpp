// Hex codecs and UTC time stamps.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/hex.h"
#include "core/time.h"

using namespace lark::core;

TEST(Hex, RoundTripAndCase) {
  const std::vector<std::uint8_t> bytes{0x00, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00abff");
  EXPECT_EQ(hex_decode("00ABff"), bytes);
  // An empty input decodes to an empty vector rather than throwing.
  EXPECT_TRUE(hex_decode("").empty());
}

TEST(Hex, RejectsOddLengthAndNonDigits) {
  // Odd lengths, non-hex digits, a leading space and a "0x" prefix are all refused with the same
  // Internal error.
  for (const char* bad : {"0", "abc", "zz", "0g", " 0", "0x"}) {
    try {
      hex_decode(bad);
      FAIL() << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind, ErrorKind::Internal);
      EXPECT_EQ(e.message, "Corrupt hex value.");
    }
  }
}

TEST(Time, Iso8601Table) {
  struct Case {
    std::int64_t secs;
    const char* text;
  };
  // Negative seconds print as the epoch. 2000 is a leap year, so 951782400 falls on Feb 29. 2100
  // is not, so 4107542400 is already Mar 1.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {1798675200, "2026-12-31T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (auto c : cases) EXPECT_EQ(iso8601_utc(c.secs), c.text) << c.secs;
}

TEST(Time, InjectableWallClock) {
  set_wall_clock_for_testing([] { return std::int64_t{951868799}; });
  EXPECT_EQ(now_iso8601_utc(), "2000-02-29T23:59:59Z");
  EXPECT_EQ(today_utc(), "2000-02-29");
  set_wall_clock_for_testing(nullptr);
  EXPECT_NE(now_iso8601_utc(), "2000-02-29T23:59:59Z");
}
