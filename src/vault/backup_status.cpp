// Reading the automatic-backup status file.
#include "vault/backup_status.h"

#include <mutex>
#include <vector>

#include "core/error.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace {

// One published outcome: a unique id, the vault folder it answers for, and its own copy of the
// status.
struct Published {
  std::uint64_t id;
  std::filesystem::path vault_dir;
  AutoBackupStatus status;
};

struct Outcomes {
  std::mutex mu;
  // Ids come from a pre-increment, so the first is 1 and none repeats within the process.
  std::uint64_t next = 0;
  std::vector<Published> list;  // in the order published
};

Outcomes& outcomes() {
  // Allocated once and never freed, so threads still running at exit can use it.
  static Outcomes* o = new Outcomes;  // outlives detached copy threads
  return *o;
}

}  // namespace

PublishedOutcome::PublishedOutcome(std::filesystem::path vault_dir, AutoBackupStatus status)
    : status_(std::move(status)) {
  auto& o = outcomes();
  std::lock_guard g(o.mu);
  // The id is taken and the entry appended under the same lock. The list order is therefore
  // publication order.
  id_ = ++o.next;
  o.list.push_back(Published{id_, std::move(vault_dir), status_});
}

PublishedOutcome::~PublishedOutcome() {
  auto& o = outcomes();
  std::lock_guard g(o.mu);
  // Removal is by id, so two outcomes for the same folder can overlap and each removes only its
  // own entry.
  std::erase_if(o.list, [&](const Published& p) { return p.id == id_; });
}

std::optional<AutoBackupStatus> read_backup_status(const std::filesystem::path& vault_dir) {
  {
    auto& o = outcomes();
    std::lock_guard g(o.mu);
    // Searching newest first means the most recently published outcome for a folder wins over
    // older ones.
    for (auto it = o.list.rbegin(); it != o.list.rend(); ++it) {
      if (it->vault_dir == vault_dir) return it->status;
    }
  }
  std::string text;
  try {
    text = read_utf8_file(vault_dir / AUTO_BACKUP_STATUS_FILE);
  } catch (const core::AppError&) {
    // Any read failure gives none rather than an error.
    return std::nullopt;
  }
  auto tab1 = text.find('\t');
  if (tab1 == std::string::npos) return std::nullopt;
  AutoBackupStatus s;
  // Only an exact "ok" first field counts as success; "OK" or "err" both give false.
  s.ok = text.compare(0, tab1, "ok") == 0;
  auto tab2 = text.find('\t', tab1 + 1);
  if (tab2 == std::string::npos) {
    // With one tab, everything after it is `at` and the message stays empty. Given "err\tT\tdisk
    // full", the result is ok false, at "T" and message "disk full".
    s.at = text.substr(tab1 + 1);
  } else {
    s.at = text.substr(tab1 + 1, tab2 - tab1 - 1);
    s.message = text.substr(tab2 + 1);
  }
  return s;
}

AutoBackupCopies& auto_backup_copies() {
  static AutoBackupCopies* c = new AutoBackupCopies;  // outlives every detached copy thread
  return *c;
}

std::optional<std::string_view> temp_copy_target(std::string_view name) {
  // Example: ".x.a1.tmp" becomes "x.a1" after trimming, and the last dot leaves "x". ".x.tmp"
  // leaves "x", which has no dot, so none is returned.
  if (!name.starts_with(".") || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(4);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(0, dot);
}

bool is_stale_auto_backup_staging(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  std::filesystem::path staging = file;
  // For a temporary file, the staging path checked is the one rebuilt from its name in the same
  // folder.
  if (name.starts_with(std::string(".") + AUTO_BACKUP_STAGING_PREFIX)) {
    // A temporary file of a staging archive: ".<staging name>.<random>.tmp".
    auto target = temp_copy_target(name);
    if (!target) return false;
    staging = file.parent_path() / std::string(*target);
  } else if (!name.starts_with(AUTO_BACKUP_STAGING_PREFIX)) {
    return false;
  }
  auto& c = auto_backup_copies();
  std::lock_guard g(c.mu);
  // A staging file is stale when no running copy lists it. The lookup is made under the copies'
  // lock.
  return c.staging.count(staging) == 0;
}

}  // namespace lark::vault
