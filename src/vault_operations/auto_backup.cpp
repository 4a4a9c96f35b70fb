// Automatic backups: staging archive, copy threads, pruning, status file.
#include "vault_operations/auto_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/path_text.h"
#include "core/time.h"
#include "vault_operations/archive.h"
#include "file_safety/backup_temporaries.h"
#include "file_safety/destination.h"
#include "file_safety/file_steps.h"
#include "vault/hooks.h"
#include "file_safety/location.h"
#include "vault/schema.h"
#include "vault_operations/snapshot.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefixes[] = {"larkspindle-auto-", "tamrick-auto-"};
constexpr std::string_view kExtensions[] = {".larkspindle", ".tamrick"};
// A temporary copy this old is no longer being written by anyone.
constexpr auto kStaleTemporary = std::chrono::minutes(10);

std::atomic<std::uint64_t> g_sequence{0};

// The system's text of a file failure, without the "File error: " prefix.
std::string cause_of(const core::AppError& e) {
  constexpr std::string_view prefix = "File error: ";
  std::string_view m = e.message;
  if (m.starts_with(prefix)) m.remove_prefix(prefix.size());
  return std::string(m);
}

bool stamp_shape(std::string_view s) {
  // YYYY-MM-DDTHH-MM-SSZ
  static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-ddZ";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
  }
  return true;
}

// Writes the status file with the time `at`.
void write_status_at(const fs::path& vault_dir, bool ok, std::string_view at, std::string_view message) {
  std::string line = ok ? "ok" : "err";
  line += '\t';
  line += at;
  line += '\t';
  for (char c : message) line += (c == '\t' || c == '\n') ? ' ' : c;
  try {
    std::optional<RecordedTemporary> recorded;  // a crash before the rename leaves nothing after the next start
    core::write_file_durably(vault_dir / AUTO_BACKUP_STATUS_FILE, line, 0666,
                             record_temporary_into(recorded, TemporaryKind::BackupStatus));
  } catch (...) {
  }
}

// Copies `staging` to `final_name` in the held backup folder (chosen as
// `given`) through a temporary name; a copy-on-write clone where the file
// system offers one. Its success is published (`published`, for the vault
// folder `vault_dir`) just before the rename, for the caller to withdraw once
// the status file says so.
void copy_into_place(const fs::path& staging, const HeldFolder& folder, const fs::path& given,
                     const std::string& final_name, const fs::path& vault_dir,
                     std::optional<PublishedOutcome>& published) {
  InFile in(staging);
  struct stat st {};
  if (::fstat(in.fd(), &st) != 0) throw core::file_error_errno(errno);
  // Recorded before it is created (by the real path of the held folder, with
  // its device and inode), so that a process killed before the rename leaves
  // no copy behind after the next start or backup.
  const fs::path app = get_app_folder();
  remove_left_temporaries(app);
  std::optional<RecordedTemporary> recorded;
  core::DurableFile out(folder.fd(), final_name, st.st_mode & 07777, [&](const fs::path& temp) {
    // A folder whose real path is longer than the system can name is recorded
    // by the path given; either way its device and inode must match when the
    // record is read back.
    std::string real = folder.real_path();
    if (real.empty() || real.front() != '/') real = given.native();
    recorded.emplace(app, fs::path(real) / temp, folder.dev(), folder.ino());
  });
  {
    std::lock_guard g(auto_backup_copies().mu);
    auto_backup_copies().temps.insert(out.temp_path().string());
  }
  struct TempDone {
    std::string p;
    ~TempDone() {
      std::lock_guard g(auto_backup_copies().mu);
      auto_backup_copies().temps.erase(p);
    }
  } done{out.temp_path().string()};
  if (::ioctl(out.fd(), FICLONE, in.fd()) != 0) {
    BufferedOut copy(out.fd());
    copy.copy_from(in.fd(), static_cast<std::uint64_t>(st.st_size), "the local snapshot");
  }
  published.emplace(vault_dir, AutoBackupStatus{true, core::now_iso8601_utc(), ""});
  out.commit();
}

