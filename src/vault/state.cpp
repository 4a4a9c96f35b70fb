#include "vault/state.h"

#include "core/error.h"

namespace lark::vault {

std::unique_lock<std::mutex> lock_open_session(AppState& state) {
  std::unique_lock<std::mutex> lock(state.mu);
  if (!state.session.is_open()) throw core::locked_error();
  return lock;
}

}  // namespace lark::vault
