// "vault.meta.json": the key-derivation parameters and salt of a vault, and
// the check of stored parameters before they are used.
//
// Written in the two-space pretty form with keys in field order and no final
// line feed; read from any JSON object with the required keys (unknown keys
// are ignored, a key given twice is refused).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lark::vault {

struct KdfMeta {
  std::string algo;          // always "argon2id"
  std::uint32_t m_cost = 0;  // memory in KiB
  std::uint32_t t_cost = 0;  // passes
  std::uint32_t p_cost = 0;  // lanes
  std::string salt_hex;      // lower-case hexadecimal salt
};

struct VaultMeta {
  std::uint32_t version = 1;  // ignored when read
  KdfMeta kdf;
  std::string created_at;     // now_iso8601_utc at creation; kept by a password change
};

// Parameters of every vault key this build makes.
inline constexpr std::uint32_t NEW_M_COST = 65536;
inline constexpr std::uint32_t NEW_T_COST = 3;
inline constexpr std::uint32_t NEW_P_COST = 1;

// A VaultMeta with version 1, argon2id, the new-key parameters and these texts.
VaultMeta new_vault_meta(std::string salt_hex, std::string created_at);

// The exact bytes of "vault.meta.json" for `meta`.
std::string vault_meta_text(const VaultMeta& meta);
// Durably writes "vault.meta.json" in `vault_dir` (temporary name, fsync,
// rename, folder fsync), replacing it; throws file_error. A password change
// rewrites it the same way.
void write_vault_meta(const std::filesystem::path& vault_dir, const VaultMeta& meta);
// Reads "vault.meta.json" in `vault_dir`; throws file_error (unreadable,
// missing, not UTF-8) or data_format_error (shape or number range).
VaultMeta read_vault_meta(const std::filesystem::path& vault_dir);
// Parses the text of a "vault.meta.json"; throws data_format_error.
VaultMeta parse_vault_meta(std::string_view text);

// Accepts only algo "argon2id"; else AppError kind "crypto" "Unsupported KDF: <algo>".
void check_kdf(const KdfMeta& kdf);

}  // namespace lark::vault
