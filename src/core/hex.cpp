/*
 * Converts bytes to lower-case hexadecimal text and back; decoding throws an internal AppError on
 * malformed text.
 */
#include "core/hex.h"

#include "core/error.h"

namespace lark::core {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high nibble comes first, so the byte 0xA7 becomes "a7".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::uint8_t> hex_decode(std::string_view text) {
  // The length is checked before sizing the output, so every byte read below has both of its
  // digits.
  if (text.size() % 2 != 0) throw internal_error("Corrupt hex value.");
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]);
    int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw internal_error("Corrupt hex value.");
    // Either case decodes: "Ff" gives hi 15 and lo 15, so 15 << 4 | 15 = 255.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace lark::core
