// Argon2id derivation of the vault's two keys from the master password.
//
// The 64 derived bytes are the database key (bytes 0..31, opens "vault.db",
// never kept) followed by the vault key (bytes 32..63, encrypts the document
// files). The result lives in SecureBytes, which zeroes itself; libargon2
// wipes its own working memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/secure_bytes.h"

namespace lark::vault {

inline constexpr std::size_t DERIVED_KEY_LEN = 64;

// Upper bounds on stored parameters, so a damaged or hostile "vault.meta.json"
// cannot make one derivation take unbounded time or memory.
inline constexpr std::uint32_t MAX_M_COST = 4u * 1024 * 1024;  // KiB (4 GiB)
inline constexpr std::uint32_t MAX_T_COST = 100;
inline constexpr std::uint32_t MAX_P_COST = 64;

// The parameter and salt-length checks that derive_vault_key runs first, with
// the same errors; lets a reader refuse stored parameters without deriving.
void check_kdf_params(std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost, std::size_t salt_len);

// Argon2id v0x13 over the password's bytes as given. Throws AppError kind
// "crypto": "Bad KDF params: <cause>" for parameters outside the standard's
// bounds or ours, "Key derivation error: <cause>" for a short salt or any
// failure of the derivation.
core::SecureBytes derive_vault_key(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t m_cost,
                                   std::uint32_t t_cost, std::uint32_t p_cost);

// The database key and the vault key as views into a derived 64-byte result.
inline std::span<const std::uint8_t> database_key_of(const core::SecureBytes& derived) {
  return derived.span().subspan(0, 32);
}
inline std::span<const std::uint8_t> vault_key_of(const core::SecureBytes& derived) {
  return derived.span().subspan(32, 32);
}

// How many derivations passed the parameter check in this process (refused
// attempts never reach it).
std::uint64_t kdf_run_count();

// Replaces the Argon2id computation (not the parameter checks) until reset;
// nullptr resets. For tests that must not spend 64 MiB per attempt.
using KdfFunction = std::function<core::SecureBytes(std::string_view password, std::span<const std::uint8_t> salt,
                                                    std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost)>;
void set_kdf_for_testing(KdfFunction fn);

}  // namespace lark::vault
