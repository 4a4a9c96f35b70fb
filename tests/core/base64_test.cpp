// Base64 decoding of a text that arrives in pieces (a phone's file chunks).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"

namespace lark::core {
namespace {

// The decoded text of `pieces` fed in order (the last one marked), or nothing.
std::optional<std::string> decode(const std::vector<std::string>& pieces) {
  Base64Decoder d;
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto bytes = d.feed(pieces[i], i + 1 == pieces.size());
    if (!bytes) return std::nullopt;
    out.append(bytes->begin(), bytes->end());
  }
  return out;
}

TEST(Base64Decoder, WholeTextsAndPiecesCutAnywhere) {
  struct Case {
    std::vector<std::string> pieces;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {{"QUJD"}, "ABC"},
      {{"QUI="}, "AB"},
      {{"QUI"}, "AB"},  // an unpadded last group
      {{"QQ"}, "A"},
      {{""}, ""},
      {{"QUJDREVG"}, "ABCDEF"},
      {{"QU", "JDQU", "I="}, "ABCAB"},  // groups split across pieces
      {{"Q", "U", "J", "D", "Q", "Q", "=", "="}, "ABCA"},
      {{"QUJD", ""}, "ABC"},  // an empty last piece
      {{"Q"}, std::nullopt},  // one character cannot make a byte
      {{"Q=UI"}, std::nullopt},  // padding only at the end
      {{"QQ==", "QUJD"}, std::nullopt},
      {{"QU-D"}, std::nullopt},
      {{"QU D"}, std::nullopt},
      {{"QUJD\n"}, std::nullopt},
      {{"QQ==="}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& p : c.pieces) name += "[" + p + "]";
    EXPECT_EQ(decode(c.pieces), c.out) << name;
  }
}

// The rules the decoder keeps, stated over the whole text: characters of the
// alphabet, then at most the "=" that pad the last group to four (none after
// a whole group), no group of one; the bits a last group leaves over ignored.
std::optional<std::string> reference(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t body = text.find('=') == std::string::npos ? text.size() : text.find('=');
  const std::size_t pad = text.size() - body;
  if (text.find_first_not_of('=', body) != std::string::npos) return std::nullopt;
  const std::size_t k = body % 4;
  if (k == 1 || (k == 0 && pad > 0) || (k > 0 && k + pad > 4)) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const auto v = alphabet.find(text[i]);
    if (v == std::string::npos) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

TEST(Base64Decoder, RandomTextsCutAtRandomAgreeWithTheRules) {
  std::mt19937 rng(35);
  const std::string chars = "QUJDREVGaz09+/=-\n ";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 14);
    for (int i = 0; i < len; ++i) text += chars[rng() % (round % 3 == 0 ? chars.size() : 15)];
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = std::min<std::size_t>(rng() % 6, text.size() - at);
      pieces.push_back(text.substr(at, n));
      at += n;
    }
    if (pieces.empty() || rng() % 4 == 0) pieces.emplace_back();
    EXPECT_EQ(decode(pieces), reference(text)) << text;
  }
}

TEST(Base64Decoder, ARefusedPieceLeavesTheDecoderAsItWas) {
  Base64Decoder d;
  std::vector<std::uint8_t> out(Base64Decoder::max_decoded_size(8));
  ASSERT_EQ(d.feed_into("QUJDQ", false, out), 3u);  // "ABC", "Q" carried
  EXPECT_EQ(d.feed_into("U-D", false, out), std::nullopt);
  EXPECT_EQ(d.feed_into("UI=", true, out), 2u);  // the carried "Q" is still there
  EXPECT_EQ(std::string(out.begin(), out.begin() + 2), "AB");
}

// A piece is judged on every character it holds, also the few kept for the
// next piece: a file left unfinished must not have let a bad piece through.
TEST(Base64Decoder, APieceWithABadTailIsRefusedAtOnce) {
  for (const std::string& tail : {std::string("\x01"), std::string("Q\\"), std::string("QU\xc3"), std::string("Q\0", 2),
                                 std::string("\xff\xfe"), std::string("Q ")}) {
    Base64Decoder d;
    std::vector<std::uint8_t> out(Base64Decoder::max_decoded_size(8));
    EXPECT_EQ(d.feed_into("QUJD" + tail, false, out), std::nullopt) << tail.size();
    ASSERT_EQ(d.feed_into("QUJD", false, out), 3u);
    EXPECT_EQ(d.feed_into("Q" + tail, false, out), std::nullopt) << "after a whole group, " << tail.size();
  }
}

TEST(Base64, WholeTexts) {
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 250, 251, 252, 253, 254, 255, 'x'};
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::span<const std::uint8_t> part(bytes.data(), n);
    EXPECT_EQ(base64_decode(base64_encode(part)), std::vector<std::uint8_t>(part.begin(), part.end()));
  }
  for (const char* bad : {"QUI", "Q===", "QQ=A", "=QUJ", "QUJD====", "QU D"}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace lark::core
