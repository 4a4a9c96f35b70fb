// The strict argument reader: the exact rejection texts the page relies on.
#include <gtest/gtest.h>

#include <limits>

#include "core/args.h"

using namespace lark::core;

namespace {

// Runs `read` and returns the argument-error text ("" when it succeeded).
template <class F>
std::string rejection(F&& read) {
  // Only ArgError is caught, so a reader that throws anything else escapes and fails the test
  // instead of counting as a rejection; an empty string stands for success, which no expected text
  // below equals.
  try {
    read();
    return "";
  } catch (const ArgError& e) {
    return e.text;
  }
}

}  // namespace

// Each text is "invalid args `key` for command `cmd`: " plus a cause; "invalid type" marks a JSON
// value of the wrong kind and "invalid value" one of the right kind out of range.
TEST(Args, RejectionTexts) {
  struct Case {
    const char* body;
    // The reader takes the Args by const reference, so every reader used here must be callable on
    // a const Args.
    std::function<void(const Args&)> read;
    const char* text;
  };
  // The edges are one past the range: 9223372036854775808 is INT64_MAX + 1, 4294967296 is 2^32
  // (UINT32_MAX + 1), and 256 is one past a byte; 1.0 is refused as floating point even though it
  // is whole.
  const Case cases[] = {
      {R"({})", [](const Args& a) { a.i64("id"); },
       "invalid args `id` for command `cmd`: command cmd missing required key id"},
      {R"({"id":"7"})", [](const Args& a) { a.i64("id"); },
       "invalid args `id` for command `cmd`: invalid type: string \"7\", expected i64"},
      {R"({"id":7.5})", [](const Args& a) { a.i64("id"); },
       "invalid args `id` for command `cmd`: invalid type: floating point `7.5`, expected i64"},
      {R"({"id":9223372036854775808})", [](const Args& a) { a.i64("id"); },
       "invalid args `id` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":null})", [](const Args& a) { a.i64("id"); },
       "invalid args `id` for command `cmd`: invalid type: null, expected i64"},
      {R"({"minutes":-1})", [](const Args& a) { a.u32("minutes"); },
       "invalid args `minutes` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {R"({"minutes":4294967296})", [](const Args& a) { a.u32("minutes"); },
       "invalid args `minutes` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {R"({"minutes":1.0})", [](const Args& a) { a.u32("minutes"); },
       "invalid args `minutes` for command `cmd`: invalid type: floating point `1.0`, expected u32"},
      {R"({"path":5})", [](const Args& a) { a.text("path"); },
       "invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"on":"yes"})", [](const Args& a) { a.boolean("on"); },
       "invalid args `on` for command `cmd`: invalid type: string \"yes\", expected a boolean"},
      {R"({"ids":[1,"2"]})", [](const Args& a) { a.i64_list("ids"); },
       "invalid args `ids` for command `cmd`: invalid type: string \"2\", expected i64"},
      {R"({"ids":{}})", [](const Args& a) { a.i64_list("ids"); },
       "invalid args `ids` for command `cmd`: invalid type: map, expected a sequence"},
      {R"({"id":1,"id":2})", [](const Args& a) { a.i64("id"); },
       "invalid args `id` for command `cmd`: duplicate field `id`"},
      {R"({"new":{"title":"a","title":"b"}})", [](const Args& a) { a.record("new", "NewDocument", [](const Record& r) { return r.text("title"); }); },
       "invalid args `new` for command `cmd`: duplicate field `title`"},
      {R"({"new":{}})", [](const Args& a) { a.record("new", "NewDocument", [](const Record& r) { return r.text("title"); }); },
       "invalid args `new` for command `cmd`: missing field `title`"},
      {R"({"new":[]})", [](const Args& a) { a.record("new", "NewDocument", [](const Record& r) { return r.text("title"); }); },
       "invalid args `new` for command `cmd`: invalid type: sequence, expected struct NewDocument"},
      {R"({"image":[0,255,256]})", [](const Args& a) { a.bytes("image"); },
       "invalid args `image` for command `cmd`: invalid value: integer `256`, expected u8"},
      {R"({"image":[1,-1]})", [](const Args& a) { a.bytes("image"); },
       "invalid args `image` for command `cmd`: invalid value: integer `-1`, expected u8"},
  };
  // Each case gets a fresh Args named "cmd", so the prefix of every expected text names that
  // command.
  for (const auto& c : cases) {
    // Construction sits outside the rejection wrapper, so bodies with duplicate keys or
    // out-of-range values must still build an Args; the error appears only when the key is read.
    Args a = Args::from_json_text("cmd", c.body);
    EXPECT_EQ(rejection([&] { c.read(a); }), c.text) << c.body;
  }
}

