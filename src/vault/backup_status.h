// "auto-backup-status.txt" in the vault folder: the outcome of the last
// automatic backup, one line of three tab-separated fields (ok/err, time,
// message).
#pragma once

#include <cstdint>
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
// UTF-8, or has no tab. While an automatic backup of that folder is put in
// place (PublishedOutcome), its outcome instead.
std::optional<AutoBackupStatus> read_backup_status(const std::filesystem::path& vault_dir);

// The outcome of an automatic backup of `vault_dir`, answered by
// read_backup_status from just before its archive is renamed into place until
// this object is gone, once its status file has been written: whoever sees
// the new archive and then asks for the status gets that backup's outcome,
// never the attempt before it (nor none at all), and no reader ever waits for
// the backup folder (a slow or stalled disk) to get it.
class PublishedOutcome {
 public:
  PublishedOutcome(std::filesystem::path vault_dir, AutoBackupStatus status);
  ~PublishedOutcome();
  PublishedOutcome(const PublishedOutcome&) = delete;
  PublishedOutcome& operator=(const PublishedOutcome&) = delete;
  const AutoBackupStatus& status() const { return status_; }

 private:
  std::uint64_t id_;
  AutoBackupStatus status_;
};

}  // namespace lark::vault
