// Manual backup, verify and restore.
#include "vault_operations/backup.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/time.h"
#include "vault_operations/archive.h"
#include "file_safety/backup_temporaries.h"
#include "encrypted_files/blob.h"
#include "file_safety/destination.h"
#include "file_safety/file_steps.h"
#include "vault/kdf.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault/pending_operation.h"
#include "vault/restore_note.h"
#include "vault/schema.h"
#include "vault/session.h"
#include "vault/signin.h"
#include "vault_operations/snapshot.h"
#include "vault/unfinished_change.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// The files and folders of a vault, in the order a restore moves them aside.
constexpr const char* kVaultItems[] = {"vault.db",         "vault.meta.json", "vault.db-wal", "vault.db-shm",
                                       "vault.db-journal", "blobs",           "aux"};
// What a restore moves in from its staging folder ("aux" only when the archive
// holds files for it).
constexpr const char* kRestoredItems[] = {"vault.meta.json", "vault.db", "blobs", "aux"};

core::AppError corrupt() { return core::app_error(core::ErrorKind::Io, "Corrupt or unreadable backup archive."); }

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::mutex g_probe_mu;
std::function<void(std::size_t)> g_probe;

void probe(std::size_t entries) {
  std::function<void(std::size_t)> p;
  {
    std::lock_guard g(g_probe_mu);
    p = g_probe;
  }
  if (p) p(entries);
}

// The first pass: the archive's structure, its data skipped. Refuses every
// archive a restore must not unpack, before anything is written.
ArchiveScan check_archive(InFile& in, const core::CancelToken& cancel) {
  ArchiveScan scan = scan_archive(in.fd(), in.size(), false, cancel);
  switch (scan.fault) {
    case ArchiveFault::None:
      break;
    case ArchiveFault::NotArchive:
      // A file too short for the magic is damaged; eight other bytes are foreign.
      if (in.size() < ARCHIVE_MAGIC.size()) throw corrupt();
      throw core::app_error(core::ErrorKind::Io, "Not a Larkspindle backup archive.");
    case ArchiveFault::Damaged:
      throw corrupt();
    case ArchiveFault::Unexpected:
      throw core::app_error(core::ErrorKind::Io, "Unexpected entry in archive: " + scan.entry);
    case ArchiveFault::Repeated:
      throw core::app_error(core::ErrorKind::Io, "Repeated entry in archive: " + scan.entry);
    case ArchiveFault::TooMany:
      throw core::app_error(core::ErrorKind::Io, "This archive holds more files than a vault can.");
    case ArchiveFault::Missing:
      throw core::app_error(core::ErrorKind::Io, "This archive is missing required vault files.");
  }
  // The restored vault must be one an unlock can derive keys for.
  try {
    if (!scan.meta_text) throw core::data_format_error("the settings file is too large");
    VaultMeta meta = parse_vault_meta(*scan.meta_text);
    check_kdf(meta.kdf);
    auto salt = core::hex_decode(meta.kdf.salt_hex);
    check_kdf_params(meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost, salt.size());
  } catch (const core::AppError& e) {
    if (archive_digest_fails(in.fd(), in.size(), cancel)) throw corrupt();
    throw core::app_error(core::ErrorKind::Io, "This archive's vault settings are damaged: " + e.message);
  }
  return scan;
}

// Syncs the file system that holds `folder`, so every file written there is on
// the disk: one call for all the files of a restore instead of one per file.
void sync_whole_file_system(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw core::file_error_errno(errno);
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw core::file_error_errno(err);
}

