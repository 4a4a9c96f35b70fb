// Minisign public keys and signatures, verified with OpenSSL's Ed25519.
//
// A public key is a key line ("RW" base64 of the algorithm "Ed", an 8-byte key
// id and the 32-byte key), alone, under its "untrusted comment:" line, or that
// two-line text as one base64 text (the form the build setting holds).
//
// A signature file has four lines: an untrusted comment; base64 of the
// algorithm ("Ed": Ed25519 over the file itself, "ED": over the file's
// BLAKE2b-512 digest), the key id and the 64-byte signature; "trusted comment:"
// and its text; base64 of the 64-byte global signature, Ed25519 over the
// signature bytes followed by the trusted comment's text. The whole text may
// also arrive as one base64 text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lark::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Throw UpdateError(Signature) on malformed text.
MinisignKey parse_minisign_key(std::string_view text);
MinisignSignature parse_minisign_signature(std::string_view text);

// Checks `sig` over the file at `path` against `key`: the key id, the signature
// over the file (or its digest), then the trusted comment's global signature.
// Throws UpdateError(Signature) on any mismatch, UpdateError(Io) when the file
// cannot be read. A file signed without prehashing is read whole into memory,
// so such files are limited to `max_unhashed_bytes`.
void verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig, const std::filesystem::path& path,
                          std::uint64_t max_unhashed_bytes = 256ull << 20);

// The key id as minisign prints it: 16 upper-case hex digits of the id read as
// a little-endian number.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace lark::update
