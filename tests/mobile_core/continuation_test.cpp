// Manifests, want lists and rows larger than one message: the single form when
// it fits, parts that each fit, and the receiver's joins and bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "mobile/continuation.h"
#include "mobile/error.h"
#include "mobile_core/support.h"

namespace lark::mobile {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;

// The multiplier is odd, so multiplying by it gives a different result for each i, and each i gets
// its own uid. The %032zx format pads with zeros to 32 hex digits.
std::string uid(std::size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032zx", i * 2654435761u);
  return buf;
}

// big_manifest spreads its rows over these six tables in turn, using i % 6.
const char* kTables[] = {"conditions", "documents", "symptom_entries", "appointments", "deadlines", "record_requests"};

// A manifest of `rows` rows over the six tables and `tombs` tombstones.
Manifest big_manifest(std::size_t rows, std::size_t tombs) {
  Manifest m;
  // Using operator[] with no assignment creates an empty list for each table. All six tables are
  // therefore named even when there are no rows.
  for (const char* t : kTables) m.tables[t];
  for (std::size_t i = 0; i < rows; ++i) m.tables[kTables[i % 6]].push_back({uid(i), "2025-03-04T05:06:07.890Z"});
  // Tombstone uids start at index `rows`, so they never repeat a row's uid.
  for (std::size_t i = 0; i < tombs; ++i) m.tombstones.push_back({"document", uid(rows + i), "2025-03-04T05:06:07.890Z"});
  return m;
}

// Joins parts the way recv_manifest does, without a socket.
Manifest join(const std::vector<Msg>& msgs) {
  Manifest out;
  for (const auto& m : msgs) {
    // Each piece's lists are appended in the order they arrive. Using out.tables[name] means a
    // table sent with an empty list still appears in the joined result.
    auto add = [&](const auto& piece) {
      for (const auto& [name, list] : piece.tables) {
        auto& dst = out.tables[name];
        dst.insert(dst.end(), list.begin(), list.end());
      }
      out.tombstones.insert(out.tombstones.end(), piece.tombstones.begin(), piece.tombstones.end());
    };
    // Only ManifestPart and the final Manifest add anything here; any other message is skipped.
    if (auto* p = std::get_if<ManifestPart>(&m)) add(*p);
    if (auto* f = std::get_if<Manifest>(&m)) add(*f);
  }
  return out;
}

TEST(Continuation, SmallMessagesStaySingle) {
  const Manifest m = big_manifest(100, 10);
  // Below the limit, each split returns a one-element vector holding the message unchanged.
  EXPECT_EQ(split_manifest(m), std::vector<Msg>{m});
  const Want w{{{"documents", {uid(1), uid(2)}}}};
  EXPECT_EQ(split_want(w), std::vector<Msg>{w});
  Row r;
  r.table = "deadlines";
  r.cols["title"] = "File the claim";
  EXPECT_EQ(split_row(r), std::vector<Msg>{r});
}

TEST(Continuation, TenThousandRowManifestSplitsIntoPartsThatFit) {
  const Manifest m = big_manifest(10000, 500);
  const auto msgs = split_manifest(m);
  ASSERT_GT(msgs.size(), 10u);
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_LE(encode_msg(msgs[i]).size(), MAX_MSG_JSON_BYTES);
    // Every message except the last must be a ManifestPart, and only the last may be the full
    // Manifest.
    EXPECT_EQ(std::holds_alternative<Manifest>(msgs[i]), i + 1 == msgs.size()) << "parts, then the final manifest";
  }
  // The first part must be within 200 bytes of the limit. This checks that parts are packed full
  // rather than kept small.
  EXPECT_GT(encode_msg(msgs[0]).size(), MAX_MSG_JSON_BYTES - 200) << "parts are filled";
  const Manifest joined = join(msgs);
  EXPECT_EQ(joined, m);
  EXPECT_EQ(joined.tables.size(), 6u);
}