// The second pass: unpacks every entry the first pass checked into `staging`
// (which must not exist yet), feeding every byte into the digest, then syncs
// the files once and each folder once. Throws "Corrupt or unreadable backup
// archive." when the digest does not match or the file changed since it was
// checked.
void unpack_archive(InFile& in, const ArchiveScan& checked, const fs::path& staging,
                    const core::CancelToken& cancel) {
  make_folder(staging, 0700);
  fs::path blobs = staging / BLOB_FOLDER;
  make_folder(blobs, 0700);  // the vault's own files are private, as a new vault's are

  ArchiveReader reader(in.fd(), in.size());
  std::uint32_t count = 0;
  if (reader.open(count) != ArchiveReader::Status::Ok || count != checked.count ||
      count != checked.marks.size()) {
    throw corrupt();
  }
  Sha256 digest;
  std::size_t unpacked = 0;
  for (const auto& expected : checked.marks) {
    cancel.check();
    ArchiveEntryHead head;
    const std::uint64_t at = reader.position();
    if (reader.next(head) != ArchiveReader::Status::Ok || at != expected.head_offset ||
        head.data_len != expected.data_len || !is_allowed_archive_entry(head.name) ||
        archive_name_print(head.name) != expected.name_print) {
      throw corrupt();  // the file changed since it was checked
    }
    digest.update(archive_entry_head_bytes(head));
    fs::path target = staging;
    std::string_view rest = head.name;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      // A document folder (the names were checked): made on first use.
      const fs::path folder = staging / std::string(rest.substr(0, slash));
      if (folder != blobs && !exists_nofollow(folder)) make_folder(folder, 0700);
      target = folder;
      rest.remove_prefix(slash + 1);
    }
    target /= std::string(rest);
    NewFile file(target, 0600);
    BufferedOut out(file.fd());
    if (reader.stream_data(head, cancel, [&](std::span<const std::uint8_t> chunk) {
          digest.update(chunk);
          out.write(chunk);
        }) != ArchiveReader::Status::Ok) {
      throw corrupt();
    }
    out.flush();
    file.close();
    probe(++unpacked);
  }
  if (checked.digest) {
    std::string header(ARCHIVE_MAGIC);
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    digest.update(header);
    if (digest.finish() != *checked.digest) throw corrupt();
  }
  // The files' data, then each folder's entries: once each, not once per file.
  sync_whole_file_system(staging);
  core::fsync_folder(blobs);
  if (const fs::path aux = staging / AUX_FOLDER; exists_nofollow(aux)) core::fsync_folder(aux);
  core::fsync_folder(staging);
}

// A set of renames that can be undone in reverse order.
class Moves {
 public:
  void move(const fs::path& from, const fs::path& to) {
    rename_path(from, to);
    done_.emplace_back(from, to);
  }
  // Remembers a folder made for the moves, removed again by undo when empty.
  void made_folder(const fs::path& dir) { folders_.push_back(dir); }
  // Puts everything back, newest first; true when every move was undone.
  bool undo() noexcept {
    bool all = true;
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      if (::rename(it->second.c_str(), it->first.c_str()) != 0) all = false;
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
    done_.clear();
    folders_.clear();
    return all;
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
  std::vector<fs::path> folders_;
};

bool holds_vault_items(const fs::path& vault_dir) {
  return std::any_of(std::begin(kVaultItems), std::end(kVaultItems),
                     [&](const char* n) { return exists_nofollow(vault_dir / n); });
}

// A "pre-restore-<stamp>" name not yet taken (with a counter when it is, so an
// earlier set-aside vault is never overwritten).
fs::path free_aside_name(const fs::path& vault_dir) {
  std::string base = "pre-restore-" + core::now_stamp_for_file_name();
  for (int n = 1; n <= 1000; ++n) {
    fs::path p = vault_dir / (n == 1 ? base : base + "-" + std::to_string(n));
    if (!exists_nofollow(p)) return p;
  }
  throw core::file_error_errno(EEXIST);
}

// Moves the vault's items into `aside` (made here when missing).
void move_aside_into(const fs::path& vault_dir, const fs::path& aside, Moves& moves) {
  if (!exists_nofollow(aside)) {
    make_folder(aside, 0777);
    moves.made_folder(aside);
  }
  for (const char* n : kVaultItems) {
    if (!exists_nofollow(vault_dir / n)) continue;
    if (exists_nofollow(aside / n)) throw core::file_error_errno(EEXIST);  // never over a set-aside file
    moves.move(vault_dir / n, aside / n);
  }
  core::fsync_folder(aside);
  core::fsync_folder(vault_dir);
}

std::optional<fs::path> move_aside(const fs::path& vault_dir, Moves& moves) {
  if (!holds_vault_items(vault_dir)) return std::nullopt;
  std::error_code ec;
  fs::create_directories(vault_dir, ec);
  if (ec) throw core::file_error(ec);
  fs::path aside = free_aside_name(vault_dir);
  move_aside_into(vault_dir, aside, moves);
  return aside;
}

// The sentence that refuses an unlock while a restore cannot be finished.
std::string unfinished_restore_text(const std::optional<fs::path>& aside, const fs::path& staging) {
  std::string text = "A restore was interrupted and could not be finished.";
  if (aside) text += " Your previous vault is set aside, unchanged, in " + lossy_utf8(aside->native()) + ".";
  text += " The restored backup's files are in " + lossy_utf8(staging.native()) + ".";
  return text;
}

std::string random_suffix() {
  std::uint8_t r[8];
  if (RAND_bytes(r, sizeof r) != 1) throw core::internal_error("The system's random source failed.");
  return core::hex_encode(r);
}

}  // namespace

