// The record of a whole-vault operation under way, and settling it at start.
#include "vault/pending_operation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/hex.h"
#include "core/path_text.h"
#include "file_safety/backup_temporaries.h"
#include "file_safety/file_names.h"
#include "file_safety/file_steps.h"
#include "file_safety/key_change_lock.h"
#include "file_safety/location.h"
#include "file_safety/removal.h"
#include "file_safety/snapshot_gate.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// The operations whose settle functions the operations above the store
// install, and the one installed for each.
struct InstalledSettler {
  std::string_view operation;
  OperationSettler settle = nullptr;
};

struct InstalledSettlers {
  std::mutex mu;
  InstalledSettler list[2] = {{"erase"}, {"restore"}};
};

InstalledSettlers& installed_settlers() {
  static InstalledSettlers s;
  return s;
}

InstalledSettler* installed_settler(InstalledSettlers& s, std::string_view operation) {
  for (auto& e : s.list) {
    if (e.operation == operation) return &e;
  }
  return nullptr;
}

// The settle function of `operation`: the setup's, an installed one, or none
// for a name no operation writes. An operation above the store whose settler
// is not installed is an internal error (the record is kept).
OperationSettler settler_of(std::string_view operation) {
  if (operation == "setup") return settle_setup;
  auto& s = installed_settlers();
  std::lock_guard g(s.mu);
  const InstalledSettler* e = installed_settler(s, operation);
  if (!e) return nullptr;
  if (!e->settle) throw core::internal_error("no settle function is installed for \"" + std::string(operation) + "\"");
  return e->settle;
}

}  // namespace

void set_operation_settler(std::string_view operation, OperationSettler settle) {
  auto& s = installed_settlers();
  std::lock_guard g(s.mu);
  InstalledSettler* e = installed_settler(s, operation);
  if (!e) throw core::internal_error("no operation \"" + std::string(operation) + "\" has a settle function");
  e->settle = settle;
}

fs::path record_path_value(const core::Json& value) {
  fs::path p;
  try {
    p = path_from_json(value);
  } catch (const std::exception&) {
    throw UnusableRecord("a path is neither text nor bytes");
  }
  if (!p.is_absolute() || p == p.root_path() || p.native().find('\0') != std::string::npos) {
    throw UnusableRecord("a path is not an absolute folder");
  }
  for (const auto& c : p) {
    if (c == "..") throw UnusableRecord("a path has a \"..\" component");
  }
  return p;
}

fs::path record_path(const core::Json& details, std::string_view key) {
  const std::string k(key);
  if (!details.is_object() || !details.contains(k)) throw UnusableRecord("missing " + k);
  return record_path_value(details[k]);
}

bool same_path(const fs::path& a, const fs::path& b) {
  return (a / "").lexically_normal() == (b / "").lexically_normal();
}

bool record_bool(const core::Json& details, std::string_view key) {
  const std::string k(key);
  if (!details.is_object() || !details.contains(k) || !details[k].is_boolean()) throw UnusableRecord("no flag " + k);
  return details[k].get<bool>();
}

const core::Json& record_array(const core::Json& details, std::string_view key) {
  const std::string k(key);
  if (!details.is_object() || !details.contains(k) || !details[k].is_array()) throw UnusableRecord("no list " + k);
  return details[k];
}

std::string unfinished_operation_text(const fs::path& folder, const std::string& cause) {
  return "Larkspindle could not finish what it was doing when it last stopped: the folder " +
         lossy_utf8(folder.native()) + " could not be changed (" + cause + "). Check that it can be written, then try again.";
}

void write_pending_operation(const fs::path& app_folder, const PendingOperation& op) {
  core::Json j = core::Json::object();
  j["operation"] = op.operation;
  for (auto it = op.details.begin(); it != op.details.end(); ++it) j[it.key()] = it.value();
  core::create_folders_durably(app_folder);
  core::write_file_durably(app_folder / PENDING_OPERATION_FILE, core::dump_pretty(j), 0600);
}

