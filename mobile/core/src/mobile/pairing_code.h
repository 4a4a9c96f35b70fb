// The six-digit code both devices show after a handshake.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lark::mobile {

// The first four bytes of the handshake hash as an unsigned little-endian
// number, modulo one million, as exactly six decimal digits ("000007"). Both
// sides of one handshake hold the same hash and so show the same code; a relay
// in the middle ends up with two different hashes. Throws std::invalid_argument
// for a hash shorter than four bytes.
std::string derive_pairing_code(std::span<const std::uint8_t> handshake_hash);

}  // namespace lark::mobile
