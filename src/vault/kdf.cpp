// Argon2id key derivation over libargon2.
#include "vault/kdf.h"

#include <argon2.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/error.h"

namespace lark::vault {

namespace {

// Counts derivations that passed every check, including runs through a test override and runs
// whose libargon2 call then fails.
std::atomic<std::uint64_t> g_runs{0};
std::mutex g_override_mu;
KdfFunction g_override;

[[noreturn]] void bad_params(const char* cause) {
  throw core::app_error(core::ErrorKind::Crypto, std::string("Bad KDF params: ") + cause);
}

[[noreturn]] void derivation_error(const std::string& cause) {
  throw core::app_error(core::ErrorKind::Crypto, "Key derivation error: " + cause);
}

}  // namespace

void check_kdf_params(std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost, std::size_t salt_len) {
  // The standard's bounds (RFC 9106), then ours.
  if (p_cost < 1) bad_params("not enough threads");
  if (p_cost > 0xFFFFFF) bad_params("too many threads");
  // Argon2 needs at least 8 KiB per lane. With p_cost 4, m_cost 31 gives 31 / 8 = 3 < 4 and is
  // refused, while 32 passes.
  if (m_cost < 8 || m_cost / 8 < p_cost) bad_params("memory cost is too small");
  if (t_cost < 1) bad_params("time cost is too small");
  if (m_cost > MAX_M_COST) bad_params("memory cost is too large");
  if (t_cost > MAX_T_COST) bad_params("time cost is too large");
  if (p_cost > MAX_P_COST) bad_params("too many threads");
  // Salt-length faults use the "Key derivation error" text, not "Bad KDF params".
  if (salt_len < ARGON2_MIN_SALT_LENGTH) derivation_error("salt is too short");
  if (salt_len > ARGON2_MAX_SALT_LENGTH) derivation_error("salt is too long");
}

core::SecureBytes derive_vault_key(std::string_view password, std::span<const std::uint8_t> salt,
                                   std::uint32_t m_cost, std::uint32_t t_cost, std::uint32_t p_cost) {
  check_kdf_params(m_cost, t_cost, p_cost, salt.size());
  if (password.size() > ARGON2_MAX_PWD_LENGTH) derivation_error("password is too long");

  g_runs.fetch_add(1);
  // The override is copied under its lock and called outside it, so set_kdf_for_testing can swap
  // it without affecting a derivation already running.
  KdfFunction fn;
  {
    std::lock_guard g(g_override_mu);
    fn = g_override;
  }
  // The override replaces only the computation; the parameter and password checks above have
  // already run.
  if (fn) return fn(password, salt, m_cost, t_cost, p_cost);

  // DERIVED_KEY_LEN (64) bytes, which database_key_of and vault_key_of split into two 32-byte
  // halves.
  core::SecureBytes out(DERIVED_KEY_LEN);
  // argon2id_hash_raw takes t_cost before m_cost, the reverse of this function's parameter order.
  int rc = argon2id_hash_raw(t_cost, m_cost, p_cost, password.data(), password.size(), salt.data(), salt.size(),
                             out.data(), out.size());
  // Any nonzero code becomes a crypto error carrying libargon2's own message.
  if (rc != ARGON2_OK) derivation_error(argon2_error_message(rc));
  return out;
}

std::uint64_t kdf_run_count() { return g_runs.load(); }

void set_kdf_for_testing(KdfFunction fn) {
  std::lock_guard g(g_override_mu);
  g_override = std::move(fn);
}

}  // namespace lark::vault