std::optional<PendingOperation> read_pending_operation(const fs::path& app_folder) {
  const fs::path file = app_folder / PENDING_OPERATION_FILE;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    // No record of ours: a link goes (never followed), an empty folder goes,
    // anything else stays and reads as none (writing the record then fails
    // and names it).
    if (S_ISLNK(st.st_mode) ? core::file_ops().unlink(file.c_str()) == 0 : ::rmdir(file.c_str()) == 0) {
      try {
        core::fsync_folder(app_folder);
      } catch (const core::AppError&) {
      }
    }
    return std::nullopt;
  }
  PendingOperation op;
  try {
    core::Json j = core::parse_strict(read_utf8_file(file));
    if (j.is_object() && j.contains("operation") && j["operation"].is_string()) {
      op.operation = j["operation"].get<std::string>();
      j.erase("operation");
      op.details = std::move(j);
    }
  } catch (const std::exception&) {
    op.operation.clear();
  }
  return op;
}

void clear_pending_operation(const fs::path& app_folder) {
  core::remove_file_durably(app_folder / PENDING_OPERATION_FILE);
}

std::optional<std::string> settle_pending_operation(const fs::path& app_folder, const SettleEnvironment& env) {
  std::optional<std::string> refusal;
  try {
    if (auto op = read_pending_operation(app_folder)) {
      // Finishing a change moves or rewrites the vault's files: an automatic
      // backup of a lock still linking them keeps them whole first.
      wait_until_snapshots_taken();
      bool known = false;
      if (const OperationSettler settle = settler_of(op->operation)) {
        known = true;
        try {
          refusal = settle(app_folder, op->details, env);
        } catch (const UnusableRecord&) {
          known = false;  // not what the operation wrote: dropped below, nothing else touched
        }
      }
      // A record nothing here can act on (damaged or made by hand) describes
      // no change this build could finish.
      if (!known) clear_pending_operation(app_folder);
    }
  } catch (const SettleFailure& e) {
    refusal = unfinished_operation_text(e.folder, e.cause);
  } catch (const core::AppError& e) {
    refusal = unfinished_operation_text(app_folder, e.message);
  } catch (const std::exception& e) {
    refusal = unfinished_operation_text(app_folder, e.what());
  }
  retry_unfinished_setups(app_folder);
  try {
    // Temporary files of our own small files that a crash left before their rename.
    remove_temporaries_of(app_folder, {PENDING_OPERATION_FILE, "location.json"});
    remove_left_temporaries(app_folder);
    if (auto dir = read_location_pointer(app_folder)) remove_unused_restore_staging(app_folder, *dir);
  } catch (const std::exception&) {
  }
  return refusal;
}

namespace {

using FileTime = fs::file_time_type;

std::int64_t to_ticks(FileTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
FileTime from_ticks(std::int64_t n) {
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(n)));
}

// The entries of "unfinished-setups.json": {"setups": [{"since": ns, "setup": fields}]}.
// A damaged file names nothing we could prove is ours.
//
// "since" is the time of the setup's own record: no file older than it is
// the setup's. A field of a file could say any time, and an early one would
// make a live vault's files the setup's; so the file's own modification time,
// which the writer sets to the earliest of its entries, is the earliest any
// entry may claim. A later "since" only spares more files.
core::Json read_unfinished_setups(const fs::path& app) {
  const fs::path file = app / UNFINISHED_SETUPS_FILE;
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return core::Json::array();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return core::Json::array();
  const auto written = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const std::int64_t floor = to_ticks(std::chrono::time_point_cast<FileTime::duration>(written));
  try {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::Json::array();
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    core::Json j = core::parse_strict(text);
    core::Json out = core::Json::array();
    for (auto e : j.at("setups")) {
      if (e.is_object() && e.contains("since") && e["since"].is_number_integer() && e.contains("setup") &&
          e["setup"].is_object()) {
        e["since"] = std::max(e["since"].get<std::int64_t>(), floor);
        out.push_back(std::move(e));
      }
    }
    return out;
  } catch (const std::exception&) {
    return core::Json::array();
  }
}

// Writes `entries`, the file's modification time set to the earliest "since"
// before it takes the final name.
void write_unfinished_setups(const fs::path& app, const core::Json& entries) {
  if (entries.empty()) {
    core::remove_file_durably(app / UNFINISHED_SETUPS_FILE);
    return;
  }
  std::int64_t earliest = INT64_MAX;
  for (const auto& e : entries) earliest = std::min(earliest, e["since"].get<std::int64_t>());
  core::Json j = core::Json::object();
  j["setups"] = entries;
  core::DurableFile out(app / UNFINISHED_SETUPS_FILE, 0600);
  out.write(core::dump_pretty(j));
  const auto sys = std::chrono::file_clock::to_sys(from_ticks(earliest));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch());
  const auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(secs.count()), static_cast<long>((ns - secs).count())}};
  if (::futimens(out.fd(), times) != 0) throw core::file_error_errno(errno);
  out.commit();
}

}  // namespace

