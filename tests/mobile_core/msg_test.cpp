// The message codec: the exact text written, and the strict reader's table of
// accepted and refused texts.
#include <gtest/gtest.h>

#include <string>

#include "mobile/msg.h"

namespace lark::mobile {
namespace {

// Returns the reader's error text, or "(decoded)" when the text is accepted.
std::string decode_failure(std::string_view text) {
  try {
    decode_msg(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(MsgEncode, GoldenTexts) {
  Manifest m;
  m.tables["conditions"] = {{"aa", "2024-01-01T00:00:00.000Z"}};
  m.tables["documents"] = {};
  m.tombstones = {{"document", "bb", "2024-02-02T00:00:00.000Z"}};
  // Tables are written in the order shown, with an empty list written as []. Each entry is an
  // array, and tombstones come after tables.
  EXPECT_EQ(encode_msg(m),
            R"({"Manifest":{"tables":{"conditions":[["aa","2024-01-01T00:00:00.000Z"]],"documents":[]},)"
            R"("tombstones":[["document","bb","2024-02-02T00:00:00.000Z"]]}})");

  EXPECT_EQ(encode_msg(Want{{{"deadlines", {"u1", "u2"}}}}), R"({"Want":{"tables":{"deadlines":["u1","u2"]}}})");
  // An empty Want still writes its tables field, as an empty object.
  EXPECT_EQ(encode_msg(Want{}), R"({"Want":{"tables":{}}})");

  Row r;
  r.table = "symptom_entries";
  r.cols["sync_uid"] = "cc";
  r.cols["severity"] = 7;
  r.cols["duration_hours"] = 1.5;
  r.cols["impact"] = nullptr;
  r.cols["done"] = true;
  r.cols["__tags__"] = Json::array({"x"});
  // Columns appear in the order they were set, not sorted by name.
  EXPECT_EQ(encode_msg(r),
            R"({"Row":{"table":"symptom_entries","cols":{"sync_uid":"cc","severity":7,"duration_hours":1.5,)"
            R"("impact":null,"done":true,"__tags__":["x"]}}})");

  EXPECT_EQ(encode_msg(BlobChunk{"blobs/ab.trb", "QUJD", true}),
            R"({"BlobChunk":{"rel":"blobs/ab.trb","data_b64":"QUJD","last":true}})");
  EXPECT_EQ(encode_msg(DoneSending{}), R"("DoneSending")");
}

TEST(MsgEncode, EscapesControlCharactersAndKeepsUtf8) {
  Row r;
  r.table = "t";
  r.cols["n"] = std::string("q\"b\\\b\f\n\r\t\x01\x1f/\x7f") + "\xc3\xa9\xe2\x9c\x93";
  EXPECT_EQ(encode_msg(r), std::string(R"({"Row":{"table":"t","cols":{"n":"q\"b\\\b\f\n\r\t\u0001\u001f/)") +
                               "\x7f\xc3\xa9\xe2\x9c\x93\"}}}");
  Row bad;
  bad.table = "t";
  // 0xFF and 0xFE never appear in UTF-8, so encoding them fails.
  bad.cols["n"] = "\xff\xfe";
  EXPECT_THROW(encode_msg(bad), std::runtime_error) << "text that is not UTF-8 is an encode failure";
}

TEST(MsgDecode, AcceptedForms) {
  EXPECT_EQ(decode_msg("\"DoneSending\""), Msg(DoneSending{}));
  // Whitespace around the message is accepted.
  EXPECT_EQ(decode_msg(" \n\t\"DoneSending\" \r\n"), Msg(DoneSending{}));

  // Fields in any order, unknown ones skipped.
  Msg row = decode_msg(R"({"Row":{"cols":{"a":1,"b":[1,{"c":null}]},"extra":{"x":[1,2]},"table":"deadlines"}})");
  ASSERT_TRUE(std::holds_alternative<Row>(row));
  EXPECT_EQ(std::get<Row>(row).table, "deadlines");
  EXPECT_EQ(std::get<Row>(row).cols.dump(), R"({"a":1,"b":[1,{"c":null}]})");

  Msg m = decode_msg(R"({"Manifest":{"tombstones":[["a","b","c"]],"tables":{"x":[["u","t"]],"y":[]}}})");
  ASSERT_TRUE(std::holds_alternative<Manifest>(m));
  EXPECT_EQ(std::get<Manifest>(m).tables.at("x"), (std::vector<UidTime>{{"u", "t"}}));
  EXPECT_TRUE(std::get<Manifest>(m).tables.at("y").empty());
  EXPECT_EQ(std::get<Manifest>(m).tombstones, (std::vector<TombstoneEntry>{{"a", "b", "c"}}));

  EXPECT_EQ(decode_msg(R"({"BlobChunk":{"last":false,"data_b64":"","rel":"aux/x"}})"),
            Msg(BlobChunk{"aux/x", "", false}));
  // The unknown field "v" is skipped.
  EXPECT_EQ(decode_msg(R"({"Want":{"tables":{"a":["1"]},"v":2}})"), Msg(Want{{{"a", {"1"}}}}));
}

TEST(MsgDecode, RefusedForms) {
  struct Case {
    const char* text;
    const char* failure;  // a part of the reader's text
  } cases[] = {
      {R"({"Row":{"table":"t"}})", "missing field `cols`"},
      {R"({"Row":{"cols":{}}})", "missing field `table`"},
      {R"({"Row":{"table":"t","cols":{},"table":"u"}})", "duplicate field `table`"},
      {R"({"Row":{"table":"t","cols":{"a":1,"a":2}}})", "duplicate field `a`"},
      {R"({"row":{"table":"t","cols":{}}})", "unknown variant `row`"},
      {R"("donesending")", "unknown variant `donesending`"},
      {R"("Want")", "unit variant"},
      {R"({"DoneSending":null})", "bare string"},
      {R"({"Want":{"tables":{}},"Row":{}})", "exactly one variant"},
      {R"({})", "exactly one variant"},
      {R"([1])", "invalid type"},
      {R"("DoneSending" x)", "expected end of input"},
      {R"("DoneSending""DoneSending")", "expected end of input"},
      {R"({"Want":{"tables":{}}} {})", "expected end of input"},
      {R"({"Want":{"tables":{"a":[1]}}})", "invalid type: number"},
      {R"({"Want":{"tables":[]}})", "invalid type: array"},
      {R"({"Manifest":{"tables":{"a":[["u"]]},"tombstones":[]}})", "invalid length 1"},
      {R"({"Manifest":{"tables":{"a":[["u","t","x"]]},"tombstones":[]}})", "invalid length 3"},
      {R"({"Manifest":{"tables":{},"tombstones":[["a","b"]]}})", "invalid length 2"},
      {R"({"Manifest":{"tables":{},"tombstones":[["a","b",3]]}})", "invalid type: number"},
      {R"({"BlobChunk":{"rel":"r","data_b64":"","last":1}})", "expected a boolean"},
      {R"({"BlobChunk":{"rel":"r","data_b64":"","last":"true"}})", "expected a boolean"},
      {R"({"Row":{"table":1,"cols":{}}})", "invalid type: number"},
      {R"({"Row":{"table":"t","cols":[]}})", "invalid type: array"},
      {R"({"Row":{"table":"t","cols":{}})", "parse error"},
      {"", "parse error"},
      {"\"DoneSending\xff\"", "parse error"},
  };
  // Each case passes if its expected fragment appears anywhere in the reader's text.
  for (const auto& c : cases) {
    const std::string failure = decode_failure(c.text);
    EXPECT_NE(failure.find(c.failure), std::string::npos) << c.text << " gave: " << failure;
  }
}

TEST(MsgDecode, NestingLimit) {
  auto nested = [](int depth) {
    // The message itself uses three levels: {"Row":{"cols":{"x": …}}}.
    std::string inner(depth - 3, '[');
    inner += std::string(depth - 3, ']');
    return R"({"Row":{"table":"t","cols":{"x":)" + inner + "}}}";
  };
  EXPECT_EQ(decode_failure(nested(128)), "(decoded)");
  EXPECT_EQ(decode_failure(nested(129)), "recursion limit exceeded");
  // One hundred thousand unclosed brackets give the recursion failure rather than a parse error,
  // because the depth limit is hit before the end of input.
  EXPECT_EQ(decode_failure(std::string(100000, '[')), "recursion limit exceeded");
}

TEST(MsgRoundTrip, EveryVariant) {
  Row r;
  r.table = "documents";
  r.cols["title"] = "Blood test — résumé";
  // The largest signed and unsigned 64-bit values and 0.1 must come back exactly.
  r.cols["file_size"] = 9223372036854775807LL;
  r.cols["big"] = 18446744073709551615ULL;
  r.cols["real"] = 0.1;
  Manifest m;
  m.tables["conditions"] = {{"a", "b"}, {"c", "d"}};
  const Msg msgs[] = {m, Want{{{"x", {"1", "2"}}}}, r, BlobChunk{"blobs/x", "QUI=", false}, DoneSending{}};
  for (const auto& msg : msgs) EXPECT_EQ(decode_msg(encode_msg(msg)), msg) << encode_msg(msg);
}

// File chunks are read without a document when written the way send_msg
// writes them; the quick reading must agree with the full reader on every
// text it takes, and leave every other text to it.
TEST(MsgDecode, ChunksReadInPlaceAgreeWithTheFullReader) {
  struct Case {
    std::string text;
    bool in_place;  // taken by peek_blob_chunk with base64 data
  };
  // Texts read in place are the compact form with fields in the order rel, data_b64, last, with no
  // escapes, extra fields, repeats or trailing text. Only whitespace may surround them.
  const std::vector<Case> cases = {
      {R"({"BlobChunk":{"rel":"blobs/x.trb","data_b64":"QUJD","last":true}})", true},
      {R"({"BlobChunk":{"rel":"aux/a b","data_b64":"","last":false}})", true},
      {" \n" R"({"BlobChunk":{"rel":"r","data_b64":"QQ==","last":false}})" "\r\t ", true},
      {R"({"BlobChunk":{"rel":"r","data_b64":"Q\/D","last":true}})", false},  // an escape: the full reader
      {R"({"BlobChunk":{"rel":"a\u0041","data_b64":"QUJD","last":true}})", false},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QUJD","last":true,"x":1}})", false},
      {R"({"BlobChunk":{"last":true,"rel":"r","data_b64":"QUJD"}})", false},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QUJD","last":true}} )" "x", false},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QUJD","last":true}}})", false},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QUJD","last":true}})", true},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QUJD","last":True}})", false},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QU)" "\x01" R"(JD","last":true}})", false},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QU)" "\xc3\xa9" R"(JD","last":true}})", false},
      {R"({"BlobChunk":{"rel":"r)" "\xff" R"(","data_b64":"QUJD","last":true}})", false},
      {R"({"BlobChunk":{"rel":"r","rel":"s","data_b64":"QUJD","last":true}})", false},
      {R"({"BlobChunk":{"rel":"r","data_b64":"QUJD","data_b64":"QUJD","last":true}})", false},
  };
  auto full = [](const std::string& text) -> std::string {
    try {
      return encode_msg(decode_msg(text));
    } catch (const std::runtime_error& e) {
      return std::string("refused: ") + e.what();
    }
  };
  for (const auto& c : cases) {
    const auto v = peek_blob_chunk(c.text);
    // peek_blob_chunk may return a value whose data is not base64, as with a control byte or é.
    // The test counts such a result as not read in place, so it is not compared.
    const bool base64 = v && v->data_b64.find_first_not_of(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string::npos;
    EXPECT_EQ(v && base64, c.in_place) << c.text;
    if (v && base64) {
      // Whenever the quick reading is taken, the full reader must accept the same text and give
      // the same chunk.
      EXPECT_EQ(full(c.text), encode_msg(BlobChunk{std::string(v->rel), std::string(v->data_b64), v->last})) << c.text;
    }
  }
  // Any other variant gives nothing.
  EXPECT_EQ(peek_blob_chunk(R"("DoneSending")"), std::nullopt);
  EXPECT_EQ(peek_blob_chunk(R"({"Row":{"table":"t","cols":{}}})"), std::nullopt);
}

