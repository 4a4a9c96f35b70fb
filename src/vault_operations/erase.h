// Erasing everything the program keeps on this computer, and the list of it
// that the page shows first.
//
// What is removed: the vault's own files (and the vault folder once nothing
// else is left in it), the application folder, the web view's data and cache
// folders, the saved sign-in with its keyring item and quick-unlock marker,
// and, when the user ticks them, the automatic-backup folder's backups and
// exported folders. Every removal goes through the safety rule of
// file_safety/removal.h and never follows links. A folder the program did not make
// is never removed whole: in the vault folder and the automatic-backup folder
// only the program's own files go, then the folder itself when it is empty.
// Failures of single removals are reported row by row, never as an error of
// the command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/keyring.h"
#include "file_safety/removal.h"
#include "vault/pending_operation.h"
#include "vault/state.h"

namespace lark::vault {

struct RemovableItem {
  std::string id;     // "vault", "settings", "residue", or the path of an outside folder
  std::string label;
  std::string path;
  std::uint64_t bytes = 0;
  std::string kind;   // "core" (always removed) or "outside" (only when ticked)
  std::string note;

  // {"id","label","path","bytes","kind","note"}
  core::Json to_json() const;
};

struct EraseReport {
  std::vector<std::string> deleted;
  RemovalFailures failed;
  bool uninstaller_started = false;
  bool uninstaller_missing = false;

  // {"deleted","failed","uninstallerStarted","uninstallerMissing"}
  core::Json to_json() const;
};

inline constexpr std::string_view REFUSED_FOLDER = "Refused: not a folder Larkspindle will delete.";

// What the two commands need from outside the vault core.
struct EraseEnvironment {
  // The protected places for a home folder (tests give a fake home's).
  std::function<ProtectedPlaces(const std::filesystem::path& home)> places = protected_places;
  platform::Keyring* keyring = nullptr;
  // After the session is closed, without the AppState lock.
  std::function<void()> reset_session_ui;
  // Ends the phone pairing before the session is closed, without the AppState lock.
  std::function<void()> cancel_pending_sync;
};

// "list_removable_items".
std::vector<RemovableItem> list_removable_items(AppState& state, const std::vector<std::string>& export_paths,
                                                const EraseEnvironment& env = {});

// "erase_everything": closes the session, forgets the vault folder, clears the
// web view's data and removes everything above; `also_delete` names the
// outside folders to remove too. Linux has no uninstaller: with `uninstall`
// the report says "uninstallerMissing" and the program keeps running. The
// plan is recorded in "operation-pending.json" before anything changes; when
// that record cannot be written the erase is refused (kind io) with nothing
// changed. Each folder it removed from is synced before the record goes, and
// the vault folder's removals before "location.json" goes; the vault's
// "vault.meta.json" goes last of its files. "instance.lock" stays, with the
// application folder around it, while this process lives and holds it.
EraseReport erase_everything(AppState& state, const std::vector<std::string>& also_delete, bool uninstall,
                             const EraseEnvironment& env = {});

// True for the vault folder's own entries: the database and its log files,
// the metadata (and a pending one), "blobs" and "aux", the automatic-backup status and
// staging files, restore and password-change leftovers, and the temporary
// files of their durable writes.
bool is_vault_own_name(std::string_view name);

// True for an automatic backup's file name (is_auto_backup_name) and for its
// copy in progress (the same name + ".tmp").
bool is_our_backup_file(std::string_view name);

// Settles an erase cut short (its record in "operation-pending.json"): does
// what the recorded plan still has to do. Installed with
// install_operation_settlers (vault_operations/operation_settlers.h).
std::optional<std::string> settle_erase(const std::filesystem::path& app_folder, const core::Json& details,
                                        const SettleEnvironment& env);

}  // namespace lark::vault
