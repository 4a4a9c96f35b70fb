// Standard base64 (RFC 4648, with "=" padding) of bytes, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::core {

// The padded base64 text of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict decoding: the length must be a multiple of four, padding only at the
// end, no other characters (no white space). Nothing on malformed text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Strict decoding of a text that arrives in pieces cut anywhere: each feed()
// returns the bytes of the groups of four completed so far and keeps the rest.
// "=" padding may only end the text; an unpadded last group of two or three
// characters is accepted too (one is not). Nothing (and the decoder is spent)
// on malformed text.
class Base64Decoder {
 public:
  // `last` marks the final piece.
  std::optional<std::vector<std::uint8_t>> feed(std::string_view piece, bool last);

 private:
  std::string carry_;
};

}  // namespace lark::core
