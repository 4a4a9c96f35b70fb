// "backup-temporaries.json" in the application folder: every temporary file
// or folder that a process killed at the wrong moment would strand (a
// backup's archive beside the file the user chose, an automatic backup's copy,
// a password change's safety archive and new metadata, an export's decrypted
// ".part", a calendar file's temporary, the PDF export's private print folder,
// the temporaries of the small records kept in the vault folder and of the
// saved sign-in), recorded
// before it is created and forgotten once it is renamed into place or
// removed. A process killed in between leaves the record, and the next start
// (each unlock settles it too) or the next backup removes what it names, only
// when it really is such a temporary and no writer of this process is still
// at it:
//   - every kind: an entry of a folder (itself no link) that is still the
//     folder the writer held (its recorded device and inode, when recorded),
//     owned by this user, removed through the descriptor it was checked on
//     and only while the name still leads to what was checked;
//   - a durable write's temporary (core::is_temporary_name_of): a regular
//     file with one link, empty or beginning as its kind does (an archive's
//     magic, "BEGIN:VCALENDAR", the metadata's "{", a status line's "ok\t" or
//     "err\t", a restore note's absolute path), and for a record of the vault
//     folder only under that record's name;
//   - an export's ".lark-export-<16 hex>.part", and the saved sign-in's
//     durable writes (under its two names): a regular file with one link and
//     mode 0600, as they are made (their content has no fixed beginning);
//   - an export's set of temporaries, recorded once for the whole export by
//     its stem ".lark-export-<16 hex>": every entry of that folder named
//     stem + "-" + a decimal number + ".part" that is a regular file with one
//     link and mode 0600 (each checked and removed as above);
//   - a print folder ".larkspindle-pdf-<12 hex>": a folder of mode 0700
//     holding nothing but "print.pdf" (a regular file with one link, empty or
//     beginning "%PDF-"), removed with it;
//   - an automatic backup's staging archive ".auto-backup-staging-<n>.tmp"
//     in the vault folder, kept from its rename until its copy is made: a
//     regular file with one link, empty or beginning as an archive does;
//   - a backup's snapshot folder ".backup-snapshot-<16 hex>" in the vault
//     folder (vault_operations/snapshot.h), only in the folder of the recorded device
//     and inode: a folder of mode 0700 holding nothing but the files a
//     snapshot keeps and its document folders, removed with them (an entry
//     recorded without a kind under a snapshot's name, as builds before the
//     snapshot kind wrote it, is read as a snapshot: no archive's temporary
//     has such a name).
// Anything else the record names (a damaged or forged record, a file that
// only looks like one of ours) is forgotten, not removed.
//
// The record is a JSON object {"temporaries": [path, ...], "heldFolders":
// [{"temporary": path, "device": n, "inode": n}, ...], "kinds":
// [{"temporary": path, "kind": name}, ...]}, written durably; one mutex of
// this process guards it. A temporary's path is its folder's real path (read
// from the descriptor the writer wrote through, where it holds one) and its
// name; the folder's device and inode, when recorded, must still be those of
// the folder found at that path, or nothing is removed: a path whose folders
// were swapped since never leads the clean-up elsewhere. A temporary without
// a kind is an archive's, as every temporary was before kinds were recorded;
// records without "heldFolders" or "kinds" (older ones) are read as before.
// An entry whose kind this build does not know (a newer build's) is forgotten
// alone, the other entries still cleaned; builds from before kinds existed
// check every entry as an archive's, so they forget what is not one.
//
// The record's own temporary (".backup-temporaries.json.<16 hex>.tmp") cannot
// be named in the record before it exists: it lies in the application folder
// by a fixed pattern, every write of the record happens under the mutex, and
// the clean-up removes, under that mutex, every regular file of that folder
// with that pattern (a writer of another process is ruled out by the lock on
// the application folder).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lark::vault {

inline constexpr std::string_view BACKUP_TEMPORARIES_FILE = "backup-temporaries.json";

class HeldFolder;