// Takes the rest of the snapshot (a lock's leaves its document files to
// link here), writes the staging archive from it, then lets it go. On failure
// the snapshot is dropped, the staging file removed and the status recorded;
// false then.
bool archive_snapshot(std::shared_ptr<VaultSnapshot>& snapshot, const fs::path& staging, const fs::path& vault_dir) {
  try {
    snapshot->link_documents();
    snapshot_probe("archive", snapshot->dir());
    std::optional<RecordedTemporary> recorded;  // the archive's own temporary, until its rename
    ArchiveWriteOptions options;
    options.after_database = [&] { snapshot->database_read(); };
    options.before_temporary = record_temporary_into(recorded, TemporaryKind::Archive);
    write_vault_archive(snapshot->dir(), staging, options);
    snapshot.reset();
    return true;
  } catch (...) {
  }
  snapshot.reset();
  std::error_code ec;
  fs::remove(staging, ec);
  write_auto_backup_status(vault_dir, false, "couldn't create the local snapshot");
  return false;
}

void copy_thread(fs::path backup_dir, std::string final_name, fs::path staging, fs::path vault_dir,
                 std::shared_ptr<VaultSnapshot> snapshot, std::shared_ptr<RecordedTemporary> recorded) {
  // `recorded` names the staging archive in the record of temporaries until
  // the archive is removed, before the thread counts itself done.
  // The archive is written here, after the lock (and the session) have been
  // let go: the snapshot holds the vault as it was then.
  if (!archive_snapshot(snapshot, staging, vault_dir)) {
    recorded.reset();
    auto& c = auto_backup_copies();
    std::lock_guard g(c.mu);
    c.staging.erase(staging);
    --c.running;
    c.changed.notify_all();
    return;
  }
  std::optional<std::string> failure;
  std::optional<WriteDestination> dest;
  std::optional<PublishedOutcome> published;
  try {
    // The folder is opened (made when missing) and checked again at every
    // backup, and the copy, the prune and the check that the copy stayed all
    // work in the folder held here.
    dest.emplace(open_write_destination(backup_dir.native(), vault_dir, DestinationKind::Folder, true,
                                        [](int err) { return core::file_error_errno(err); }));
    copy_into_place(staging, dest->folder, backup_dir, final_name, vault_dir, published);
  } catch (const core::AppError& e) {
    failure = e.kind == core::ErrorKind::Validation ? e.message : cause_of(e);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The archive is in place: the outcome published as it appeared is
  // written, and only then withdrawn.
  if (!failure && published) write_status_at(vault_dir, true, published->status().at, "");
  published.reset();
  std::error_code ec;
  fs::remove(staging, ec);
  recorded.reset();
  if (!failure) {
    prune_auto_backups_in(dest->folder.fd(), final_name);
    struct stat st {};
    if (::fstatat(dest->folder.fd(), final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failure = "the new backup could not be kept: it was removed from the backup folder right after it was written";
    }
  }
  if (failure) write_auto_backup_status(vault_dir, false, *failure);
  auto& c = auto_backup_copies();
  std::lock_guard g(c.mu);
  c.staging.erase(staging);
  --c.running;
  c.changed.notify_all();
}

}  // namespace

void check_auto_backup_folder(std::string_view dir, const fs::path& vault_dir) {
  if (!dir.starts_with('/')) {
    throw core::app_error(core::ErrorKind::Validation,
                          "The folder for automatic backups must be a full path, starting with \"/\".");
  }
  try {
    check_write_destination(dir, vault_dir, DestinationKind::Folder);
  } catch (const core::AppError& e) {
    if (e.message != INSIDE_PROTECTED_FOLDER_MESSAGE) throw;
    throw core::app_error(core::ErrorKind::Validation,
                          "Choose a folder for automatic backups outside the vault folder and Larkspindle's "
                          "application folder: backups kept there would be copied into every later backup.");
  }
}

bool is_auto_backup_name(std::string_view name) {
  if (!core::is_valid_utf8(name)) return false;
  bool prefix = std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](auto p) { return name.starts_with(p); });
  bool ext = std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](auto e) { return name.ends_with(e); });
  return prefix && ext;
}

