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
// on malformed text; a character outside the alphabet is refused in the piece
// that holds it, also when it would only be decoded with a later piece. The bits a last group leaves over are ignored.
class Base64Decoder {
 public:
  // The most bytes one feed() of `piece_chars` characters can give.
  static constexpr std::size_t max_decoded_size(std::size_t piece_chars) { return (piece_chars + 3) / 4 * 3 + 3; }

  // `last` marks the final piece.
  std::optional<std::vector<std::uint8_t>> feed(std::string_view piece, bool last);
  // The same, decoding straight into `out`, which holds at least
  // max_decoded_size(piece.size()) bytes; gives the number of bytes written.
  // On malformed text the decoder is left as it was before the call, so a
  // caller may still hand the same text to a slower reader.
  std::optional<std::size_t> feed_into(std::string_view piece, bool last, std::span<std::uint8_t> out);

 private:
  char carry_[4] = {};      // characters of an incomplete group
  std::size_t carried_ = 0;  // how many
  std::size_t pad_ = 0;      // "=" seen (all of them in carry_, ending the text)
};

}  // namespace lark::core
