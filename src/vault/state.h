// The managed state of the vault: one mutex around the open session.
//
// AppState lives from start-up to exit. Whoever reads or changes any field of
// the VaultSession holds AppState::mu. The session is "unlocked" exactly when
// `conn` is present. Dropping or clearing the key cleanses its bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cancel.h"
#include "core/secure_bytes.h"
#include "core/time.h"
#include "vault/db.h"

namespace lark::claims {
struct Rates;
}

namespace lark::vault {

struct VaultSession {
  std::optional<Db> conn;                             // open "vault.db"; absent when locked
  core::SecureBytes key;                              // the 32-byte vault key; empty when locked
  std::shared_ptr<const claims::Rates> rates;         // compensation rates in force while unlocked
  std::optional<std::filesystem::path> data_dir;      // vault folder of the last setup/unlock; survives lock
  std::uint32_t failed_attempts = 0;                  // since the last successful unlock or setup
  std::optional<core::MonoTime> locked_until;         // end of the current lock-out

  bool is_open() const { return conn.has_value(); }
  Db& db() { return *conn; }
};

struct AppState {
  std::mutex mu;
  VaultSession session;
  // Cancelled when "lock" arrives: long file commands (import, export,
  // backup) take a token when they start and check it once per chunk, so a
  // lock never waits behind a large file. Not guarded by `mu`.
  core::CancelSource file_work;
  // Held by each password attempt (unlock, the saved sign-in's unlock, the
  // password checks) from its lock-out check to its verdict, so two attempts
  // at once can neither both pass one check nor miscount. Taken before `mu`,
  // never while holding it.
  std::mutex attempt_mu;
};

// For bodies that take the lock themselves: locks AppState and throws the
// "locked" AppError when no vault is open.
std::unique_lock<std::mutex> lock_open_session(AppState& state);

}  // namespace lark::vault
