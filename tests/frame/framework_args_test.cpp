// Arguments of the framework calls the frame answers itself.
#include <gtest/gtest.h>

#include "frame/framework_args.h"

using namespace lark::frame;
using lark::core::ArgError;
using lark::core::Json;

namespace {

// Runs f and returns the text of the ArgError it throws. It returns "(no error)" when nothing is
// thrown, so a missing error is a visible mismatch. Any other exception escapes and fails the
// test.
std::string arg_error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArgError& e) {
    return e.text;
  }
  return "(no error)";
}

}  // namespace

// A missing, null or empty options object, and even a top-level array, give all defaults instead
// of an error.
TEST(DialogOptions, AllFieldsAreOptional) {
  for (const char* body : {"{}", R"({"options":null})", R"({"options":{}})", "[]"}) {
    const DialogOptions o = read_dialog_options("plugin:dialog|open", body);
    EXPECT_FALSE(o.title);
    EXPECT_FALSE(o.default_path);
    EXPECT_FALSE(o.multiple);
    EXPECT_FALSE(o.directory);
    EXPECT_TRUE(o.filters.empty());
  }
}

// Unknown keys such as "recursive" are ignored, and filters keep their order.
TEST(DialogOptions, ReadsEveryField) {
  const DialogOptions o = read_dialog_options(
      "plugin:dialog|open",
      R"({"options":{"title":"Import files","multiple":true,"directory":false,"defaultPath":"/home/vet",
          "filters":[{"name":"Documents","extensions":["pdf","png"]},{"name":"All","extensions":["*"]}],
          "recursive":true}})");
  EXPECT_EQ(o.title, "Import files");
  EXPECT_TRUE(o.multiple);
  EXPECT_EQ(o.default_path, "/home/vet");
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].name, "Documents");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"pdf", "png"}));
}

// Each message starts with "invalid args `options` for command `<name>`: ", using the name passed
// as the first argument, and then describes the type mismatch or missing field.
TEST(DialogOptions, WrongTypesAreArgumentErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"options":5})",
       "invalid args `options` for command `plugin:dialog|save`: invalid type: integer `5`, expected struct "
       "DialogOptions"},
      {R"({"options":{"multiple":"yes"}})",
       "invalid args `options` for command `plugin:dialog|save`: invalid type: string \"yes\", expected a boolean"},
      {R"({"options":{"filters":{}}})",
       "invalid args `options` for command `plugin:dialog|save`: invalid type: map, expected a sequence"},
      {R"({"options":{"filters":[{"name":"x"}]}})",
       "invalid args `options` for command `plugin:dialog|save`: missing field `extensions`"},
  };
  for (const auto& [body, text] : cases)
    EXPECT_EQ(arg_error_text([&] { read_dialog_options("plugin:dialog|save", body); }), text) << body;
}

// No choice gives null whatever the multiple flag is. A single choice gives a bare string when
// multiple is false. When multiple is true the answer is always a list, even with only one path.
TEST(DialogAnswer, NullPathOrList) {
  EXPECT_EQ(open_dialog_answer({}, false), Json(nullptr));
  EXPECT_EQ(open_dialog_answer({}, true), Json(nullptr));
  EXPECT_EQ(open_dialog_answer({"/a"}, false), Json("/a"));
  EXPECT_EQ(lark::core::dump_compact(open_dialog_answer({"/a", "/b"}, true)), R"(["/a","/b"])");
  EXPECT_EQ(lark::core::dump_compact(open_dialog_answer({"/a"}, true)), R"(["/a"])");
}

TEST(OtherFrameworkArgs, UrlZoomAndListen) {
  EXPECT_EQ(read_open_url("plugin:opener|open_url", R"({"url":"https://www.va.gov/"})"), "https://www.va.gov/");
  EXPECT_EQ(arg_error_text([] { read_open_url("plugin:opener|open_url", "{}"); }),
            "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing "
            "required key url");
  EXPECT_DOUBLE_EQ(read_zoom_value("z", R"({"value":1.25})"), 1.25);
  EXPECT_DOUBLE_EQ(read_zoom_value("z", R"({"value":2})"), 2.0);
  // The zoom value must be a number in range: 0, negatives and 10.5 are refused, as are a string
  // and a missing value. An integer such as 2 is read as 2.0.
  for (const char* body : {R"({"value":0})", R"({"value":-1})", R"({"value":10.5})", R"({"value":"1"})", "{}"})
    EXPECT_NE(arg_error_text([&] { read_zoom_value("z", body); }), "(no error)") << body;
  // Only the event name is read; the handler field is not checked.
  EXPECT_EQ(read_listen_event("plugin:event|listen", R"({"event":"menu://lock","handler":3})"), "menu://lock");
}
