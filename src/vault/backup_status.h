// "auto-backup-status.txt" in the vault folder: the outcome of the last
// automatic backup, one line of three tab-separated fields (ok/err, time,
// message).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "file_safety/file_names.h"

namespace lark::vault {

// AUTO_BACKUP_STATUS_FILE and AUTO_BACKUP_STAGING_PREFIX: file_safety/file_names.h.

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

// The automatic backups of this process whose copy threads are running. A
// thread removes itself when it ends; waiters are woken then.
struct AutoBackupCopies {
  std::mutex mu;
  std::condition_variable changed;
  std::set<std::filesystem::path> staging;  // staging files in use
  std::set<std::string> temps;              // names of the backup-folder copies being written
  std::size_t running = 0;
};
AutoBackupCopies& auto_backup_copies();

// The backup name inside a temporary copy's name (".<name>.<random>.tmp").
std::optional<std::string_view> temp_copy_target(std::string_view name);

// True for a staging archive of an automatic backup (or a temporary file of
// one) that no running backup uses any more: left by a process that ended.
bool is_stale_auto_backup_staging(const std::filesystem::path& file);

}  // namespace lark::vault
