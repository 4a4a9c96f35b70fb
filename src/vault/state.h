// The managed state of the vault: one mutex around the open session.
//
// AppState lives from start-up to exit. Whoever reads or changes any field of
// the VaultSession holds AppState::mu. The session is "unlocked" exactly when
// `conn` is present. Dropping or clearing the key cleanses its bytes.
//
// A "lock" never waits for the mutex: ask_lock() only counts the lock and
// cancels the file work, and the mutex itself closes the session (automatic
// backup, then lock_vault) the next time anyone takes it or lets it go. So a
// command that holds the mutex while a read hangs keeps the session only
// until it lets go, and no one who takes the mutex after a lock was asked for
// ever finds the session open, whoever carried the lock out.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/cancel.h"
#include "core/secure_bytes.h"
#include "core/time.h"
#include "vault/db.h"

namespace lark::claims {
struct Rates;
}

namespace lark::vault {

// Which password opens the vault after a lock overtook a master-password change.
enum class PasswordAfterStop {
  Current,  // the change stopped before the re-key: the password it was to replace
  New,      // the change had re-keyed the database and ran to its end
};

struct VaultSession {
  std::optional<Db> conn;                             // open "vault.db"; absent when locked
  // Read-only connections to the same database for scanning page text on
  // several threads (vault/open.h, open_text_readers); empty when locked, and
  // closed before anything re-keys the database.
  std::vector<Db> text_readers;
  core::SecureBytes key;                              // the 32-byte vault key; empty when locked
  std::shared_ptr<const claims::Rates> rates;         // compensation rates in force while unlocked
  std::optional<std::filesystem::path> data_dir;      // vault folder of the last setup/unlock; survives lock
  std::uint32_t failed_attempts = 0;                  // since the last successful unlock or setup
  std::optional<core::MonoTime> locked_until;         // end of the current lock-out
  // Set when a lock overtook a password change; survives the lock, a refused
  // unlock names it, the next unlock that opens the vault clears it.
  std::optional<PasswordAfterStop> stopped_change;

  bool is_open() const { return conn.has_value(); }
  Db& db() { return *conn; }
};

struct AppState;

// The mutex of AppState (BasicLockable and Lockable, as std::mutex). Taking it
// and letting it go both first carry out a lock asked for since the last one
// was (see AppState::locks_asked); that never throws.
class SessionMutex {
 public:
  explicit SessionMutex(AppState& owner) : owner_(owner) {}
  SessionMutex(const SessionMutex&) = delete;
  SessionMutex& operator=(const SessionMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  void close_if_asked() noexcept;
  void publish() noexcept;
  AppState& owner_;
  std::mutex mu_;
};

struct AppState {
  SessionMutex mu{*this};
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
  // Locks asked for: raised by ask_lock() the moment a "lock" arrives, without
  // the mutex. `locks_done` (guarded by `mu`) is the count the session was last
  // closed for; while they differ, `mu` closes the session when it is taken or
  // let go.
  std::atomic<std::uint64_t> locks_asked{0};
  std::uint64_t locks_done = 0;
  // Whether the session was open when `mu` was last taken or let go, and the
  // locks asked for by then: for a status read that must not wait for
  // a command holding `mu` (a password change holds it for minutes).
  std::atomic<bool> open_when_released{false};
  std::atomic<std::uint64_t> locks_done_seen{0};  // `locks_done` as of then
};

// Whether the vault is open, without waiting for `mu`: read under it when it
// is free, else as it was when its holder took it, and closed once a lock
// has been asked for.
bool session_open_now(AppState& state);

// Asks for the session to be closed, without waiting for the mutex: counts the
// lock and cancels the file work under way (and every call's arrival token
// taken so far). Whoever takes or lets go of `mu` next closes the session.
// Lock-free; callable from any thread.
void ask_lock(AppState& state);

// For bodies that take the lock themselves: locks AppState and throws the
// "locked" AppError when no vault is open.
std::unique_lock<SessionMutex> lock_open_session(AppState& state);

}  // namespace lark::vault
