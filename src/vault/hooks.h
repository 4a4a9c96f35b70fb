// Seams through which the vault core calls work owned by later subsystems
// without depending on them. Each is installed once at start-up (by the
// subsystem's register function) and defaults to doing nothing.
#pragma once

#include <functional>
#include <memory>

#include "vault/db.h"

namespace lark::claims {
struct Rates;
}

namespace lark::platform {
struct Platform;
}

namespace lark::sync {
struct SyncPhoneState;
}

namespace lark::vault {

struct VaultSession;

// Loads the compensation rates in force from a freshly unlocked vault (a valid
// stored rates pack newer than the built-in rates, else the built-in rates).
using RatesLoader = std::function<std::shared_ptr<const claims::Rates>(Db&)>;
void set_rates_loader(RatesLoader loader);
std::shared_ptr<const claims::Rates> load_rates(Db& db);  // nullptr when no loader

// What becomes of the session right after its automatic backup.
enum class AfterAutoBackup {
  StaysOpen,  // quitting: the process ends next, its commands may still write
  Closes,     // the lock: the caller closes the connection next, writing nothing more
};

// Takes an automatic backup of the session when the vault is open and a backup
// folder is set; records its own outcome and never throws. Called with the
// AppState lock held.
using AutoBackupRunner = std::function<void(VaultSession&, AfterAutoBackup)>;
void set_auto_backup_runner(AutoBackupRunner runner);
// Does nothing when none is installed.
void run_auto_backup(VaultSession& session, AfterAutoBackup after);

// Closes the session's native views and clears the launcher badge (the shell's
// reset after a lock); ignores every failure. Call without the AppState lock.
using SessionUiReset = std::function<void(platform::Platform&)>;
void set_session_ui_reset(SessionUiReset reset);
void reset_session_ui(platform::Platform& platform);  // does nothing when none is installed

// Clears everything the window's web view has stored (cookies, local storage,
// caches) through the web engine and waits, a bounded time, for it to finish;
// ignores every failure. Installed by the window; call without the AppState lock.
using WebViewDataClearer = std::function<void()>;
void set_web_view_data_clearer(WebViewDataClearer clearer);
void clear_web_view_data();  // does nothing when none is installed

// Ends the pairing of `state` (its listener and a phone session that waits for
// the user's confirmation), so a phone paired against the vault that is being
// replaced or erased never reaches the next one. Installed by phone sync; call
// without the AppState lock.
using PendingSyncCanceller = std::function<void(sync::SyncPhoneState&)>;
void set_pending_sync_canceller(PendingSyncCanceller canceller);
void cancel_pending_sync(sync::SyncPhoneState& state);  // does nothing when none is installed

}  // namespace lark::vault
