// Lower-case hexadecimal text of bytes, and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lark::core {

// Two lower-case digits per byte, most significant first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts upper- and lower-case digits; an odd length or a non-digit throws
// AppError kind internal "Corrupt hex value.". The empty text gives no bytes.
std::vector<std::uint8_t> hex_decode(std::string_view text);
// The value of one hexadecimal digit of either case, or -1 for any other
// character.
int hex_digit_value(char c);

}  // namespace lark::core