void defer_unfinished_setup(const fs::path& app_folder, const core::Json& details) {
  const fs::path record = app_folder / PENDING_OPERATION_FILE;
  std::error_code ec;
  const FileTime since = fs::last_write_time(record, ec);
  if (ec) throw core::file_error(ec);
  core::Json entries = read_unfinished_setups(app_folder);
  core::Json entry = core::Json::object();
  entry["since"] = to_ticks(since);
  entry["setup"] = details;
  for (const auto& e : entries) {
    if (e == entry) return;  // a crash came after the last deferral
  }
  entries.push_back(std::move(entry));
  write_unfinished_setups(app_folder, entries);
}

std::optional<std::string> retry_unfinished_setups(const fs::path& app_folder, const std::optional<fs::path>& folder) {
  std::optional<std::string> refusal;
  try {
    const core::Json entries = read_unfinished_setups(app_folder);
    if (entries.empty()) return std::nullopt;
    core::Json kept = core::Json::array();
    for (const auto& e : entries) {
      try {
        undo_setup_files(app_folder, e["setup"], from_ticks(e["since"].get<std::int64_t>()));
        remove_setup_folders(e["setup"]);
      } catch (const SettleFailure& f) {
        kept.push_back(e);
        if (folder && same_folder(record_path(e["setup"], "vaultDir"), *folder)) {
          refusal = unfinished_operation_text(f.folder, f.cause);
        }
      } catch (const std::exception&) {
        // Not a setup's record after all: forgotten.
      }
    }
    if (kept.size() != entries.size()) write_unfinished_setups(app_folder, kept);
  } catch (const std::exception&) {
  }
  return refusal;
}

RecordedVault settle_and_find_vault(const SettleEnvironment& env) {
  const fs::path app = get_app_folder();
  std::unique_lock change_guard(key_change_mutex(), std::defer_lock);
  while (!change_guard.try_lock_for(std::chrono::milliseconds(20))) {
    if (password_change_running().load(std::memory_order_acquire)) {
      // A password change runs on the open vault for minutes: nothing is
      // pending while it does (the unlock that opened the vault settled it,
      // and nothing that writes a record runs beside the change), and its
      // vault stays in place throughout. The vault is found without waiting.
      RecordedVault out;
      out.dir = read_location_pointer(app);
      out.initialized = out.dir && vault_exists(*out.dir);
      return out;
    }
  }
  auto refusal = settle_pending_operation(app, env);
  RecordedVault out;
  out.dir = read_location_pointer(app);
  out.initialized = out.dir && (vault_exists(*out.dir) || refusal || retry_unfinished_setups(app, *out.dir));
  return out;
}

namespace {

// The restores of this process whose staging folders are being written.
struct RestoreStagings {
  std::mutex mu;
  std::set<fs::path> in_use;
};

RestoreStagings& restore_stagings() {
  static RestoreStagings s;
  return s;
}

}  // namespace

RestoreStagingInUse::RestoreStagingInUse(fs::path p) : p_(std::move(p)) {
  std::lock_guard g(restore_stagings().mu);
  restore_stagings().in_use.insert(p_);
}

RestoreStagingInUse::~RestoreStagingInUse() {
  std::lock_guard g(restore_stagings().mu);
  restore_stagings().in_use.erase(p_);
}

void remove_unused_restore_staging(const fs::path& app_folder, const fs::path& vault_dir) {
  std::optional<fs::path> pending;
  if (auto op = read_pending_operation(app_folder); op && op->operation == "restore") {
    try {
      pending = path_from_json(op->details.at("staging"));
    } catch (...) {
      return;  // a record that cannot be read: keep everything
    }
  }
  std::error_code ec;
  for (fs::directory_iterator it(vault_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!p.filename().string().starts_with(RESTORE_STAGING_PREFIX)) continue;
    std::error_code st;
    if (!it->is_directory(st) || it->is_symlink(st)) continue;
    if (pending && *pending == p) continue;
    {
      std::lock_guard g(restore_stagings().mu);
      if (restore_stagings().in_use.count(p)) continue;
    }
    remove_quietly(p);
  }
}

}  // namespace lark::vault
