// "auto-backup-status.txt" in the vault folder: the outcome of the last
// automatic backup, one line of three tab-separated fields (ok/err, time,
// message).
#pragma once

#include <filesystem>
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
// UTF-8, or has no tab.
std::optional<AutoBackupStatus> read_backup_status(const std::filesystem::path& vault_dir);

}  // namespace lark::vault