std::optional<AutoBackupOrder> auto_backup_order(std::string_view name) {
  if (!is_auto_backup_name(name)) return std::nullopt;
  for (auto p : kPrefixes) {
    if (name.starts_with(p)) {
      name.remove_prefix(p.size());
      break;
    }
  }
  for (auto e : kExtensions) {
    if (name.ends_with(e)) {
      name.remove_suffix(e.size());
      break;
    }
  }
  constexpr std::size_t kStampLen = 20;
  if (name.size() < kStampLen + 2 || !stamp_shape(name.substr(0, kStampLen)) || name[kStampLen] != '-') {
    return std::nullopt;
  }
  std::string_view digits = name.substr(kStampLen + 1);
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  AutoBackupOrder order{std::string(name.substr(0, kStampLen)), 0};
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    order.sequence = order.sequence * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return order;
}

std::string auto_backup_name(std::string_view stamp, std::uint64_t sequence) {
  std::string seq = std::to_string(sequence);
  if (seq.size() < 3) seq.insert(0, 3 - seq.size(), '0');
  return std::string(kPrefixes[0]) + std::string(stamp) + "-" + seq + std::string(kExtensions[0]);
}

void write_auto_backup_status(const fs::path& vault_dir, bool ok, std::string_view message) {
  write_status_at(vault_dir, ok, core::now_iso8601_utc(), message);
}

void prune_auto_backups(const fs::path& dir, std::string_view just_written) {
  core::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  prune_auto_backups_in(fd.get(), just_written);
}

namespace {

// Whether `name` in `dir_fd` is a regular file of this user that begins as an
// archive does (with `partial`, a copy cut short may hold only the first bytes
// of that beginning). A backup folder may be shared: a file of another user,
// or one under a backup's name that is not an archive, is neither counted
// nor removed. `st` receives the file's status.
bool is_our_archive_file(int dir_fd, const std::string& name, bool partial, struct stat& st) {
  core::Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  char head[ARCHIVE_MAGIC.size()];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof head && !(partial && static_cast<off_t>(got) == st.st_size)) return false;
  return std::string_view(head, got) == ARCHIVE_MAGIC.substr(0, got);
}

}  // namespace

void prune_auto_backups_in(int dir_fd, std::string_view just_written) {
  core::Fd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return;
  DIR* d = ::fdopendir(listing.get());
  if (!d) return;
  listing.release();
  std::vector<std::pair<AutoBackupOrder, std::string>> backups;
  std::vector<std::string> stale;
  std::set<std::string> writing;
  {
    std::lock_guard g(auto_backup_copies().mu);
    writing = auto_backup_copies().temps;
  }
  // A name dated more than a day ahead was made by a clock that was wrong (or
  // by another machine): ranking it would make every new backup the oldest.
  std::string latest = core::iso8601_utc(core::unix_seconds_now() + 24 * 60 * 60);
  std::replace(latest.begin(), latest.end(), ':', '-');
  const auto now = std::chrono::system_clock::now();
  while (const struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    struct stat st {};
    if (auto order = auto_backup_order(name)) {
      if (name != just_written && order->stamp <= latest && is_our_archive_file(dir_fd, name, false, st)) {
        backups.emplace_back(std::move(*order), std::move(name));
      }
    } else if (auto target = temp_copy_target(name);
               target && auto_backup_order(*target) && is_our_archive_file(dir_fd, name, true, st)) {
      const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
      if (now - written > kStaleTemporary && !writing.count(name)) stale.push_back(std::move(name));
    }
  }
  ::closedir(d);
  // The backup just written is always one of those kept.
  const std::size_t keep = just_written.empty() ? AUTO_BACKUPS_KEPT : AUTO_BACKUPS_KEPT - 1;
  std::sort(backups.begin(), backups.end());
  std::size_t excess = backups.size() > keep ? backups.size() - keep : 0;
  for (std::size_t i = 0; i < excess; ++i) ::unlinkat(dir_fd, backups[i].second.c_str(), 0);
  for (const auto& n : stale) ::unlinkat(dir_fd, n.c_str(), 0);
}

