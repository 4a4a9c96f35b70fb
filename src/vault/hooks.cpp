// Storage of the vault seams; each caller copies the installed function out
// under a lock and calls it without the lock.
#include "vault/hooks.h"

#include <mutex>

namespace lark::vault {

namespace {
// One lock guards all five installed functions. It is held only while a function is assigned or
// copied, never while one runs, so an installed function may itself call or install a seam.
std::mutex g_mu;
RatesLoader g_rates_loader;
AutoBackupRunner g_auto_backup;
SessionUiReset g_ui_reset;
WebViewDataClearer g_web_data_clearer;
PendingSyncCanceller g_sync_canceller;

// Runs f only when one is installed and swallows anything it throws, so reset_session_ui,
// clear_web_view_data and cancel_pending_sync never pass on an exception from the installed
// function.
template <class F, class... Args>
void call_quietly(const F& f, Args&... args) {
  if (!f) return;
  try {
    f(args...);
  } catch (...) {
  }
}

// The caller runs this copy, so a concurrent set_* call cannot replace the function while it is
// being called.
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
  // An empty loader gives nullptr instead of throwing std::bad_function_call.
  return loader ? loader(db) : nullptr;
}

void set_auto_backup_runner(AutoBackupRunner runner) {
  std::lock_guard g(g_mu);
  g_auto_backup = std::move(runner);
}

void run_auto_backup(VaultSession& session, AfterAutoBackup after) {
  auto runner = copy_of(g_auto_backup);
  if (!runner) return;
  // The caller holds the AppState lock, so any exception from the runner is swallowed here and
  // never unwinds through it.
  try {
    runner(session, after);
  } catch (...) {
    // The backup records its own outcome; callers report nothing.
  }
}

void set_session_ui_reset(SessionUiReset reset) {
  std::lock_guard g(g_mu);
  g_ui_reset = std::move(reset);
}

void reset_session_ui(platform::Platform& platform) { call_quietly(copy_of(g_ui_reset), platform); }

void set_web_view_data_clearer(WebViewDataClearer clearer) {
  std::lock_guard g(g_mu);
  g_web_data_clearer = std::move(clearer);
}

void clear_web_view_data() { call_quietly(copy_of(g_web_data_clearer)); }

void set_pending_sync_canceller(PendingSyncCanceller canceller) {
  std::lock_guard g(g_mu);
  g_sync_canceller = std::move(canceller);
}

void cancel_pending_sync(sync::SyncPhoneState& state) { call_quietly(copy_of(g_sync_canceller), state); }

}  // namespace lark::vault