// Entries are measured without writing each one out, except text that JSON
// escapes: every part still fits, and is filled to within an entry or two.
TEST(Continuation, EntriesWithTextToEscapeAreMeasuredAsWritten) {
  Manifest m = big_manifest(0, 0);
  for (std::size_t i = 0; i < 400; ++i) {
    // Odd i add a quote, a backslash, a two-byte é and a newline to the uid. The times are "t\t"
    // unless i % 3 is 0. Each of these characters is written with an escape or as several bytes.
    m.tables["conditions"].push_back({uid(i) + (i % 2 ? "\"\\\xc3\xa9\n" : ""), i % 3 ? "t\t" : "t"});
    m.tombstones.push_back({"condition", uid(i) + (i % 5 ? "" : "\x01"), "2026-01-01T00:00:00.000Z"});
  }
  // A small limit of 5000 bytes forces many parts out of only 400 entries.
  constexpr std::size_t kLimit = 5000;
  const auto msgs = split_manifest(m, kLimit);
  ASSERT_GT(msgs.size(), 5u);
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const std::size_t size = encode_msg(msgs[i]).size();
    EXPECT_LE(size, kLimit);
    // Only the last part may be short; every earlier part must come within 200 bytes of the limit.
    if (i + 1 < msgs.size()) {
      EXPECT_GT(size, kLimit - 200) << "part " << i << " is filled";
    }
  }
  EXPECT_EQ(join(msgs), m);
}

TEST(Continuation, EmptyTablesStayNamedAcrossParts) {
  Manifest m = big_manifest(0, 0);
  // Only record_requests has entries, so the other five tables stay empty. The join must still
  // name all six, which means the split has to carry the empty tables in some part.
  for (std::size_t i = 0; i < 3000; ++i) m.tables["record_requests"].push_back({uid(i), "t"});
  EXPECT_EQ(join(split_manifest(m, 20000)), m);
}

TEST(Continuation, WantAndRowRoundTripOverAChannel) {
  // Generous per-frame wait: splitting and sealing ten thousand rows in a
  // sanitizer build on a busy machine can take seconds before the first frame.
  testing::ChannelPair pair(60s);
  Channel& phone = *pair.phone;
  Channel& desktop = *pair.desktop;

  const Manifest m = big_manifest(10000, 100);
  Want w;
  // The want list holds 5000 uids spread over the six tables.
  for (std::size_t i = 0; i < 5000; ++i) w.tables[kTables[i % 6]].push_back(uid(i));
  Row r;
  r.table = "symptom_entries";
  std::string note;
  // Twenty thousand lines of text to escape and multi-byte characters make the column far larger
  // than one message. The row must therefore arrive as many RowParts.
  for (int i = 0; i < 20000; ++i) note += "Pain \"sharp\" \\ é ✓\n";  // quotes, backslashes, non-ASCII, escapes
  r.cols["description"] = note;
  r.cols["severity"] = 8;

  std::string sender_failure;
  // The sender's order is manifest, want list, row, then DoneSending. The receiver below reads
  // them in that same order. Any failure text is saved for the check at the end.
  std::thread sender([&] {
    try {
      send_manifest(phone, m);
      send_want(phone, w);
      send_row(phone, r);
      send_msg(phone, DoneSending{});
    } catch (const std::exception& e) {
      sender_failure = e.what();
    }
  });
  // A failed assertion or a receive error below must not leave the thread
  // joinable: close the desktop's side so the sender stops, then join.
  struct JoinOnExit {
    std::thread& t;
    Channel& c;
    ~JoinOnExit() {
      if (t.joinable()) {
        c.abort();
        t.join();
      }
    }
  } join_on_exit{sender, desktop};
  EXPECT_EQ(recv_manifest(desktop), m);
  EXPECT_EQ(recv_want(desktop), w);
  RowAssembler rows;
  std::optional<Row> got;
  std::size_t parts = 0;
  // Pieces are fed to the assembler until it returns a row. It returns a row only for the piece
  // marked last.
  while (!got) {
    Msg msg = recv_msg(desktop);
    ASSERT_TRUE(std::holds_alternative<RowPart>(msg));
    ++parts;
    got = rows.add(std::get<RowPart>(std::move(msg)));
  }
  EXPECT_GT(parts, 5u);
  EXPECT_EQ(*got, r);
  // Once the row is complete, the assembler holds nothing more.
  EXPECT_FALSE(rows.in_progress());
  EXPECT_EQ(recv_msg(desktop), Msg(DoneSending{}));
  // On the normal path the thread is joined here, so JoinOnExit finds nothing to do.
  sender.join();
  EXPECT_EQ(sender_failure, "");
}