void create_backup(AppState& state, const fs::path& dest, const core::CancelToken& cancel) {
  fs::path vault_dir;
  {
    std::unique_lock lock = lock_open_session(state);
    if (!state.session.data_dir) throw core::internal_error("Data dir unknown.");
    vault_dir = *state.session.data_dir;
  }
  // The destination's folder is opened and checked without the lock (a slow
  // or stuck file system must not hold up "lock"), and held from here on: the
  // archive is made, renamed and synced in that folder, whatever its path
  // names meanwhile.
  const WriteDestination target = open_write_destination(dest.native(), vault_dir, DestinationKind::File, false,
                                                         [](int err) { return core::file_error_errno(err); });
  std::unique_ptr<VaultSnapshot> snapshot;
  {
    // The session is held only for the snapshot: other commands run while
    // the archive is written from it.
    std::unique_lock lock = lock_open_session(state);
    if (state.session.data_dir != vault_dir) throw core::locked_error();  // another vault was opened meanwhile
    checkpoint_wal(state.session.db());
    snapshot = VaultSnapshot::take(vault_dir);
  }
  snapshot_probe("archive", snapshot->dir());
  cancel.check();
  // The archive is written beside `dest` under a temporary name, recorded
  // first (by the real path of the held folder, with its device and inode)
  // so that a process killed before the rename leaves nothing behind after
  // the next start or backup.
  const fs::path app = get_app_folder();
  remove_left_temporaries(app);
  std::optional<RecordedTemporary> recorded;
  ArchiveWriteOptions options;
  options.cancel = cancel;
  options.dest_folder_fd = target.folder.fd();
  options.after_database = [&] { snapshot->database_read(); };
  options.before_temporary = [&](const fs::path& temp) {
    // A folder whose real path is longer than the system can name is recorded
    // by the path given; either way its device and inode must match when the
    // record is read back.
    std::string folder = target.folder.real_path();
    if (folder.empty() || folder.front() != '/') folder = dest.parent_path().native();
    recorded.emplace(app, fs::path(folder) / temp, target.folder.dev(), target.folder.ino());
  };
  write_vault_archive(snapshot->dir(), target.name, options);
  snapshot.reset();
  std::unique_lock lock(state.mu);
  if (state.session.is_open() && state.session.data_dir == vault_dir) set_meta(state.session.db(), "last_backup_at", core::now_iso8601_utc());
}

std::optional<fs::path> move_vault_aside(const fs::path& vault_dir) {
  Moves moves;
  return move_aside(vault_dir, moves);
}

void set_restore_probe_for_testing(std::function<void(std::size_t)> p) {
  std::lock_guard g(g_probe_mu);
  g_probe = std::move(p);
}

