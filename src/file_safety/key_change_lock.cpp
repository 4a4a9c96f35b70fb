// The key-change lock and the flag of a password change under way.
#include "file_safety/key_change_lock.h"

namespace lark::vault {

std::timed_mutex& key_change_mutex() {
  static std::timed_mutex mu;
  return mu;
}

std::atomic<bool>& password_change_running() {
  static std::atomic<bool> running{false};
  return running;
}

}  // namespace lark::vault
