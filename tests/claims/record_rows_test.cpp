// Trimming input text by the Unicode White_Space set, malformed UTF-8 included.
#include <gtest/gtest.h>

#include "claims/record_rows.h"

namespace lark::claims {
namespace {

TEST(TrimWhiteSpace, UnicodeSetBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},                    // no-break space, next line
      {"\xE3\x80\x80x\xE2\x80\xAF\xE2\x80\xA8", "x"},  // ideographic, narrow no-break, line separator
      {"\xE1\x9A\x80" "x" "\xE2\x80\x8A", "x"},        // ogham space mark, hair space
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xC3\xA9 ", "\xC3\xA9"},
      {" a\xC3", "a\xC3"},        // a truncated sequence at the end is kept
      {"\xA0 x", "\xA0 x"},       // a stray continuation byte is not a no-break space
      {" \xC2", "\xC2"},
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(rec::trim_white_space(in), want) << in;
}

}  // namespace
}  // namespace lark::claims
