// Manual backup, verify and restore of the vault.
//
// create_backup holds the AppState lock for the checkpoint, the blob listing
// and the copy of the database, and releases it while the blob files are
// copied. restore_backup checks the whole archive and unpacks it into a
// staging folder inside the vault folder before it touches the vault; only the
// swap (old vault aside, new one in) runs with the session locked, and a
// failed swap puts the old vault back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vault/state.h"

namespace lark::vault {

// Checkpoints the write-ahead log fully into "vault.db". Throws database_error
// when the engine fails or reports that it could not finish (another reader or
// writer kept it busy): an archive without the log's contents would lose data.
void checkpoint_wal(Db& db);

// Writes an archive of the open vault to `dest` and records "last_backup_at".
// Refuses a destination inside the vault or application folder (kind
// "validation", vault/destination.h).
void create_backup(AppState& state, const std::filesystem::path& dest);

// What a restore asks of its callers once the old session is closed.
struct RestoreHooks {
  // Ends the phone pairing once the archive is checked and unpacked, before the
  // session is closed; without the AppState lock.
  std::function<void()> cancel_pending_sync;
  std::function<void()> reset_session_ui;  // after the swap, without the AppState lock
  std::function<void()> forget_saved_signin;  // failures ignored
};

// Replaces the vault with the one in the archive at `archive`; gives the folder
// now holding the previous vault, or none when there was none. Leaves the vault
// locked. Every refusal of the archive happens before anything changes.
std::optional<std::filesystem::path> restore_backup(AppState& state, const std::filesystem::path& archive,
                                                    const RestoreHooks& hooks);

// Moves "vault.db", "vault.meta.json", the log files, "blobs" and "aux" of `vault_dir`
// into a new "pre-restore-<stamp>" folder; none when none of them exists.
std::optional<std::filesystem::path> move_vault_aside(const std::filesystem::path& vault_dir);

}  // namespace lark::vault
