// Storage of the vault seams; each caller copies the installed function out
// under a lock and calls it without the lock.
#include "vault/hooks.h"

#include <mutex>

namespace lark::vault {

namespace {
std::mutex g_mu;
RatesLoader g_rates_loader;
AutoBackupRunner g_auto_backup;
SessionUiReset g_ui_reset;

template <class F>
F copy_of(const F& f) {
  std::lock_guard g(g_mu);
  return f;
}
}  // namespace

void set_rates_loader(RatesLoader loader) {
  std::lock_guard g(g_mu);
  g_rates_loader = std::move(loader);
}

std::shared_ptr<const claims::Rates> load_rates(Db& db) {
  auto loader = copy_of(g_rates_loader);
  return loader ? loader(db) : nullptr;
}

void set_auto_backup_runner(AutoBackupRunner runner) {
  std::lock_guard g(g_mu);
  g_auto_backup = std::move(runner);
}

void run_auto_backup(VaultSession& session) {
  auto runner = copy_of(g_auto_backup);
  if (!runner) return;
  try {
    runner(session);
  } catch (...) {
    // The backup records its own outcome; callers report nothing.
  }
}

void set_session_ui_reset(SessionUiReset reset) {
  std::lock_guard g(g_mu);
  g_ui_reset = std::move(reset);
}

void reset_session_ui(platform::Platform& platform) {
  auto reset = copy_of(g_ui_reset);
  if (!reset) return;
  try {
    reset(platform);
  } catch (...) {
  }
}

}  // namespace lark::vault
