// Automatic backups: on lock, close and quit, an archive of the open vault is
// made quickly inside the vault folder under a staging name, and a copy thread
// moves it into the chosen backup folder, keeps the five newest automatic
// backups there and records the outcome in "auto-backup-status.txt".
//
// Copy threads are tracked: quit and close wait for running copies (bounded),
// and the after-unlock tidy-up never removes the staging file of a copy that
// is still running. Several copies may run at once, each with its own
// sequence number. Nothing here reports an error to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vault/backup_status.h"
#include "vault/hooks.h"
#include "vault/state.h"

namespace lark::vault {

inline constexpr std::size_t AUTO_BACKUPS_KEPT = 5;

// A file name that begins with "larkspindle-auto-" (or the older "tamrick-auto-")
// and ends with ".larkspindle" (or ".tamrick"), valid UTF-8.
bool is_auto_backup_name(std::string_view name);

// The order of an automatic backup: its time stamp and sequence number, read
// from a name of the full pattern (prefix, "YYYY-MM-DDTHH-MM-SSZ", "-", digits,
// extension); none for other names.
struct AutoBackupOrder {
  std::string stamp;
  std::uint64_t sequence = 0;
  auto operator<=>(const AutoBackupOrder&) const = default;
};
std::optional<AutoBackupOrder> auto_backup_order(std::string_view name);

// "larkspindle-auto-<stamp>-<sequence, at least three digits>.larkspindle".
std::string auto_backup_name(std::string_view stamp_for_file, std::uint64_t sequence);

// Writes the status file ("ok"/"err", the time, the message with tabs and line
// feeds made blanks); failures are ignored.
void write_auto_backup_status(const std::filesystem::path& vault_dir, bool ok, std::string_view message);

// The automatic backup of an open session (the caller holds the AppState
// lock): nothing when no backup folder is set; the status "err" when the
// folder is refused by check_auto_backup_folder; otherwise a snapshot of the
// vault's files (vault/snapshot.h), taken under the lock, and a copy thread
// that writes the staging archive (mode 0600) from it, without the lock, and
// copies that into the backup folder keeping its mode. When the session
// closes right after (`after`), the snapshot links the database rather than
// copying it, so the lock does not wait for a copy of it. The status is
// "err" also when the new backup is gone after pruning. Never throws.
void run_auto_backup_now(VaultSession& session, AfterAutoBackup after = AfterAutoBackup::StaysOpen);

// Deletes all but the AUTO_BACKUPS_KEPT newest automatic backups in `dir`, by
// time stamp and sequence, and stale temporary copies of that pattern left by
// an interrupted copy. The backup named `just_written` is never deleted and is
// always one of those kept; names dated more than a day ahead of the clock are
// left out of the ranking (and kept), as are names that do not follow the full
// pattern. Only regular files of this user that begin as an archive does are
// counted or removed.
void prune_auto_backups(const std::filesystem::path& dir, std::string_view just_written = {});
// The same in the folder held open as `dir_fd` (links in it are never followed).
void prune_auto_backups_in(int dir_fd, std::string_view just_written = {});

// Refuses (kind "validation") a folder for automatic backups that is not an
// absolute path, or that lies at or below the vault folder `vault_dir` or the
// application folder once symbolic links and ".." are followed
// (check_write_destination, file_safety/destination.h): backups kept there would
// be archived into every later backup. Each backup opens and checks the
// folder again (open_write_destination) and writes only into the folder it
// holds.
void check_auto_backup_folder(std::string_view dir, const std::filesystem::path& vault_dir);

// Waits until no copy thread is running or `limit` has passed; true when none
// is left running.
bool wait_for_auto_backup_copies(std::chrono::milliseconds limit);

// is_stale_auto_backup_staging: vault/backup_status.h.

// Installs run_auto_backup_now as the lock, close and quit seam.
void install_auto_backup();

}  // namespace lark::vault
