// The record of backups' temporary files outside the vault.
#include "vault/backup_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/json.h"
#include "vault/archive.h"
#include "vault/location.h"
#include "vault/pending_operation.h"
#include "vault/snapshot.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

std::mutex& record_mutex() {
  static std::mutex mu;
  return mu;
}

// The temporaries this process is writing now.
std::set<fs::path>& in_use() {
  static std::set<fs::path>* s = new std::set<fs::path>;  // outlives detached copy threads
  return *s;
}

// The device and inode of the folder each temporary was made in, where known.
struct FolderId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};
std::vector<fs::path> read_record(const fs::path& app, std::map<fs::path, FolderId>* ids = nullptr) {
  std::vector<fs::path> out;
  const fs::path file = app / BACKUP_TEMPORARIES_FILE;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return out;
  try {
    core::Json j = core::parse_strict(read_utf8_file(file));
    for (const auto& p : j.at("temporaries")) {
      try {
        out.push_back(path_from_json(p));
      } catch (const std::exception&) {
        // A damaged entry names nothing we could prove is ours.
      }
    }
    if (ids && j.contains("heldFolders")) {
      for (const auto& h : j.at("heldFolders")) {
        const auto& dev = h.at("device");
        const auto& ino = h.at("inode");
        if (!dev.is_number_unsigned() || !ino.is_number_unsigned()) throw std::runtime_error("not a folder identity");
        (*ids)[path_from_json(h.at("temporary"))] = {dev.get<std::uint64_t>(), ino.get<std::uint64_t>()};
      }
    }
  } catch (const std::exception&) {
    // A damaged record names nothing we could prove is ours.
    out.clear();
    if (ids) ids->clear();
  }
  return out;
}

void write_record(const fs::path& app, const std::vector<fs::path>& temps,
                  const std::map<fs::path, FolderId>& ids) {
  if (temps.empty()) {
    core::remove_file_durably(app / BACKUP_TEMPORARIES_FILE);
    return;
  }
  core::Json list = core::Json::array();
  core::Json held = core::Json::array();
  for (const auto& t : temps) {
    list.push_back(path_to_json(t));
    if (auto it = ids.find(t); it != ids.end()) {
      core::Json h = core::Json::object();
      h["temporary"] = path_to_json(t);
      h["device"] = it->second.dev;
      h["inode"] = it->second.ino;
      held.push_back(std::move(h));
    }
  }
  core::Json j = core::Json::object();
  j["temporaries"] = std::move(list);
  if (!held.empty()) j["heldFolders"] = std::move(held);
  core::create_folders_durably(app);
  core::write_file_durably(app / BACKUP_TEMPORARIES_FILE, core::dump_pretty(j), 0600);
}

// Removes `t` when it is what a backup leaves under a temporary name: an
// entry of a folder (itself no link) that is still the folder the backup held
// (its recorded device and inode, when recorded), a regular file with one link
// and a temporary name of our durable writes, that is empty or begins as an
// archive does (a backup writes the archive's first bytes before anything
// else). The check and the removal use the same folder descriptor, and the
// file is removed only while the name still leads to the file checked. True
// when it is gone or was never one of ours (forget it), false to keep it listed.
bool remove_if_backup_temporary(const fs::path& t, const std::optional<FolderId>& id) {
  const std::string name = t.filename().string();
  if (is_vault_snapshot_name(name)) {
    // A backup's snapshot folder in the vault folder (vault/snapshot.h).
    if (!t.is_absolute() || !id) return true;
    core::Fd dir(::open(t.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return errno != EACCES && errno != EIO;
    struct stat ds {};
    if (::fstat(dir.get(), &ds) != 0) return false;
    if (static_cast<std::uint64_t>(ds.st_dev) != id->dev || static_cast<std::uint64_t>(ds.st_ino) != id->ino) {
      return true;
    }
    return remove_vault_snapshot_at(dir.get(), name);
  }
  // The final name is the temporary one without its dot and suffix.
  const std::string final_name = name.size() > 22 ? name.substr(1, name.size() - 22) : std::string();
  if (!t.is_absolute() || !core::is_temporary_name_of(name, final_name)) return true;
  core::Fd dir(::open(t.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno != EACCES && errno != EIO;
  struct stat ds {};
  if (::fstat(dir.get(), &ds) != 0) return false;
  if (id && (static_cast<std::uint64_t>(ds.st_dev) != id->dev || static_cast<std::uint64_t>(ds.st_ino) != id->ino)) {
    return true;  // another folder now has that path: what is there is not ours
  }
  core::Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno != EACCES && errno != EIO;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return true;
  char head[ARCHIVE_MAGIC.size()] = {};
  const std::size_t want = std::min<std::size_t>(sizeof head, static_cast<std::size_t>(st.st_size));
  if (want > 0 && ::pread(fd.get(), head, want, 0) != static_cast<ssize_t>(want)) return false;
  if (std::string_view(head, want) != ARCHIVE_MAGIC.substr(0, want)) return true;  // not an archive: the user's
  struct stat now {};
  if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    return true;
  }
  if (core::file_ops().unlinkat(dir.get(), name.c_str(), 0) != 0) return errno == ENOENT;
  (void)::fsync(dir.get());  // best effort: a name a crash brings back is only a temporary
  return true;
}

}  // namespace

RecordedTemporary::RecordedTemporary(fs::path app_folder, fs::path temp)
    : app_(std::move(app_folder)), temp_(std::move(temp)) {
  std::lock_guard g(record_mutex());
  std::map<fs::path, FolderId> ids;
  auto temps = read_record(app_, &ids);
  if (std::find(temps.begin(), temps.end(), temp_) == temps.end()) temps.push_back(temp_);
  write_record(app_, temps, ids);
  in_use().insert(temp_);
}

RecordedTemporary::RecordedTemporary(fs::path app_folder, fs::path temp, dev_t folder_dev, ino_t folder_ino)
    : app_(std::move(app_folder)), temp_(std::move(temp)) {
  std::lock_guard g(record_mutex());
  std::map<fs::path, FolderId> ids;
  auto temps = read_record(app_, &ids);
  if (std::find(temps.begin(), temps.end(), temp_) == temps.end()) temps.push_back(temp_);
  ids[temp_] = {static_cast<std::uint64_t>(folder_dev), static_cast<std::uint64_t>(folder_ino)};
  write_record(app_, temps, ids);
  in_use().insert(temp_);
}

RecordedTemporary::~RecordedTemporary() {
  std::lock_guard g(record_mutex());
  in_use().erase(temp_);
  std::map<fs::path, FolderId> ids;
  auto temps = read_record(app_, &ids);
  std::erase(temps, temp_);
  ids.erase(temp_);
  try {
    write_record(app_, temps, ids);
  } catch (...) {
    // Left in the record: the next sweep finds the file gone and forgets it.
  }
}

void remove_left_temporaries(const fs::path& app_folder) {
  try {
    std::lock_guard g(record_mutex());
    std::map<fs::path, FolderId> ids;
    auto temps = read_record(app_folder, &ids);
    if (temps.empty()) return;
    std::vector<fs::path> kept;
    std::map<fs::path, FolderId> kept_ids;
    for (const auto& t : temps) {
      std::optional<FolderId> id;
      if (auto it = ids.find(t); it != ids.end()) id = it->second;
      if (in_use().count(t) || !remove_if_backup_temporary(t, id)) {
        kept.push_back(t);
        if (id) kept_ids[t] = *id;
      }
    }
    write_record(app_folder, kept, kept_ids);
  } catch (...) {
  }
}

}  // namespace lark::vault
