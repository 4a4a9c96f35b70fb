#include "vault/state.h"

#include "core/error.h"
#include "vault/hooks.h"
#include "vault/session.h"

namespace lark::vault {

void SessionMutex::lock() {
  mu_.lock();
  close_if_asked();
}

bool SessionMutex::try_lock() {
  if (!mu_.try_lock()) return false;
  close_if_asked();
  return true;
}

void SessionMutex::unlock() {
  close_if_asked();
  mu_.unlock();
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

std::unique_lock<SessionMutex> lock_open_session(AppState& state) {
  std::unique_lock<SessionMutex> lock(state.mu);
  if (!state.session.is_open()) throw core::locked_error();
  return lock;
}

}  // namespace lark::vault
