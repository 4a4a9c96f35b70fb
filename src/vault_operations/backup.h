// Manual backup, verify and restore of the vault.
//
// create_backup holds the AppState lock for the checkpoint and a snapshot of
// the vault's files (vault/snapshot.h), and writes the archive from the
// snapshot without it. restore_backup checks the archive's structure (allowed names, none
// twice, no more entries than a vault holds, vault settings an unlock can use)
// before it writes anything, then unpacks it into a staging folder inside the
// vault folder while checking its digest, and syncs that folder once. Only
// then, with the session locked, does the swap run (old vault aside, new one
// in), recorded as a pending operation (vault/pending_operation.h) so that a
// start after a crash finishes it; a failed swap puts the old vault back. A cancellation ("lock", quit)
// before the swap ends the restore with the vault as it was.
//
// Backups and restores call the session (vault/session.h); the session never
// calls them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancel.h"
#include "core/json.h"
#include "vault/pending_operation.h"
#include "vault/state.h"

namespace lark::vault {

// Writes an archive of the open vault to `dest` and records "last_backup_at".
// Refuses a destination inside the vault or application folder (kind
// "validation", file_safety/destination.h). A cancellation through `cancel` ("lock",
// quit) ends it with the "locked" error and `dest` as it was.
void create_backup(AppState& state, const std::filesystem::path& dest, const core::CancelToken& cancel = {});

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
// locked, with the note of vault/restore_note.h. Every refusal of the archive
// (kind "io"), and a cancellation through `cancel` (kind "locked"), happens
// before the vault changes. `cancel` is checked per entry and per chunk of
// data, and once more with the AppState lock held just before the swap.
std::optional<std::filesystem::path> restore_backup(AppState& state, const std::filesystem::path& archive,
                                                    const RestoreHooks& hooks, const core::CancelToken& cancel = {});

// remove_unused_restore_staging: vault/pending_operation.h.

// Settles a restore cut short (its record in "operation-pending.json"):
// finishes the swap past its point of no return, else undoes it. Installed
// with install_operation_settlers (vault_operations/operation_settlers.h).
std::optional<std::string> settle_restore(const std::filesystem::path& app_folder, const core::Json& details,
                                          const SettleEnvironment& env);

// Tests only: called after each entry a restore has unpacked, with the number
// unpacked so far. nullptr removes it.
void set_restore_probe_for_testing(std::function<void(std::size_t entries)> probe);

// Moves "vault.db", "vault.meta.json", the log files, "blobs" and "aux" of `vault_dir`
// into a new "pre-restore-<stamp>" folder; none when none of them exists.
std::optional<std::filesystem::path> move_vault_aside(const std::filesystem::path& vault_dir);

}  // namespace lark::vault
