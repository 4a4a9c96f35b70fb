// "backup-temporaries.json" in the application folder: the temporary files
// that backups write outside the vault (a manual backup beside the file the
// user chose, an automatic backup's copy in the backup folder) and the
// snapshot folders they are archived from (vault/snapshot.h), recorded
// before each is created and forgotten once it is renamed into place or
// removed. A process killed in between leaves the record, and the next start
// or the next backup removes the file: only a regular file (never a link)
// with one link, whose name is a temporary name of our durable writes
// (core::is_temporary_name_of), that is empty or begins as a vault archive
// does, and that no backup of this process is still writing. Anything else
// the record names (a damaged or forged record) is forgotten, not removed.
// A snapshot folder is removed only by its own name's pattern, in the folder
// of the recorded device and inode, and only its files and document folders.
//
// The record is a JSON object {"temporaries": [path, ...], "heldFolders":
// [{"temporary": path, "device": n, "inode": n}, ...]}, written durably; one
// mutex of this process guards it. A temporary's path is its folder's real
// path (read from the descriptor the backup wrote through) and its name; the
// folder's device and inode, when recorded, must still be those of the folder
// found at that path, or the file is not removed: a path whose folders were
// swapped since never leads the clean-up elsewhere. Records without
// "heldFolders" (older ones) are read as before.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace lark::vault {

inline constexpr std::string_view BACKUP_TEMPORARIES_FILE = "backup-temporaries.json";

// Records `temp` before it is created; forgets it when destroyed.
class RecordedTemporary {
 public:
  // Throws file_error when the record cannot be written (the backup is then
  // not started).
  RecordedTemporary(std::filesystem::path app_folder, std::filesystem::path temp);
  // The same for a temporary made in a held folder of that device and inode.
  RecordedTemporary(std::filesystem::path app_folder, std::filesystem::path temp, dev_t folder_dev,
                    ino_t folder_ino);
  ~RecordedTemporary();
  RecordedTemporary(const RecordedTemporary&) = delete;
  RecordedTemporary& operator=(const RecordedTemporary&) = delete;

 private:
  std::filesystem::path app_;
  std::filesystem::path temp_;
};

// Removes the recorded temporaries that no backup of this process is writing,
// and forgets them. Never throws.
void remove_left_temporaries(const std::filesystem::path& app_folder);

}  // namespace lark::vault
