#include "vault/state.h"

#include "core/error.h"
#include "vault/hooks.h"
#include "vault/session.h"

namespace lark::vault {

void SessionMutex::lock() {
  mu_.lock();
  close_if_asked();
  publish();
}

bool SessionMutex::try_lock() {
  if (!mu_.try_lock()) return false;
  close_if_asked();
  publish();
  return true;
}

void SessionMutex::unlock() {
  close_if_asked();
  publish();
  mu_.unlock();
}

void SessionMutex::publish() noexcept {
  owner_.locks_done_seen.store(owner_.locks_done, std::memory_order_relaxed);
  owner_.open_when_released.store(owner_.session.is_open(), std::memory_order_release);
}

void SessionMutex::close_if_asked() noexcept {
  const std::uint64_t asked = owner_.locks_asked.load(std::memory_order_acquire);
  if (asked == owner_.locks_done) return;
  owner_.locks_done = asked;
  // What the "lock" command does under the lock: the automatic backup of the
  // open vault, then the close.
  run_auto_backup(owner_.session, AfterAutoBackup::Closes);
  try {
    lock_vault(owner_.session);
  } catch (...) {
    // The staging removal ignores its failures; the key and the connection
    // are gone before it runs.
  }
}

void ask_lock(AppState& state) {
  state.locks_asked.fetch_add(1, std::memory_order_acq_rel);
  state.file_work.cancel();
}

bool session_open_now(AppState& state) {
  std::unique_lock g(state.mu, std::try_to_lock);
  if (g.owns_lock()) return state.session.is_open();
  // A lock asked for since the holder took the mutex closes the session as
  // the holder lets go.
  return state.open_when_released.load(std::memory_order_acquire) &&
         state.locks_done_seen.load(std::memory_order_relaxed) == state.locks_asked.load(std::memory_order_acquire);
}

std::unique_lock<SessionMutex> lock_open_session(AppState& state) {
  std::unique_lock<SessionMutex> lock(state.mu);
  if (!state.session.is_open()) throw core::locked_error();
  return lock;
}

}  // namespace lark::vault
