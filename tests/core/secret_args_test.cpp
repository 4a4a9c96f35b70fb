// Taking passwords out of a request text in place, and reading them back.
#include <gtest/gtest.h>

#include "core/args.h"

namespace lark::core {
namespace {

// Both tests take out the values under these two keys only; any other key's value stays in the
// text as written.
constexpr std::string_view kKeys[] = {"password", "newPassword"};

TEST(SecretArgs, TakenOutInPlaceAndDecoded) {
  // Each case gives an input text, the secrets expected out of it (key to decoded value), and the
  // text expected once they are gone.
  struct Case {
    std::string text;
    std::map<std::string, std::string> taken;
    std::string left;  // the text afterwards
  } cases[] = {
      {R"({"password":"abc"})", {{"password", "abc"}}, R"({"password":"***"})"},
      {R"( { "a" : [1, {"password":"inner"}], "newPassword" : "p\"q\\r\u00e9\ud83d\ude00/" , "password":"x"} )",
       {{"newPassword", "p\"q\\r\xC3\xA9\xF0\x9F\x98\x80/"}, {"password", "x"}},
       R"( { "a" : [1, {"password":"inner"}], "newPassword" : "**************************" , "password":"*"} )"},
      {R"({"other":"abc","password":7})", {}, R"({"other":"abc","password":7})"},
      // Left to the ordinary reader, which refuses them.
      {R"({"password":"ab)", {}, R"({"password":"ab)"},
      {R"({"password":"a\x"})", {}, R"({"password":"a\x"})"},
      {R"({"password":"\ud800"})", {}, R"({"password":"\ud800"})"},
      {R"(["password","abc"])", {}, R"(["password","abc"])"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto taken = take_secret_strings(c.text, kKeys);
    std::map<std::string, std::string> got;
    for (auto& [k, v] : taken) got[k] = v.str();
    EXPECT_EQ(got, c.taken);
    EXPECT_EQ(c.text, c.left);
  }
}

TEST(SecretArgs, ReadThroughArgsWithTheUsualChecks) {
  auto read = [](std::string text) {
    // The secrets are taken out before Args parses the text, so Args sees only the stars.
    // secret_text reaches the real value through the attached SecretArgs.
    auto secrets = std::make_shared<SecretArgs>(take_secret_strings(text, kKeys));
    Args a = Args::from_json_text("setup", text);
    a.attach_secrets(secrets);
    return a.secret_text("password").str();
  };
  EXPECT_EQ(read(R"({"password":"correct horse"})"), "correct horse");
  // Returns the ArgError's text, or "no error" when read throws nothing.
  auto error_text = [&](std::string text) {
    try {
      read(std::move(text));
    } catch (const ArgError& e) {
      return e.text;
    }
    return std::string("no error");
  };
  // A non-string value is left in the text (see the third case above), so the ordinary reader
  // reports its type.
  EXPECT_EQ(error_text(R"({"password":5})"), "invalid args `password` for command `setup`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_text("{}"), "invalid args `password` for command `setup`: command setup missing required key password");
  // Only the phrase about the duplicate is checked, not the whole message.
  EXPECT_EQ(error_text(R"({"password":"a","password":"b"})").find("duplicate field `password`") != std::string::npos, true);
}

}  // namespace
}  // namespace lark::core
