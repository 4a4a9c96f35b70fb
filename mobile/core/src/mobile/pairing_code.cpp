/*
 * Turns a handshake hash into the pairing code: the first four bytes as a little-endian number,
 * modulo one million, printed as six zero-padded digits.
 */
#include "mobile/pairing_code.h"

#include <cstdio>
#include <stdexcept>

namespace lark::mobile {

std::string derive_pairing_code(std::span<const std::uint8_t> h) {
  if (h.size() < 4) throw std::invalid_argument("handshake hash shorter than four bytes");
  const std::uint32_t n = static_cast<std::uint32_t>(h[0]) | static_cast<std::uint32_t>(h[1]) << 8 |
                          static_cast<std::uint32_t>(h[2]) << 16 | static_cast<std::uint32_t>(h[3]) << 24;
  char buf[8];
  // Eight bytes hold six digits and the terminator, and a value below one million never needs
  // more, so nothing is cut off.
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(n % 1000000u));
  return buf;
}

}  // namespace lark::mobile