// A call whose body is raw bytes has no keys, so keyed reads fail with a text that names the bytes
// payload.
TEST(Args, BytesPayloadFailsEveryRead) {
  Args a = Args::from_bytes_payload("ocr_page");
  EXPECT_EQ(rejection([&] { a.bytes("image"); }),
            "invalid args `image` for command `ocr_page`: command ocr_page expected a value for key image but the IPC "
            "call used a bytes payload");
  // Even an optional read is refused here, unlike a JSON body that merely lacks the key.
  EXPECT_NE(rejection([&] { a.opt_i64("count"); }), "");

  // Only a command that takes its one byte string as the body reads it.
  Args raw = Args::from_bytes_payload("ocr_page", {7, 0, 255});
  // bytes_or_body hands back the raw body of a bytes payload, while for a JSON body it reads the
  // named key, as the last line of this test shows.
  EXPECT_EQ(raw.bytes_or_body("image"), (Bytes{7, 0, 255}));
  // bytes reads only keys, so the same payload that bytes_or_body accepts is refused here.
  EXPECT_NE(rejection([&] { raw.bytes("image"); }), "");
  EXPECT_EQ(Args::from_json_text("ocr_page", R"({"image":[1,2]})").bytes_or_body("image"), (Bytes{1, 2}));
}

// Unknown keys are ignored, and an explicit null reads as absent for an optional text.
TEST(Args, OptionalKeysExtraKeysAndNonObjectBodies) {
  Args a = Args::from_json_text("update_condition", R"({"id":3,"extra":[1,2],"name":null})");
  EXPECT_EQ(a.i64("id"), 3);
  EXPECT_EQ(a.opt_text("name"), std::nullopt);
  EXPECT_EQ(a.opt_bool("isServiceConnected"), std::nullopt);

  // For a body that is not an object, optional reads give nothing and required reads fail.
  Args arr = Args::from_json_text("set_dock_badge", "[1,2]");
  EXPECT_EQ(arr.opt_i64("count"), std::nullopt);
  EXPECT_NE(rejection([&] { arr.i64("count"); }), "");
}

// An array whose every element fits in 0..255 reads both as bytes and as an i64 list; "mixed"
// holds 300, so it is only read as a list, and an empty array reads as empty either way.
TEST(Args, ByteArraysAreCollectedAndStillReadableAsLists) {
  Args a = Args::from_json_text("x", R"({"image":[0,1,2,255],"ids":[3,4],"mixed":[1,300,2],"empty":[]})");
  EXPECT_EQ(a.bytes("image"), (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(a.i64_list("ids"), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(a.i64_list("mixed"), (std::vector<std::int64_t>{1, 300, 2}));
  EXPECT_TRUE(a.bytes("empty").empty());
  EXPECT_TRUE(a.i64_list("empty").empty());
}

TEST(Args, LargeByteArrayParsesWithoutDom) {
  std::string body = R"({"image":[)";
  // n is 2^20 = 1048576 elements, each written as i % 256.
  const std::size_t n = 1 << 20;
  for (std::size_t i = 0; i < n; ++i) {
    body += std::to_string(i % 256);
    // No comma after the last element, so the array stays valid JSON.
    body += i + 1 < n ? "," : "";
  }
  body += "]}";
  Args a = Args::from_json_text("ocr_page", body);
  auto bytes = a.bytes("image");
  ASSERT_EQ(bytes.size(), n);
  // Index 257 holds 257 % 256 = 1, which checks that values wrap in order across the whole array.
  EXPECT_EQ(bytes[257], 1);
}

// A patch field has three states: set, explicit null and absent. given() yields nothing for null,
// so a caller must test is_null to tell "clear it" from "leave it".
TEST(Records, PatchStatesAndRanges) {
  Json j = Json::parse(R"({"title":"t","notes":null,"relatedConditionId":5,"flag":true})");
  Record r(j, "DocumentUpdate");
  EXPECT_TRUE(r.patch_text("title").is_set());
  EXPECT_TRUE(r.patch_text("notes").is_null());
  EXPECT_TRUE(r.patch_text("missing").absent());
  EXPECT_EQ(r.patch_i64("relatedConditionId").value, 5);
  EXPECT_EQ(r.patch_bool("flag").value, true);
  EXPECT_EQ(r.patch_text("notes").given(), std::nullopt);
}

// Duplicate keys are refused even inside an object nested in an array, and truncated text throws
// the same exception type.
TEST(ParseStrict, RefusesDuplicatesAtAnyDepth) {
  EXPECT_THROW(parse_strict(R"({"a":1,"a":2})"), std::runtime_error);
  EXPECT_THROW(parse_strict(R"({"x":[{"b":1,"b":1}]})"), std::runtime_error);
  EXPECT_THROW(parse_strict(R"({"x":)"), std::runtime_error);
  auto j = parse_strict(R"({"z":1,"a":{"b":[1,2]}})");
  // The round trip keeps keys in the order parsed ("z" before "a") rather than sorting them.
  EXPECT_EQ(dump_compact(j), R"({"z":1,"a":{"b":[1,2]}})");
}

// The invalid byte 0xFF becomes U+FFFD (EF BF BD) in the output, and '/' is written unescaped.
TEST(Json, DumpReplacesInvalidUtf8AndKeepsSlash) {
  Json j = Json::object();
  j["p"] = std::string("a/b\xff");
  EXPECT_EQ(dump_compact(j), "{\"p\":\"a/b\xEF\xBF\xBD\"}");
}
