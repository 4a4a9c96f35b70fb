// The record of backups' temporary files outside the vault.
#include "vault/backup_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/json.h"
#include "vault/archive.h"
#include "vault/location.h"
#include "vault/pending_operation.h"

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

std::vector<fs::path> read_record(const fs::path& app) {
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
  } catch (const std::exception&) {
    // Nor does a damaged record.
  }
  return out;
}

void write_record(const fs::path& app, const std::vector<fs::path>& temps) {
  if (temps.empty()) {
    core::remove_file_durably(app / BACKUP_TEMPORARIES_FILE);
    return;
  }
  core::Json list = core::Json::array();
  for (const auto& t : temps) list.push_back(path_to_json(t));
  core::Json j = core::Json::object();
  j["temporaries"] = std::move(list);
  core::create_folders_durably(app);
  core::write_file_durably(app / BACKUP_TEMPORARIES_FILE, core::dump_pretty(j), 0600);
}

// Removes `t` when it is what a backup leaves under a temporary name: an
// entry of a folder (itself no link), a regular file with one link
// and a temporary name of our durable writes, that is empty or begins as an
// archive does (a backup writes the archive's first bytes before anything
// else). The check and the removal use the same folder descriptor, and the
// file is removed only while the name still leads to the file checked. True
// when it is gone or was never one of ours (forget it), false to keep it listed.
bool remove_if_backup_temporary(const fs::path& t) {
  const std::string name = t.filename().string();
  // The final name is the temporary one without its dot and suffix.
  const std::string final_name = name.size() > 22 ? name.substr(1, name.size() - 22) : std::string();
  if (!t.is_absolute() || !core::is_temporary_name_of(name, final_name)) return true;
  int dir = ::open(t.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno != EACCES && errno != EIO;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_dir{dir};
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != EACCES && errno != EIO;
  Close close_file{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return true;
  char head[ARCHIVE_MAGIC.size()] = {};
  const std::size_t want = std::min<std::size_t>(sizeof head, static_cast<std::size_t>(st.st_size));
  if (want > 0 && ::pread(fd, head, want, 0) != static_cast<ssize_t>(want)) return false;
  if (std::string_view(head, want) != ARCHIVE_MAGIC.substr(0, want)) return true;  // not an archive: the user's
  struct stat now {};
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    return true;
  }
  if (core::file_ops().unlinkat(dir, name.c_str(), 0) != 0) return errno == ENOENT;
  (void)::fsync(dir);  // best effort: a name a crash brings back is only a temporary
  return true;
}

}  // namespace

RecordedTemporary::RecordedTemporary(fs::path app_folder, fs::path temp)
    : app_(std::move(app_folder)), temp_(std::move(temp)) {
  std::lock_guard g(record_mutex());
  auto temps = read_record(app_);
  if (std::find(temps.begin(), temps.end(), temp_) == temps.end()) temps.push_back(temp_);
  write_record(app_, temps);
  in_use().insert(temp_);
}

RecordedTemporary::~RecordedTemporary() {
  std::lock_guard g(record_mutex());
  in_use().erase(temp_);
  auto temps = read_record(app_);
  std::erase(temps, temp_);
  try {
    write_record(app_, temps);
  } catch (...) {
    // Left in the record: the next sweep finds the file gone and forgets it.
  }
}

void remove_left_temporaries(const fs::path& app_folder) {
  try {
    std::lock_guard g(record_mutex());
    auto temps = read_record(app_folder);
    if (temps.empty()) return;
    std::vector<fs::path> kept;
    for (const auto& t : temps) {
      if (in_use().count(t)) {
        kept.push_back(t);
        continue;
      }
      if (!remove_if_backup_temporary(t)) kept.push_back(t);
    }
    write_record(app_folder, kept);
  } catch (...) {
  }
}

}  // namespace lark::vault
