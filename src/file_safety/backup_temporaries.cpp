// The record of the temporaries a crash could strand, and their removal.
#include "file_safety/backup_temporaries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

#include <dirent.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/path_text.h"
#include "file_safety/destination.h"
#include "file_safety/file_names.h"
#include "file_safety/location.h"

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
constexpr std::pair<TemporaryKind, std::string_view> kKindNames[] = {
    {TemporaryKind::Archive, "archive"},         {TemporaryKind::Calendar, "calendar"},
    {TemporaryKind::Metadata, "metadata"},       {TemporaryKind::BackupStatus, "backupStatus"},
    {TemporaryKind::RestoreNote, "restoreNote"}, {TemporaryKind::Export, "export"},
    {TemporaryKind::PrintFolder, "printFolder"}, {TemporaryKind::SavedSignIn, "savedSignIn"},
    {TemporaryKind::Snapshot, "snapshot"},       {TemporaryKind::ExportSet, "exportSet"},
    {TemporaryKind::AutoBackupStaging, "autoBackupStaging"}, {TemporaryKind::Database, "database"},
};

std::string_view kind_name(TemporaryKind k) {
  for (const auto& [kind, name] : kKindNames) {
    if (kind == k) return name;
  }
  return "archive";
}

using Kinds = std::map<fs::path, TemporaryKind>;

std::vector<fs::path> read_record(const fs::path& app, std::map<fs::path, FolderId>* ids = nullptr,
                                  Kinds* kinds = nullptr) {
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
    if (kinds && j.contains("kinds")) {
      for (const auto& k : j.at("kinds")) {
        const std::string name = k.at("kind").get<std::string>();
        const fs::path temporary = path_from_json(k.at("temporary"));
        const auto* found = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                         [&](const auto& e) { return e.second == name; });
        if (found == std::end(kKindNames)) {
          // A kind a newer build records: nothing here could prove what that
          // entry is, so it alone is forgotten; the rest are still ours.
          std::erase(out, temporary);
          if (ids) ids->erase(temporary);
          kinds->erase(temporary);
          continue;
        }
        (*kinds)[temporary] = found->first;
      }
    }
  } catch (const std::exception&) {
    // A damaged record names nothing we could prove is ours.
    out.clear();
    if (ids) ids->clear();
    if (kinds) kinds->clear();
  }
  return out;
}