// What a recorded temporary is, for the check before it is removed.
enum class TemporaryKind {
  Archive,      // a vault archive's durable write (a backup, a safety archive)
  Calendar,     // a calendar file's durable write
  Metadata,     // "vault.meta.json.new"'s durable write
  Database,     // "vault.db.new", a password change's copy of the database
  BackupStatus, // "auto-backup-status.txt"'s durable write
  RestoreNote,  // "restore-pending.txt"'s durable write
  Export,       // an export's ".lark-export-<hex>.part" (as earlier builds recorded each)
  ExportSet,    // an export's ".lark-export-<hex>-<n>.part", recorded once by the stem ".lark-export-<hex>"
  PrintFolder,  // the PDF export's ".larkspindle-pdf-<hex>" folder
  SavedSignIn,  // the saved sign-in's durable writes ("remember.bin", "remember.touchid")
  Snapshot,     // a backup's ".backup-snapshot-<hex>" folder in the vault folder
  AutoBackupStaging,  // an automatic backup's ".auto-backup-staging-<n>.tmp" archive in the vault folder
};

// Records `temp` before it is created; forgets it when destroyed.
class RecordedTemporary {
 public:
  // Throws file_error when the record cannot be written (the writer is then
  // not started).
  RecordedTemporary(std::filesystem::path app_folder, std::filesystem::path temp,
                    TemporaryKind kind = TemporaryKind::Archive);
  // The same for a temporary made in a held folder of that device and inode.
  RecordedTemporary(std::filesystem::path app_folder, std::filesystem::path temp, dev_t folder_dev,
                    ino_t folder_ino, TemporaryKind kind = TemporaryKind::Archive);
  // The same for `name` made in `folder`, recorded by the folder's real path
  // (or `given`, the path it was opened by, when the system cannot name it).
  RecordedTemporary(std::filesystem::path app_folder, const HeldFolder& folder, const std::filesystem::path& given,
                    const std::string& name, TemporaryKind kind);
  ~RecordedTemporary();
  RecordedTemporary(const RecordedTemporary&) = delete;
  RecordedTemporary& operator=(const RecordedTemporary&) = delete;

 private:
  std::filesystem::path app_;
  std::filesystem::path temp_;
};

// The `before_create` of a durable write (core::DurableFile) by path whose
// temporary is recorded into `slot` in the application folder of this user
// (get_app_folder); `slot` must outlive the write.
std::function<void(const std::filesystem::path&)> record_temporary_into(std::optional<RecordedTemporary>& slot,
                                                                       TemporaryKind kind);

// What a folder of ours may hold, for remove_own_folder_at: regular files of
// this user that `file` accepts, told the folder they lie in ("" for the
// folder itself), their name, a descriptor open on them and their status (it
// answers empty when their content cannot be read), and the folders named in
// `subfolders` (of this user, mode 0700) holding only such files.
struct OwnFolderShape {
  std::function<std::optional<bool>(std::string_view folder, const std::string& name, int fd, const struct stat& st)>
      file;
  std::vector<std::string> subfolders;
};

// Removes the folder `name` in the folder held open as `parent_fd`, with what
// it holds, when it is one of ours: a folder of this user, mode 0700, holding
// nothing but what `shape` allows. Never follows a link; every entry is
// checked before anything is removed, and removed through the descriptor it
// was checked on while its name still leads to what was checked. True when
// it is gone or was never one of ours (something else lives there), false
// when it could not be read or removed (keep it listed).
bool remove_own_folder_at(int parent_fd, const std::string& name, const OwnFolderShape& shape);

// Removes the snapshot folder `name` of a backup (vault_operations/snapshot.h)
// in the folder held open as `parent_fd` when it is one (remove_own_folder_at):
// its files and its "blobs" and "aux" folders (names only: a hard link's other
// names stay), then itself. Never follows a link. True when it is gone or
// was never a snapshot of ours.
bool remove_vault_snapshot_at(int parent_fd, std::string_view name);

// Removes the recorded temporaries that no writer of this process is at, and
// forgets them; and the record's own left temporaries. Never throws.
void remove_left_temporaries(const std::filesystem::path& app_folder);

// Removes the temporary files (core::is_temporary_name_of) of `final_names`
// in `folder`: writes of those files that a crash cut short. Never throws.
void remove_temporaries_of(const std::filesystem::path& folder, std::initializer_list<std::string_view> final_names);

// A path as stored in the program's records (text, or {"hex": bytes} when not
// UTF-8), and back: "backup-temporaries.json" and the pending operation
// (vault/pending_operation.h).
core::Json path_to_json(const std::filesystem::path& p);
std::filesystem::path path_from_json(const core::Json& j);

}  // namespace lark::vault
