// take_optional_i64_value: the optional-integer reader for input records.
#include <gtest/gtest.h>

#include "core/args.h"

using namespace lark::core;

namespace {

// The cause text of a refused value, or "" when it was taken.
std::string cause_of(const Json* v) {
  // Only ArgCause is caught; its cause is the bare reason, without the "invalid args" prefix that
  // Args adds.
  try {
    take_optional_i64_value(v);
    return "";
  } catch (const ArgCause& c) {
    return c.cause;
  }
}

}  // namespace

// JSON null gives an empty result, and both int64 extremes are accepted.
TEST(TakeOptionalI64Value, ValuesAndRefusals) {
  const Json null_value(nullptr);
  EXPECT_EQ(take_optional_i64_value(&null_value), std::nullopt);
  const Json min = Json::parse("-9223372036854775808");
  const Json max = Json::parse("9223372036854775807");
  EXPECT_EQ(take_optional_i64_value(&min), INT64_MIN);
  EXPECT_EQ(take_optional_i64_value(&max), INT64_MAX);

  // 9223372036854775808 is INT64_MAX + 1, so it is an invalid value; 4.0 is refused as floating
  // point although it is whole.
  const std::pair<const char*, const char*> refused[] = {
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"4.0", "invalid type: floating point `4.0`, expected i64"},
      {"\"4\"", "invalid type: string \"4\", expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"[4]", "invalid type: sequence, expected i64"},
  };
  for (const auto& [text, cause] : refused) {
    const Json v = Json::parse(text);
    EXPECT_EQ(cause_of(&v), cause) << text;
  }
  // A null pointer means the key is absent, and it is refused, unlike a JSON null, which reads as
  // nothing.
  EXPECT_EQ(cause_of(nullptr), "value is missing");
}
