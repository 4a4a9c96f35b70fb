// Base64 decoding of a text that arrives in pieces (a phone's file chunks).
#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace lark::core