void write_record(const fs::path& app, const std::vector<fs::path>& temps, const std::map<fs::path, FolderId>& ids,
                  const Kinds& kinds) {
  if (temps.empty()) {
    core::remove_file_durably(app / BACKUP_TEMPORARIES_FILE);
    return;
  }
  core::Json list = core::Json::array();
  core::Json held = core::Json::array();
  core::Json kind_list = core::Json::array();
  for (const auto& t : temps) {
    if (auto it = kinds.find(t); it != kinds.end() && it->second != TemporaryKind::Archive) {
      core::Json k = core::Json::object();
      k["temporary"] = path_to_json(t);
      k["kind"] = std::string(kind_name(it->second));
      kind_list.push_back(std::move(k));
    }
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
  if (!kind_list.empty()) j["kinds"] = std::move(kind_list);
  core::create_folders_durably(app);
  core::write_file_durably(app / BACKUP_TEMPORARIES_FILE, core::dump_pretty(j), 0600);
}

constexpr std::string_view EXPORT_PREFIX = ".lark-export-";
constexpr std::string_view EXPORT_SUFFIX = ".part";
constexpr std::string_view PRINT_FOLDER_PREFIX = ".larkspindle-pdf-";
constexpr std::string_view PRINTED_FILE = "print.pdf";

bool is_hex_of_length(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The final name a durable write's temporary `name` stands for, or "" when
// `name` is none.
std::string durable_final_name(const std::string& name) {
  std::string final_name = name.size() > 22 ? name.substr(1, name.size() - 22) : std::string();
  return core::is_temporary_name_of(name, final_name) ? final_name : std::string();
}

// Whether `name` is a name a temporary of `kind` is given.
bool has_name_of(TemporaryKind kind, const std::string& name) {
  const std::string_view n = name;
  switch (kind) {
    case TemporaryKind::Export:
      return n.starts_with(EXPORT_PREFIX) && n.ends_with(EXPORT_SUFFIX) &&
             is_hex_of_length(n.substr(EXPORT_PREFIX.size(), n.size() - EXPORT_PREFIX.size() - EXPORT_SUFFIX.size()),
                              16);
    case TemporaryKind::ExportSet:
      return n.starts_with(EXPORT_PREFIX) && is_hex_of_length(n.substr(EXPORT_PREFIX.size()), 16);
    case TemporaryKind::PrintFolder:
      return n.starts_with(PRINT_FOLDER_PREFIX) && is_hex_of_length(n.substr(PRINT_FOLDER_PREFIX.size()), 12);
    case TemporaryKind::Snapshot:
      return is_vault_snapshot_name(n);
    case TemporaryKind::AutoBackupStaging: {
      const std::string_view prefix = AUTO_BACKUP_STAGING_PREFIX, suffix = ".tmp";
      if (!n.starts_with(prefix) || !n.ends_with(suffix) || n.size() <= prefix.size() + suffix.size()) return false;
      const std::string_view seq = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
      return std::all_of(seq.begin(), seq.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    case TemporaryKind::Metadata:
      return durable_final_name(name) == META_NEW_FILE;
    case TemporaryKind::Database:
      return name == DB_NEW_FILE;
    case TemporaryKind::BackupStatus:
      return durable_final_name(name) == AUTO_BACKUP_STATUS_FILE;
    case TemporaryKind::RestoreNote:
      return durable_final_name(name) == RESTORE_NOTE_FILE;
    case TemporaryKind::SavedSignIn: {
      const std::string final_name = durable_final_name(name);
      return final_name == SIGNIN_FILE || final_name == SIGNIN_CHECK_MARKER;
    }
    case TemporaryKind::Archive:
    case TemporaryKind::Calendar:
      return !durable_final_name(name).empty();
  }
  return false;
}

// Whether the file open as `fd`, of status `st`, is a temporary of `kind` (for
// a print folder: its printed file): a regular file of this user with one
// link, empty or beginning as that kind does. Empty when its first bytes
// cannot be read (it stays listed).
std::optional<bool> file_is(int fd, const struct stat& st, TemporaryKind kind) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return false;
  std::vector<std::string_view> heads;
  switch (kind) {
    case TemporaryKind::Snapshot:
      return false;  // a folder, removed as one
    case TemporaryKind::Export:
    case TemporaryKind::ExportSet:
    case TemporaryKind::SavedSignIn:
    case TemporaryKind::Database:
      return (st.st_mode & 07777) == 0600;  // no fixed beginning: only the mode they are made with tells them
    case TemporaryKind::Archive:
    case TemporaryKind::AutoBackupStaging: heads = {ARCHIVE_MAGIC}; break;
    case TemporaryKind::Calendar: heads = {"BEGIN:VCALENDAR"}; break;
    case TemporaryKind::Metadata: heads = {"{"}; break;
    case TemporaryKind::BackupStatus: heads = {"ok\t", "err\t"}; break;
    case TemporaryKind::RestoreNote: heads = {"/"}; break;
    case TemporaryKind::PrintFolder: heads = {"%PDF-"}; break;
  }
  char head[16] = {};
  const std::size_t want = std::min<std::size_t>(sizeof head, static_cast<std::size_t>(st.st_size));
  if (want == 0) return true;
  if (::pread(fd, head, want, 0) != static_cast<ssize_t>(want)) return std::nullopt;
  for (std::string_view h : heads) {
    const std::size_t n = std::min(want, h.size());
    if (std::string_view(head, n) == h.substr(0, n)) return true;
  }
  return false;
}

// Whether `name` in the folder `dir` still leads to the file of status `st`.
bool still_names(int dir, const std::string& name, const struct stat& st) {
  struct stat now {};
  return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

// The names in the folder held open as `fd`, without "." and "..". Empty when
// it cannot be listed.
std::optional<std::vector<std::string>> names_in(int fd) {
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!d) {
    if (listing >= 0) ::close(listing);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::nullopt;
  return names;
}

// A folder of ours (a folder of this user, mode 0700) checked for removal:
// the descriptor it was checked on, its status, and its files with theirs.
struct CheckedFolder {
  core::Fd fd;
  struct stat st {};
  std::vector<std::pair<std::string, struct stat>> files;
  std::vector<std::pair<std::string, CheckedFolder>> folders;
};

// What a check (or a removal) of a folder of ours found: ours (removed), not
// ours (or no longer what was checked), or a failure to read or remove it.
enum class Check { Ours, NotOurs, Failed };

Check check_own_folder(int parent, const std::string& name, std::string_view folder, const OwnFolderShape& shape,
                       bool top, CheckedFolder& out) {
  out.fd = core::Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.fd.get() < 0) return errno == EACCES || errno == EIO ? Check::Failed : Check::NotOurs;
  if (::fstat(out.fd.get(), &out.st) != 0) return Check::Failed;
  if (!S_ISDIR(out.st.st_mode) || out.st.st_uid != ::geteuid() || (out.st.st_mode & 07777) != 0700) {
    return Check::NotOurs;
  }
  const auto names = names_in(out.fd.get());
  if (!names) return Check::Failed;
  for (const auto& n : *names) {
    if (top && std::find(shape.subfolders.begin(), shape.subfolders.end(), n) != shape.subfolders.end()) {
      CheckedFolder sub;
      const Check c = check_own_folder(out.fd.get(), n, n, shape, false, sub);
      if (c != Check::Ours) return c;
      out.folders.emplace_back(n, std::move(sub));
      continue;
    }
    core::Fd fd(::openat(out.fd.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno == EACCES || errno == EIO ? Check::Failed : Check::NotOurs;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Check::Failed;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Check::NotOurs;
    const std::optional<bool> ours = shape.file(folder, n, fd.get(), st);
    if (!ours) return Check::Failed;
    if (!*ours) return Check::NotOurs;
    out.files.emplace_back(n, st);
  }
  return Check::Ours;
}

// Removes what check_own_folder found in `f` (named `name` in `parent`), then
// `f` itself. NotOurs when something was replaced or added meanwhile.
Check remove_checked_folder(int parent, const std::string& name, const CheckedFolder& f) {
  for (const auto& [n, st] : f.files) {
    if (!still_names(f.fd.get(), n, st)) return Check::NotOurs;
    if (core::file_ops().unlinkat(f.fd.get(), n.c_str(), 0) != 0 && errno != ENOENT) return Check::Failed;
  }
  for (const auto& [n, sub] : f.folders) {
    if (const Check c = remove_checked_folder(f.fd.get(), n, sub); c != Check::Ours) return c;
  }
  if (!still_names(parent, name, f.st)) return Check::NotOurs;
  if (core::file_ops().unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return errno == ENOTEMPTY || errno == EEXIST ? Check::NotOurs : Check::Failed;
  }
  return Check::Ours;
}

}  // namespace

bool remove_own_folder_at(int parent_fd, const std::string& name, const OwnFolderShape& shape) {
  CheckedFolder f;
  Check c = check_own_folder(parent_fd, name, "", shape, true, f);
  if (c == Check::Ours) {
    c = remove_checked_folder(parent_fd, name, f);
    if (c == Check::Ours) (void)::fsync(parent_fd);  // best effort: a name a crash brings back is only a temporary
  }
  return c != Check::Failed;  // gone, or not (any longer) what we left: the user's
}

namespace {

// What a snapshot folder holds: the files the archive writer takes, nothing else.
const OwnFolderShape& snapshot_shape() {
  static const OwnFolderShape shape{
      [](std::string_view folder, const std::string& name, int, const struct stat&) -> std::optional<bool> {
        if (folder.empty()) return name == ARCHIVE_META_ENTRY || name == ARCHIVE_DB_ENTRY;
        return !is_temporary_blob_name(name) && is_allowed_archive_entry(std::string(folder) + "/" + name);
      },
      std::vector<std::string>(std::begin(DOCUMENT_FOLDERS), std::end(DOCUMENT_FOLDERS))};
  return shape;
}

}  // namespace

bool remove_vault_snapshot_at(int parent_fd, std::string_view name) {
  if (!is_vault_snapshot_name(name)) return true;
  return remove_own_folder_at(parent_fd, std::string(name), snapshot_shape());
}

namespace {

// Removes the print folder `name` in `parent` when it is one: a folder of
// this user, mode 0700, holding nothing but a printed file (file_is). True when
// it is gone or was never one of ours, false to keep it listed.
bool remove_print_folder_if_ours(int parent, const std::string& name) {
  OwnFolderShape shape;
  shape.file = [](std::string_view, const std::string& n, int fd, const struct stat& st) -> std::optional<bool> {
    if (n != PRINTED_FILE) return false;  // something else lives there: not what the export left
    return file_is(fd, st, TemporaryKind::PrintFolder);
  };
  return remove_own_folder_at(parent, name, shape);
}

// Whether `name` is one of the temporaries of the export set `stem`:
// stem + "-" + a decimal number + ".part".
bool is_export_set_member(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || !name.ends_with(EXPORT_SUFFIX)) return false;
  name.remove_prefix(stem.size());
  name.remove_suffix(EXPORT_SUFFIX.size());
  if (name.size() < 2 || name.size() > 21 || name.front() != '-') return false;
  name.remove_prefix(1);
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporaries of the export set `stem` from the folder held open
// as `dir`: each checked as an export's temporary (file_is) and removed
// through `dir` while its name still leads to what was checked. True when
// none is left that is ours, false to keep the set listed.
bool remove_export_set(int dir, const std::string& stem) {
  const auto names = names_in(dir);
  if (!names) return false;
  bool all = true, removed = false;
  for (const auto& n : *names) {
    if (!is_export_set_member(n, stem)) continue;
    core::Fd fd(::openat(dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == EACCES || errno == EIO) all = false;
      continue;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      all = false;
      continue;
    }
    const std::optional<bool> ours = file_is(fd.get(), st, TemporaryKind::ExportSet);
    if (!ours) {
      all = false;
      continue;
    }
    if (!*ours || !still_names(dir, n, st)) continue;  // not what a writer leaves: the user's
    if (core::file_ops().unlinkat(dir, n.c_str(), 0) == 0) {
      removed = true;
    } else if (errno != ENOENT) {
      all = false;
    }
  }
  if (removed) (void)::fsync(dir);  // best effort: a name a crash brings back is only a temporary
  return all;
}

// Removes `t` when it is a temporary of `kind` (see the header): an entry of
// a folder (itself no link) that is still the folder the writer held (its
// recorded device and inode, when recorded), checked and removed through the
// same folder descriptor, and only while the name still leads to what was
// checked. True when it is gone or was never one of ours (forget it), false
// to keep it listed.
bool remove_if_temporary(const fs::path& t, const std::optional<FolderId>& id, TemporaryKind kind) {
  const std::string name = t.filename().string();
  if (!t.is_absolute() || !has_name_of(kind, name)) return true;
  if (kind == TemporaryKind::Snapshot && !id) return true;  // only ever recorded with its folder's identity
  core::Fd dir(::open(t.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno != EACCES && errno != EIO;
  struct stat ds {};
  if (::fstat(dir.get(), &ds) != 0) return false;
  if (id && (static_cast<std::uint64_t>(ds.st_dev) != id->dev || static_cast<std::uint64_t>(ds.st_ino) != id->ino)) {
    return true;  // another folder now has that path: what is there is not ours
  }
  if (kind == TemporaryKind::PrintFolder) return remove_print_folder_if_ours(dir.get(), name);
  if (kind == TemporaryKind::Snapshot) return remove_vault_snapshot_at(dir.get(), name);
  if (kind == TemporaryKind::ExportSet) return remove_export_set(dir.get(), name);
  core::Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno != EACCES && errno != EIO;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  const std::optional<bool> ours = file_is(fd.get(), st, kind);
  if (!ours) return false;
  if (!*ours || !still_names(dir.get(), name, st)) return true;  // not what a writer leaves: the user's
  if (core::file_ops().unlinkat(dir.get(), name.c_str(), 0) != 0) return errno == ENOENT;
  (void)::fsync(dir.get());  // best effort: a name a crash brings back is only a temporary
  return true;
}

}  // namespace

namespace {

void add_to_record(const fs::path& app, const fs::path& temp, std::optional<FolderId> id, TemporaryKind kind) {
  std::lock_guard g(record_mutex());
  std::map<fs::path, FolderId> ids;
  Kinds kinds;
  auto temps = read_record(app, &ids, &kinds);
  if (std::find(temps.begin(), temps.end(), temp) == temps.end()) temps.push_back(temp);
  if (id) ids[temp] = *id;
  kinds[temp] = kind;
  write_record(app, temps, ids, kinds);
  in_use().insert(temp);
}

fs::path in_held_folder(const HeldFolder& folder, const fs::path& given, const std::string& name) {
  // A folder whose real path is longer than the system can name is recorded
  // by the path given; either way its device and inode must match when the
  // record is read back.
  std::string real = folder.real_path();
  if (real.empty() || real.front() != '/') real = given.native();
  return fs::path(real) / name;
}

}  // namespace

RecordedTemporary::RecordedTemporary(fs::path app_folder, fs::path temp, TemporaryKind kind)
    : app_(std::move(app_folder)), temp_(std::move(temp)) {
  add_to_record(app_, temp_, std::nullopt, kind);
}

RecordedTemporary::RecordedTemporary(fs::path app_folder, fs::path temp, dev_t folder_dev, ino_t folder_ino,
                                     TemporaryKind kind)
    : app_(std::move(app_folder)), temp_(std::move(temp)) {
  add_to_record(app_, temp_, FolderId{static_cast<std::uint64_t>(folder_dev), static_cast<std::uint64_t>(folder_ino)},
                kind);
}

RecordedTemporary::RecordedTemporary(fs::path app_folder, const HeldFolder& folder, const fs::path& given,
                                     const std::string& name, TemporaryKind kind)
    : RecordedTemporary(std::move(app_folder), in_held_folder(folder, given, name), folder.dev(), folder.ino(), kind) {}

RecordedTemporary::~RecordedTemporary() {
  std::lock_guard g(record_mutex());
  in_use().erase(temp_);
  std::map<fs::path, FolderId> ids;
  Kinds kinds;
  auto temps = read_record(app_, &ids, &kinds);
  std::erase(temps, temp_);
  ids.erase(temp_);
  kinds.erase(temp_);
  try {
    write_record(app_, temps, ids, kinds);
  } catch (...) {
    // Left in the record: the next sweep finds the file gone and forgets it.
  }
}

std::function<void(const fs::path&)> record_temporary_into(std::optional<RecordedTemporary>& slot,
                                                           TemporaryKind kind) {
  return [&slot, kind](const fs::path& temp) { slot.emplace(get_app_folder(), fs::absolute(temp), kind); };
}

void remove_left_temporaries(const fs::path& app_folder) {
  try {
    std::lock_guard g(record_mutex());
    // The record's own temporaries: every write of it runs under this mutex.
    remove_temporaries_of(app_folder, {BACKUP_TEMPORARIES_FILE});
    std::map<fs::path, FolderId> ids;
    Kinds kinds;
    auto temps = read_record(app_folder, &ids, &kinds);
    if (temps.empty()) return;
    std::vector<fs::path> kept;
    std::map<fs::path, FolderId> kept_ids;
    Kinds kept_kinds;
    for (const auto& t : temps) {
      std::optional<FolderId> id;
      if (auto it = ids.find(t); it != ids.end()) id = it->second;
      const auto k = kinds.find(t);
      TemporaryKind kind = k != kinds.end() ? k->second : TemporaryKind::Archive;
      // Builds before the snapshot kind recorded their snapshots without a
      // kind; no archive's temporary has a snapshot's name.
      if (kind == TemporaryKind::Archive && is_vault_snapshot_name(t.filename().string())) {
        kind = TemporaryKind::Snapshot;
      }
      if (in_use().count(t) || !remove_if_temporary(t, id, kind)) {
        kept.push_back(t);
        if (id) kept_ids[t] = *id;
        kept_kinds[t] = kind;
      }
    }
    write_record(app_folder, kept, kept_ids, kept_kinds);
  } catch (...) {
  }
}

void remove_temporaries_of(const fs::path& folder, std::initializer_list<std::string_view> final_names) {
  std::error_code ec;
  bool removed = false;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code st;
    if (!it->is_regular_file(st) || it->is_symlink(st)) continue;
    for (auto final_name : final_names) {
      if (core::is_temporary_name_of(name, final_name) && core::file_ops().unlink(it->path().c_str()) == 0) {
        removed = true;
      }
    }
  }
  if (removed) {
    try {
      core::fsync_folder(folder);
    } catch (const core::AppError&) {
    }
  }
}

core::Json path_to_json(const fs::path& p) {
  if (core::is_valid_utf8(p.native())) return core::Json(p.native());
  core::Json j = core::Json::object();
  j["hex"] = core::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(p.native().data()), p.native().size()));
  return j;
}

fs::path path_from_json(const core::Json& j) {
  if (j.is_string()) return fs::path(j.get<std::string>());
  if (j.is_object() && j.contains("hex") && j["hex"].is_string()) {
    auto bytes = core::hex_decode(j["hex"].get<std::string>());
    return fs::path(std::string(bytes.begin(), bytes.end()));
  }
  throw core::data_format_error("a path in the pending operation is neither text nor bytes");
}

}  // namespace lark::vault