TEST(MsgEncode, ChunksWithTextToEscapeAreWrittenByTheFullWriter) {
  // Quote and backslash force the full writer, which escapes them.
  EXPECT_EQ(encode_msg(BlobChunk{"aux/a\"b", "QU\\D", false}),
            R"({"BlobChunk":{"rel":"aux/a\"b","data_b64":"QU\\D","last":false}})");
  EXPECT_EQ(encode_msg(BlobChunk{"aux/\xc3\xa9", "\n", true}),
            "{\"BlobChunk\":{\"rel\":\"aux/\xc3\xa9\",\"data_b64\":\"\\n\",\"last\":true}}");
  // A rel that is not UTF-8 is an encode failure, as it is for rows.
  EXPECT_THROW(encode_msg(BlobChunk{"aux/\xff", "", true}), std::runtime_error);

  // Whatever the text and wherever a character to escape stands, the chunk's
  // text is the full writer's.
  auto written = [](const std::string& rel, const std::string& data) {
    // The expected text is built by having the JSON library write each string.
    return R"({"BlobChunk":{"rel":)" + Json(rel).dump() + R"(,"data_b64":)" + Json(data).dump() + R"(,"last":true}})";
  };
  const std::string base = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3";
  // Each odd character is inserted at every third position of the 40-character base, in both rel
  // and data. The empty string checks plain text at the same positions.
  for (const std::string odd : {"", "\"", "\\", "\n", "\x1f", "\x7f", "\xc3\xa9", " ", "~"}) {
    for (std::size_t at = 0; at <= base.size(); at += 3) {
      const std::string data = base.substr(0, at) + odd + base.substr(at);
      EXPECT_EQ(encode_msg(BlobChunk{"blobs/x", data, true}), written("blobs/x", data)) << data;
      EXPECT_EQ(encode_msg(BlobChunk{data, "QUJD", true}), written(data, "QUJD")) << data;
    }
  }
}

TEST(MsgRender, NameAndFields) {
  EXPECT_EQ(render_msg(DoneSending{}), "DoneSending");
  EXPECT_EQ(render_msg(Want{{{"a", {"1"}}}}), R"(Want { tables: {"a":["1"]} })");
  Manifest big;
  // A thousand uids would make a long rendering. The check below requires it to stay under 400
  // characters.
  big.tables["conditions"] = std::vector<UidTime>(1000, UidTime{"0123456789abcdef0123456789abcdef", "t"});
  const std::string text = render_msg(big);
  EXPECT_TRUE(text.starts_with("Manifest { tables: {")) << text;
  EXPECT_LT(text.size(), 400u) << "a long value is cut short";
}

}  // namespace
}  // namespace lark::mobile
