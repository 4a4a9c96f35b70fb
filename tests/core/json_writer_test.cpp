// JsonWriter writes the same text as dump_compact of the same value built as
// a Json: every escape, text that is not ASCII or not UTF-8 at all, numbers at
// their edges, nesting and the commas between values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"

namespace lark::core {
namespace {

TEST(JsonWriter, WritesWhatTheLibraryWrites) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::vector<std::string> texts = {
      "",
      "plain words",
      every_ascii,
      "quote \" backslash \\ slash / tab\t line\n",
      "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",  // two, three and four bytes
      "cut short \xC3",                              // a sequence that ends early
      "stray \x80\xBF bytes and \xFF",               // bytes that start nothing
      "overlong \xC0\xAF and surrogate \xED\xA0\x80",
      "mixed \x01 control and \xC3\xA9",
  };
  const std::vector<double> numbers = {0.0, -0.0, 0.5, 1.0, -2.5, 3.0, 1e21, 1.5e-7, 0.1, 123456789.125,
                                       std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                       std::nan(""), std::numeric_limits<double>::infinity()};
  const std::vector<std::int64_t> integers = {0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max()};

  JsonWriter w;
  Json expected = Json::array();
  w.begin_array();
  for (const auto& t : texts) {
    w.string(t);
    expected.push_back(t);
  }
  for (double d : numbers) {
    w.number(d);
    expected.push_back(d);
  }
  for (auto i : integers) {
    w.integer(i);
    expected.push_back(i);
  }
  w.begin_object();
  w.key("none");
  w.optional(std::optional<std::string>());
  w.key("text");
  w.optional(std::optional<std::string>("x"));
  w.key("count");
  w.optional(std::optional<std::int64_t>(7));
  w.key("hours");
  w.optional(std::optional<double>(1.25));
  w.key("yes");
  w.boolean(true);
  w.key("no");
  w.boolean(false);
  w.key("empty");
  w.strings({});
  w.key("list");
  w.strings({"a", "b\n", "\xC3\xA9"});
  w.key("nested");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.null();
  w.end_array();
  w.end_object();
  w.end_array();
  expected.push_back(Json{{"none", nullptr},      {"text", "x"},
                          {"count", 7},           {"hours", 1.25},
                          {"yes", true},          {"no", false},
                          {"empty", Json::array()}, {"list", {"a", "b\n", "\xC3\xA9"}},
                          {"nested", Json{Json::object(), Json::array(), nullptr}}});

  EXPECT_EQ(w.take(), dump_compact(expected));
}

TEST(JsonWriter, AnEmptyListIsABracketPair) {
  JsonWriter w;
  w.begin_array();
  w.end_array();
  EXPECT_EQ(w.take(), "[]");
}

}  // namespace
}  // namespace lark::core
