// The Ed25519 public key that rates packs must be signed with.
//
// The maker signs each rates pack with the private half of this key pair,
// which never enters this repository. To build with another key, replace these
// 32 bytes (the raw public key, as `openssl pkey -pubout -outform DER | tail -c 32`
// prints it).
#pragma once

#include <array>
#include <cstdint>

namespace lark::claims {

inline constexpr std::array<std::uint8_t, 32> RATES_PUBLIC_KEY = {
    0x5e, 0xdf, 0x50, 0x63, 0xe4, 0x8b, 0x1d, 0x5b, 0xf9, 0x31, 0x1f, 0x4c, 0xfd, 0x93, 0xf1, 0xfd,
    0x1b, 0xea, 0x6f, 0xae, 0x6f, 0x84, 0x04, 0xeb, 0x6c, 0x68, 0xb5, 0x1c, 0x31, 0x23, 0x28, 0xbb,
};

}  // namespace lark::claims