TEST(Continuation, RowPiecesCutAtCharacterBoundaries) {
  Row r;
  r.table = "t";
  // Three 3-byte ✓ characters sit between 60000 plain bytes and 60000 quotes. Each quote is
  // written as two bytes, so a cut can land inside a character or an escape.
  r.cols["x"] = std::string(60000, 'a') + "\xe2\x9c\x93\xe2\x9c\x93\xe2\x9c\x93" + std::string(60000, '"');
  // The three limits give different cut points, so the cuts land at different places in the text.
  for (std::size_t limit : {1000u, 4099u, 49000u}) {
    const auto msgs = split_row(r, limit);
    RowAssembler rows;
    std::optional<Row> out;
    for (const auto& m : msgs) {
      const std::string text = encode_msg(m);  // throws on a cut through a character
      EXPECT_LE(text.size(), limit);
      out = rows.add(std::get<RowPart>(m));
    }
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, r);
  }
}

TEST(Continuation, ReceiverRefusals) {
  struct Case {
    const char* name;
    std::function<void(RowAssembler&)> feed;
    const char* failure;
  } cases[] = {
      {"another table mid-row",
       [](RowAssembler& a) {
         a.add({"documents", "{\"a\":", false});
         a.add({"conditions", "1}", true});
       },
       "unexpected message mid-row: RowPart"},
      {"over the bound", [](RowAssembler& a) { a.add({"t", std::string(200, ' '), false}); }, "row too large"},
      {"not JSON", [](RowAssembler& a) { a.add({"t", "{\"a\":", true}); }, "decode: "},
      {"not an object", [](RowAssembler& a) { a.add({"t", "[1]", true}); }, "decode: invalid type"},
      {"repeated column", [](RowAssembler& a) { a.add({"t", R"({"a":1,"a":2})", true}); }, "decode: duplicate field `a`"},
  };
  for (const auto& c : cases) {
    // A bound of 100 bytes lets the 200-space case go over it.
    RowAssembler a(100);
    // If the check fails, the message runs the same feed on a fresh assembler. This shows the
    // actual failure text next to the case name.
    EXPECT_TRUE(failure_of([&] { c.feed(a); }).starts_with(c.failure)) << c.name << ": " << failure_of([&] {
      RowAssembler b(100);
      c.feed(b);
    });
  }
}

// The size the row bound counts is the length of the text the writer writes,
// escapes included, for every kind of value.
TEST(Continuation, JsonTextSizeIsTheWrittenLength) {
  // The cases cover every JSON kind: empty containers, null, booleans, large signed and unsigned
  // integers, doubles, and strings with control bytes, escapes, multi-byte characters and an
  // embedded NUL.
  const Json cases[] = {
      Json::object(),
      Json::array(),
      Json(nullptr),
      Json(true),
      Json(false),
      Json(0),
      Json(-1234567890123),
      Json(18446744073709551615ull),
      Json(2.5),
      Json(1e300),
      Json(3.0),
      Json(""),
      Json("plain text"),
      Json(std::string("\x01\x1f\x7f", 3)),
      Json("\"quoted\" \\ back\b\f\n\r\t"),
      Json("caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"),
      Json{{"sync_uid", "0123"}, {"n", 5}, {"__tags__", Json::array({"a\"b", std::string(1, '\0'), "c"})}},
      Json::array({Json::object(), Json::array({1, 2}), nullptr}),
  };
  for (const auto& v : cases) {
    // The dump is compact (indent -1), leaves non-ASCII bytes unescaped, and uses the strict
    // handler. That is the form whose length json_text_size must match.
    EXPECT_EQ(json_text_size(v), v.dump(-1, ' ', false, Json::error_handler_t::strict).size()) << v.dump();
  }
}