std::optional<fs::path> restore_backup(AppState& state, const fs::path& archive, const RestoreHooks& hooks,
                                       const core::CancelToken& cancel) {
  InFile in(archive);
  const ArchiveScan checked = check_archive(in, cancel);

  fs::path app = get_app_folder();
  {
    std::lock_guard change_guard(key_change_mutex());
    if (auto refusal = settle_pending_operation(app)) throw core::app_error(core::ErrorKind::Io, *refusal);
  }
  auto recorded = read_location_pointer(app);
  fs::path vault_dir = recorded ? *recorded : app;
  {
    // A half-made vault of a setup there is removed first (or refuses).
    std::lock_guard change_guard(key_change_mutex());
    if (auto refusal = retry_unfinished_setups(app, vault_dir)) throw core::app_error(core::ErrorKind::Io, *refusal);
  }

  std::error_code ec;
  fs::create_directories(vault_dir, ec);
  if (ec) throw core::file_error(ec);
  fs::path staging = vault_dir / (RESTORE_STAGING_PREFIX + random_suffix());
  RestoreStagingInUse in_use(staging);
  try {
    unpack_archive(in, checked, staging, cancel);
    cancel.check();
  } catch (...) {
    remove_quietly(staging);
    throw;
  }

  // A phone paired against the vault being replaced must pair again.
  if (hooks.cancel_pending_sync) hooks.cancel_pending_sync();
  std::optional<fs::path> aside;
  {
    std::lock_guard change_guard(key_change_mutex());
    std::lock_guard g(state.mu);
    if (cancel.cancelled()) {
      // A lock or quit arrived while the archive was unpacked: the vault stays.
      remove_quietly(staging);
      cancel.check();
    }
    lock_vault(state.session);
    // An automatic backup of a lock may still be linking the vault's files:
    // what it keeps must be the vault as it was, whole.
    wait_until_snapshots_taken();

    // The whole archive is on disk: from the record on, a start after a crash
    // finishes the swap.
    const bool write_pointer = !recorded || *recorded != vault_dir;
    if (holds_vault_items(vault_dir)) aside = free_aside_name(vault_dir);
    core::Json move_in = core::Json::array();
    for (const char* n : kRestoredItems) {
      if (exists_nofollow(staging / n)) move_in.push_back(n);
    }
    PendingOperation record{"restore", core::Json::object()};
    record.details["vaultDir"] = path_to_json(vault_dir);
    record.details["staging"] = path_to_json(staging);
    record.details["aside"] = aside ? path_to_json(*aside) : core::Json(nullptr);
    record.details["moveIn"] = move_in;
    record.details["writePointer"] = write_pointer;
    try {
      write_pending_operation(app, record);
    } catch (...) {
      remove_quietly(staging);
      throw;
    }
    Moves moves;
    try {
      // The pointer first, so a start after a crash finds this folder.
      if (write_pointer) write_location_pointer(app, vault_dir);
      if (aside) move_aside_into(vault_dir, *aside, moves);
      for (const char* n : kRestoredItems) {
        if (exists_nofollow(staging / n)) moves.move(staging / n, vault_dir / n);
      }
      core::fsync_folder(vault_dir);
      write_restore_note(vault_dir, aside);
      clear_pending_operation(app);
    } catch (...) {
      if (moves.undo()) {
        if (!recorded) {
          std::error_code rm;
          fs::remove(app / "location.json", rm);
        } else if (write_pointer) {
          try {
            write_location_pointer(app, *recorded);
          } catch (...) {
          }
        }
        remove_quietly(staging);
        try {
          clear_pending_operation(app);
        } catch (...) {
        }
      }
      // Otherwise the record stays: the next start finishes the restore, or
      // names where the previous vault is.
      throw;
    }
    remove_quietly(staging);
  }
  if (hooks.reset_session_ui) hooks.reset_session_ui();
  if (hooks.forget_saved_signin) {
    try {
      hooks.forget_saved_signin();
    } catch (...) {
    }
  }
  return aside;
}

