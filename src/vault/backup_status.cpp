// Reading the automatic-backup status file.
#include "vault/backup_status.h"

#include <mutex>
#include <vector>

#include "core/error.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace {

struct Published {
  std::uint64_t id;
  std::filesystem::path vault_dir;
  AutoBackupStatus status;
};

struct Outcomes {
  std::mutex mu;
  std::uint64_t next = 0;
  std::vector<Published> list;  // in the order published
};

Outcomes& outcomes() {
  static Outcomes* o = new Outcomes;  // outlives detached copy threads
  return *o;
}

}  // namespace

PublishedOutcome::PublishedOutcome(std::filesystem::path vault_dir, AutoBackupStatus status)
    : status_(std::move(status)) {
  auto& o = outcomes();
  std::lock_guard g(o.mu);
  id_ = ++o.next;
  o.list.push_back(Published{id_, std::move(vault_dir), status_});
}

PublishedOutcome::~PublishedOutcome() {
  auto& o = outcomes();
  std::lock_guard g(o.mu);
  std::erase_if(o.list, [&](const Published& p) { return p.id == id_; });
}

std::optional<AutoBackupStatus> read_backup_status(const std::filesystem::path& vault_dir) {
  {
    auto& o = outcomes();
    std::lock_guard g(o.mu);
    for (auto it = o.list.rbegin(); it != o.list.rend(); ++it) {
      if (it->vault_dir == vault_dir) return it->status;
    }
  }
  std::string text;
  try {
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