// A row past the bound is dropped whole and named, its uid found wherever the
// parts cut it; the next row is joined as usual.
TEST(Continuation, AnOversizedRowIsDroppedAndNamed) {
  const std::string u = "0123456789abcdef0123456789abcdef";
  // The uid occupies bytes 19 to 50 of this text, and the whole text is well over the bound of
  // 100.
  const std::string text = R"({"n":1,"sync_uid":")" + u + R"(","x":")" + std::string(300, 'a') + "\"}";
  // The cuts fall in different places relative to the uid. With a cut of 25 the uid is split at
  // byte 25, with 40 at byte 40, and with 100 it sits whole in the first piece.
  for (std::size_t cut : {3u, 10u, 25u, 40u, 100u}) {
    SCOPED_TRACE(cut);
    // With drop_oversized set, a row over the bound is dropped and recorded instead of throwing.
    RowAssembler a(100, /*drop_oversized=*/true);
    for (std::size_t at = 0; at < text.size(); at += cut) {
      // The piece is marked last once at + cut reaches the end of the text. No piece of the
      // oversized row ever gives back a row.
      EXPECT_FALSE(a.add({"symptom_entries", text.substr(at, cut), at + cut >= text.size()}).has_value());
      if (at + cut < text.size()) {
        EXPECT_TRUE(a.in_progress());
        // Nothing is reported as dropped until the last piece arrives.
        EXPECT_FALSE(a.take_dropped().has_value());
      }
    }
    const auto dropped = a.take_dropped();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->table, "symptom_entries");
    EXPECT_EQ(dropped->uid, u);
    // take_dropped clears what it returns, so a second call finds nothing.
    EXPECT_FALSE(a.take_dropped().has_value());
    // After a drop, the assembler is ready to join the next row as usual.
    const auto next = a.add({"conditions", R"({"name":"Knee"})", true});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->cols["name"], "Knee");
  }
  // Without a uid in its text it is dropped all the same.
  RowAssembler a(10, true);
  // Twenty spaces exceed the bound of 10, and the text holds no sync_uid, so the dropped uid comes
  // back empty.
  a.add({"t", std::string(20, ' '), true});
  EXPECT_EQ(a.take_dropped()->uid, "");
}

TEST(Continuation, ListReceiversRefuseOtherMessagesAndTooMuch) {
  struct Case {
    const char* name;
    std::vector<Msg> sent;
    std::function<void(Channel&)> receive;
    const char* failure;
  } cases[] = {
      {"want instead of manifest", {Want{}}, [](Channel& c) { recv_manifest(c); }, "expected manifest"},
      {"row mid-manifest", {ManifestPart{}, Row{}}, [](Channel& c) { recv_manifest(c); }, "expected manifest"},
      {"manifest instead of want", {Manifest{}}, [](Channel& c) { recv_want(c); }, "expected want list"},
      {"endless empty parts",
       std::vector<Msg>(50, ManifestPart{}),
       [](Channel& c) { recv_manifest(c, 20); },
       "manifest too large"},
      {"too many manifest entries",
       {ManifestPart{{{"a", {{"1", "t"}, {"2", "t"}}}}, {}}, Manifest{{{"a", {{"3", "t"}}}}, {}}},
       [](Channel& c) { recv_manifest(c, 5); },
       "manifest too large"},
      {"too many wanted",
       {WantPart{{{"a", {"1", "2", "3"}}}}},
       [](Channel& c) { recv_want(c, 4); },
       "want list too large"},
  };
  for (const auto& c : cases) {
    testing::ChannelPair pair;
    // All messages are sent before the receiver starts reading.
    for (const auto& m : c.sent) send_msg(*pair.phone, m);
    EXPECT_EQ(failure_of([&] { c.receive(*pair.desktop); }), c.failure) << c.name;
  }
}

TEST(Continuation, PartsHaveTheirOwnVariantNames) {
  // Parts are written under their own variant names, and their field layout matches the full
  // messages.
  EXPECT_EQ(encode_msg(ManifestPart{{{"a", {{"u", "t"}}}}, {{"x", "y", "z"}}}),
            R"({"ManifestPart":{"tables":{"a":[["u","t"]]},"tombstones":[["x","y","z"]]}})");
  EXPECT_EQ(encode_msg(WantPart{{{"a", {"u"}}}}), R"({"WantPart":{"tables":{"a":["u"]}}})");
  // The piece of row text is stored as an ordinary JSON string, so its quotes and backslash are
  // escaped again.
  EXPECT_EQ(encode_msg(RowPart{"t", R"({"a":"q\"")", false}), R"({"RowPart":{"table":"t","text":"{\"a\":\"q\\\"\"","last":false}})");
  for (const Msg& m : {Msg(ManifestPart{}), Msg(WantPart{{{"a", {}}}}), Msg(RowPart{"t", "x", true})}) {
    // Empty parts and a last RowPart also survive an encode followed by a decode.
    EXPECT_EQ(decode_msg(encode_msg(m)), m);
  }
}

}  // namespace
}  // namespace lark::mobile