namespace {

// A staging folder's name: the prefix and 16 lower-case hexadecimal digits.
bool is_staging_name(const std::string& name) {
  const std::string_view prefix(RESTORE_STAGING_PREFIX);
  if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::string> settle_restore(const fs::path& app, const core::Json& details,
                                          const SettleEnvironment& env) {
  // Only what a restore could have made or moved: its vault folder is the
  // recorded one (or the application folder when none was recorded), its
  // staging folder and the set-aside folder lie directly in it under their
  // own names.
  const fs::path vault_dir = record_path(details, "vaultDir");
  const fs::path staging = record_path(details, "staging");
  const bool write_pointer = record_bool(details, "writePointer");
  std::optional<fs::path> aside;
  if (!details.contains("aside")) throw UnusableRecord("missing aside");
  if (!details["aside"].is_null()) aside = record_path(details, "aside");
  std::vector<std::string> move_in;
  for (const auto& n : record_array(details, "moveIn")) {
    if (!n.is_string()) throw UnusableRecord("an item is not a name");
    std::string name = n.get<std::string>();
    if (std::none_of(std::begin(kRestoredItems), std::end(kRestoredItems), [&](const char* r) { return name == r; })) {
      throw UnusableRecord("an item a restore does not move");
    }
    move_in.push_back(std::move(name));
  }
  for (const char* always : {"vault.meta.json", "vault.db", "blobs"}) {
    if (std::find(move_in.begin(), move_in.end(), always) == move_in.end()) {
      throw UnusableRecord("a restore always moves the database, its settings and the documents");
    }
  }
  if (!same_path(staging.parent_path(), vault_dir) || !is_staging_name(staging.filename().string())) {
    throw UnusableRecord("the staging folder is not a restore's");
  }
  if (aside && (!same_path(aside->parent_path(), vault_dir) || !aside->filename().string().starts_with("pre-restore-"))) {
    throw UnusableRecord("the set-aside folder is not a restore's");
  }
  std::optional<fs::path> pointer;
  try {
    pointer = read_location_pointer(app);
  } catch (const core::AppError&) {
  }
  // A restore with no vault recorded writes the pointer to the application
  // folder; one with a vault recorded restores into that folder.
  const bool known_folder = write_pointer ? same_path(vault_dir, app) || (pointer && same_path(*pointer, vault_dir))
                                          : pointer && same_path(*pointer, vault_dir);
  if (!known_folder) throw UnusableRecord("the vault folder is not the recorded one");

  if (write_pointer) write_location_pointer(app, vault_dir);

  try {
    // The swap moves every old item aside before it moves any restored one
    // in: while all of them are still in the staging folder, the old vault
    // may be partly in place.
    Moves moves;
    const bool none_moved_in = std::all_of(move_in.begin(), move_in.end(),
                                           [&](const std::string& n) { return exists_nofollow(staging / n); });
    if (none_moved_in && holds_vault_items(vault_dir)) {
      if (!aside) return unfinished_restore_text(aside, staging);
      move_aside_into(vault_dir, *aside, moves);
    }
    for (const auto& n : move_in) {
      if (!exists_nofollow(staging / n)) continue;
      if (exists_nofollow(vault_dir / n)) return unfinished_restore_text(aside, staging);
      moves.move(staging / n, vault_dir / n);
    }
    for (const auto& n : move_in) {
      if (!exists_nofollow(vault_dir / n)) return unfinished_restore_text(aside, staging);
    }
    core::fsync_folder(vault_dir);
  } catch (const std::exception&) {
    return unfinished_restore_text(aside, staging);
  }
  write_restore_note(vault_dir, aside);
  remove_quietly(staging);
  clear_pending_operation(app);
  // The saved sign-in was the previous vault's password.
  try {
    forget_saved_signin(app, env.keyring);
  } catch (...) {
  }
  return std::nullopt;
}


}  // namespace lark::vault
