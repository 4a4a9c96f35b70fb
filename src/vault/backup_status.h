// "auto-backup-status.txt" in the vault folder: the outcome of the last
// automatic backup, one line of three tab-separated fields (ok/err, time,
// message).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace lark::vault {

inline constexpr const char* AUTO_BACKUP_STATUS_FILE = "auto-backup-status.txt";
inline constexpr const char* AUTO_BACKUP_STAGING_PREFIX = ".auto-backup-staging-";

struct AutoBackupStatus {
  bool ok = false;      // the first field is exactly "ok"
  std::string at;       // the second field
  std::string message;  // the rest after the second tab; empty without one
};

// The status of `vault_dir`, or none when the file is absent, unreadable, not
// UTF-8, or has no tab. Read under backup_status_mutex().
std::optional<AutoBackupStatus> read_backup_status(const std::filesystem::path& vault_dir);

// Held by every writing and reading of the status file, and by an automatic
// backup from the moment its archive appears under its final name until its
// status says so: whoever sees the new archive and then asks for the status
// gets that backup's outcome, never the one before it (nor none at all).
std::mutex& backup_status_mutex();

}  // namespace lark::vault
