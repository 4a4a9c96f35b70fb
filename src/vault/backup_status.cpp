// Reading the automatic-backup status file.
#include "vault/backup_status.h"

#include "core/error.h"
#include "vault/location.h"

namespace lark::vault {

std::mutex& backup_status_mutex() {
  static std::mutex* mu = new std::mutex;  // outlives detached copy threads
  return *mu;
}

std::optional<AutoBackupStatus> read_backup_status(const std::filesystem::path& vault_dir) {
  std::string text;
  try {
    std::lock_guard g(backup_status_mutex());
    text = read_utf8_file(vault_dir / AUTO_BACKUP_STATUS_FILE);
  } catch (const core::AppError&) {
    return std::nullopt;
  }
  auto tab1 = text.find('\t');
  if (tab1 == std::string::npos) return std::nullopt;
  AutoBackupStatus s;
  s.ok = text.compare(0, tab1, "ok") == 0;
  auto tab2 = text.find('\t', tab1 + 1);
  if (tab2 == std::string::npos) {
    s.at = text.substr(tab1 + 1);
  } else {
    s.at = text.substr(tab1 + 1, tab2 - tab1 - 1);
    s.message = text.substr(tab2 + 1);
  }
  return s;
}

}  // namespace lark::vault
