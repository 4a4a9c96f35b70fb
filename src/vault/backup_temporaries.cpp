// The record of backups' temporary files outside the vault.
#include "vault/backup_temporaries.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/json.h"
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
    for (const auto& p : j.at("temporaries")) out.push_back(path_from_json(p));
  } catch (const std::exception&) {
    // A damaged record names nothing we could prove is ours.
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
      struct stat st {};
      if (::lstat(t.c_str(), &st) != 0) continue;  // renamed into place, or removed
      const std::string name = t.filename().string();
      // The final name is the temporary one without its dot and suffix.
      const std::string final_name = name.size() > 22 ? name.substr(1, name.size() - 22) : std::string();
      if (!S_ISREG(st.st_mode) || !core::is_temporary_name_of(name, final_name)) continue;
      if (core::file_ops().unlink(t.c_str()) != 0) {
        kept.push_back(t);
        continue;
      }
      try {
        core::fsync_folder(t.parent_path());
      } catch (const core::AppError&) {
      }
    }
    write_record(app_folder, kept);
  } catch (...) {
  }
}

}  // namespace lark::vault
