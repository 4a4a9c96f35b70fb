// "backup-temporaries.json" in the application folder: the temporary files
// that backups write outside the vault (a manual backup beside the file the
// user chose, an automatic backup's copy in the backup folder), recorded
// before each is created and forgotten once it is renamed into place or
// removed. A process killed in between leaves the record, and the next start
// or the next backup removes the file: only a regular file (never a link)
// with one link, whose name is a temporary name of our durable writes
// (core::is_temporary_name_of), that is empty or begins as a vault archive
// does, and that no backup of this process is still writing. Anything else
// the record names (a damaged or forged record) is forgotten, not removed.
//
// The record is a JSON object {"temporaries": [path, ...]}, written durably;
// one mutex of this process guards it.
#pragma once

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