void run_auto_backup_now(VaultSession& session, AfterAutoBackup after) {
  try {
    if (!session.is_open() || !session.data_dir) return;
    std::optional<std::string> stored;
    try {
      stored = get_meta(session.db(), "auto_backup_dir");
    } catch (const core::AppError&) {
      return;
    }
    if (!stored) return;
    std::string backup_dir(trim_white(*stored));
    if (backup_dir.empty()) return;
    const fs::path vault_dir = *session.data_dir;
    try {
      check_auto_backup_folder(backup_dir, vault_dir);
    } catch (const core::AppError& e) {
      write_auto_backup_status(vault_dir, false, e.message);
      return;
    }

    std::uint64_t seq = g_sequence.fetch_add(1);
    std::string final_name = auto_backup_name(core::now_stamp_for_file_name(), seq);
    fs::path staging = vault_dir / (std::string(AUTO_BACKUP_STAGING_PREFIX) + std::to_string(seq) + ".tmp");
    auto& c = auto_backup_copies();
    {
      std::lock_guard g(c.mu);
      c.staging.insert(staging);
      ++c.running;
    }
    // Under the lock only the snapshot is taken: for a lock, its folder and two
    // links; otherwise in time that grows with the number of files. The rest
    // is done by the copy thread. The staging archive, a whole copy of the
    // vault, is recorded before it is made, so one that a process ending
    // before its copy thread leaves (a quit does not wait long) goes at the
    // next start.
    std::shared_ptr<VaultSnapshot> snapshot;
    std::shared_ptr<RecordedTemporary> recorded;
    try {
      recorded = std::make_shared<RecordedTemporary>(get_app_folder(), staging, TemporaryKind::AutoBackupStaging);
      checkpoint_wal(session.db());
      snapshot = VaultSnapshot::take(
          vault_dir, after == AfterAutoBackup::Closes ? SnapshotDatabase::Linked : SnapshotDatabase::Copied);
    } catch (...) {
      write_auto_backup_status(vault_dir, false, "couldn't create the local snapshot");
      std::lock_guard g(c.mu);
      c.staging.erase(staging);
      --c.running;
      c.changed.notify_all();
      return;
    }
    try {
      std::thread(copy_thread, fs::path(backup_dir), final_name, staging, vault_dir, std::move(snapshot), recorded)
          .detach();
      recorded.reset();
    } catch (...) {
      snapshot.reset();
      std::lock_guard g(c.mu);
      c.staging.erase(staging);
      --c.running;
      c.changed.notify_all();
      std::error_code ec;
      fs::remove(staging, ec);
      write_auto_backup_status(vault_dir, false, "couldn't start the backup copy");
    }
  } catch (...) {
    // An automatic backup never fails its caller; its outcome is in the status file.
  }
}

bool wait_for_auto_backup_copies(std::chrono::milliseconds limit) {
  auto& c = auto_backup_copies();
  std::unique_lock g(c.mu);
  return c.changed.wait_for(g, limit, [&] { return c.running == 0; });
}

void install_auto_backup() {
  set_auto_backup_runner([](VaultSession& session, AfterAutoBackup after) { run_auto_backup_now(session, after); });
}

}  // namespace lark::vault
