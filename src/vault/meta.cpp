// Reading and writing "vault.meta.json".
#include "vault/meta.h"

#include <limits>

#include "core/args.h"
#include "core/durable_file.h"
#include "core/error.h"
#include "core/json.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace {

using core::Json;

// A missing required key gives data_format_error naming it, such as "missing field `saltHex`".
const Json& field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw core::data_format_error(std::string("missing field `") + key + "`");
  return *it;
}

// Accepts only an integer that fits 32 bits unsigned. 4294967295 passes; 4294967296 and -1 give
// "invalid value" with the number; a float, string or other type gives "invalid type".
std::uint32_t u32_field(const Json& obj, const char* key) {
  const Json& v = field(obj, key);
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    throw core::data_format_error("invalid value: integer `" + v.dump() + "`, expected u32");
  }
  // A signed integer here, such as -1, is outside the u32 range, so it is reported by value rather
  // than by type.
  if (v.is_number_integer()) {
    throw core::data_format_error("invalid value: integer `" + v.dump() + "`, expected u32");
  }
  throw core::data_format_error("invalid type: " + core::describe_unexpected(v) + ", expected u32");
}

std::string text_field(const Json& obj, const char* key) {
  const Json& v = field(obj, key);
  if (!v.is_string()) throw core::data_format_error("invalid type: " + core::describe_unexpected(v) + ", expected a string");
  return v.get<std::string>();
}

}  // namespace

VaultMeta new_vault_meta(std::string salt_hex, std::string created_at) {
  VaultMeta m;
  m.version = 1;
  // A vault made now is always derived with 65536 KiB, 3 passes and 1 lane. salt_hex and
  // created_at are stored exactly as given.
  m.kdf = KdfMeta{"argon2id", NEW_M_COST, NEW_T_COST, NEW_P_COST, std::move(salt_hex)};
  m.created_at = std::move(created_at);
  return m;
}

// The key names (mCost, saltHex, createdAt, …) must match those parse_vault_meta looks up, or a
// written file would not read back.
std::string vault_meta_text(const VaultMeta& meta) {
  Json kdf = Json::object();
  kdf["algo"] = meta.kdf.algo;
  kdf["mCost"] = meta.kdf.m_cost;
  kdf["tCost"] = meta.kdf.t_cost;
  kdf["pCost"] = meta.kdf.p_cost;
  kdf["saltHex"] = meta.kdf.salt_hex;
  Json j = Json::object();
  j["version"] = meta.version;
  j["kdf"] = std::move(kdf);
  j["createdAt"] = meta.created_at;
  return core::dump_pretty(j);
}

void write_vault_meta(const std::filesystem::path& vault_dir, const VaultMeta& meta) {
  // Mode 0600 keeps the salt and parameters readable by the owner only.
  core::write_file_durably(vault_dir / "vault.meta.json", vault_meta_text(meta), 0600);
}

VaultMeta parse_vault_meta(std::string_view text) {
  Json j;
  // Any parse failure is rethrown as data_format_error carrying the parser's message.
  try {
    j = core::parse_strict(text);
  } catch (const std::exception& e) {
    throw core::data_format_error(e.what());
  }
  if (!j.is_object()) throw core::data_format_error("invalid type: " + core::describe_unexpected(j) + ", expected struct VaultMeta");
  VaultMeta m;
  // Fields are read in a fixed order, so when several are faulty, the first in that order is the
  // one reported. version must still be a valid u32, even though it is only kept in m.
  m.version = u32_field(j, "version");
  const Json& kdf = field(j, "kdf");
  if (!kdf.is_object()) throw core::data_format_error("invalid type: " + core::describe_unexpected(kdf) + ", expected struct KdfMeta");
  m.kdf.algo = text_field(kdf, "algo");
  // The costs are bounded only to u32 here; check_kdf_params applies the Argon2 and MAX_ limits.
  m.kdf.m_cost = u32_field(kdf, "mCost");
  m.kdf.t_cost = u32_field(kdf, "tCost");
  m.kdf.p_cost = u32_field(kdf, "pCost");
  m.kdf.salt_hex = text_field(kdf, "saltHex");
  m.created_at = text_field(j, "createdAt");
  return m;
}

VaultMeta read_vault_meta(const std::filesystem::path& vault_dir) {
  return parse_vault_meta(read_utf8_file(vault_dir / "vault.meta.json"));
}

// The comparison is exact, so "Argon2id" or "argon2i" is refused, with the stored name in the
// message.
void check_kdf(const KdfMeta& kdf) {
  if (kdf.algo != "argon2id") throw core::app_error(core::ErrorKind::Crypto, "Unsupported KDF: " + kdf.algo);
}

}  // namespace lark::vault
