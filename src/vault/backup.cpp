// Manual backup, verify and restore.
#include "vault/backup.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/time.h"
#include "vault/archive.h"
#include "vault/blob.h"
#include "vault/destination.h"
#include "vault/file_steps.h"
#include "vault/kdf.h"
#include "vault/location.h"
#include "vault/meta.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// Upper bound in bytes on the settings entry that check_archive reads into memory. A larger entry
// is skipped unread, and the archive is then refused as having damaged settings.
constexpr std::uint64_t kMaxMetaEntry = 1000000;
// The staging folder is made inside the vault folder and named with this prefix plus
// random_suffix(). Each step of the later swap is then a plain rename between sibling paths.
constexpr const char* kRestoreStagingPrefix = ".restore-staging-";

// The files and folders of a vault, in the order a restore moves them aside.
constexpr const char* kVaultItems[] = {"vault.db",         "vault.meta.json", "vault.db-wal", "vault.db-shm",
                                       "vault.db-journal", "blobs",           "aux"};
// What a restore moves in from its staging folder ("aux" only when the archive
// holds files for it).
constexpr const char* kRestoredItems[] = {"vault.meta.json", "vault.db", "blobs", "aux"};

// One message covers every structural failure, whether it is a bad header, a short entry or a
// mismatch between passes. Callers throw what this returns.
core::AppError corrupt() { return core::app_error(core::ErrorKind::Io, "Corrupt or unreadable backup archive."); }

// Uses lstat, so a symbolic link counts as present even when its target is missing, and the link
// is never followed.
bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The entries of an archive after the first, validating pass.
struct CheckedArchive {
  // Entry heads in archive order, duplicates included. unpack_archive replays this list and
  // compares each name and length with what it reads the second time.
  std::vector<ArchiveEntryHead> entries;
};

// Walks every entry once, reading only the data of the settings entry and skipping the rest. It
// then checks names, required entries and key-derivation settings. Every refusal is thrown here,
// before anything on disk changes.
CheckedArchive check_archive(InFile& in) {
  ArchiveReader reader(in.fd(), in.size());
  std::uint32_t count = 0;
  switch (reader.open(count)) {
    case ArchiveReader::Status::Ok:
      break;
    case ArchiveReader::Status::NotArchive:
      // A file too short for the magic is damaged; eight other bytes are foreign.
      if (in.size() < ARCHIVE_MAGIC.size()) throw corrupt();
      throw core::app_error(core::ErrorKind::Io, "Not a Larkspindle backup archive.");
    default:
      throw corrupt();
  }
  CheckedArchive out;
  std::optional<std::string> meta_text;
  bool meta_too_large = false;
  // All `count` entries must follow in order, so a truncated archive fails in reader.next as
  // corrupt.
  for (std::uint32_t i = 0; i < count; ++i) {
    ArchiveEntryHead head;
    if (reader.next(head) != ArchiveReader::Status::Ok) throw corrupt();
    if (head.name == ARCHIVE_META_ENTRY) {
      // The flag is reassigned by each settings entry, so the last one decides. If the first is
      // 2000000 bytes and a second is 500 bytes, the flag ends false and meta_text holds the
      // second. In the reverse order the flag ends true and the archive is refused.
      meta_too_large = head.data_len > kMaxMetaEntry;
      if (!meta_too_large) {
        std::string text;
        if (reader.read_data(head, text) != ArchiveReader::Status::Ok) throw corrupt();
        meta_text = std::move(text);
        out.entries.push_back(std::move(head));
        continue;
      }
    }
    // Moves the reader past this entry's data without reading it; only the head is kept.
    if (reader.skip(head) != ArchiveReader::Status::Ok) throw corrupt();
    out.entries.push_back(std::move(head));
  }
  // Names are checked after the full walk, so damage anywhere in the file is reported as corrupt
  // before any unexpected name is reported.
  for (const auto& e : out.entries) {
    if (!is_allowed_archive_entry(e.name)) {
      throw core::app_error(core::ErrorKind::Io, "Unexpected entry in archive: " + e.name);
    }
  }
  auto has = [&](std::string_view n) {
    return std::any_of(out.entries.begin(), out.entries.end(), [&](const auto& e) { return e.name == n; });
  };
  // Only the settings and the database are required; "blobs" and "aux" entries are optional.
  if (!has(ARCHIVE_META_ENTRY) || !has(ARCHIVE_DB_ENTRY)) {
    throw core::app_error(core::ErrorKind::Io, "This archive is missing required vault files.");
  }
  // The restored vault must be one an unlock can derive keys for.
  try {
    // Thrown as an AppError so the catch below wraps it with the same prefix as any parse, hex or
    // key-derivation failure.
    if (meta_too_large || !meta_text) throw core::data_format_error("the settings file is too large");
    VaultMeta meta = parse_vault_meta(*meta_text);
    check_kdf(meta.kdf);
    auto salt = core::hex_decode(meta.kdf.salt_hex);
    check_kdf_params(meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost, salt.size());
  } catch (const core::AppError& e) {
    throw core::app_error(core::ErrorKind::Io, "This archive's vault settings are damaged: " + e.message);
  }
  return out;
}

// Unpacks every entry into `staging` (which must not exist yet) and syncs it.
void unpack_archive(InFile& in, const CheckedArchive& checked, const fs::path& staging) {
  // The staging folder is private (0700); "blobs" is made at once so that every blob entry has its
  // folder.
  make_folder(staging, 0700);
  fs::path blobs = staging / BLOB_FOLDER;
  make_folder(blobs, 0777);

  // A fresh reader over the same descriptor starts again from the header. The file may have been
  // changed since check_archive read it.
  ArchiveReader reader(in.fd(), in.size());
  std::uint32_t count = 0;
  // With fewer entries than the first pass saw, the archive is refused rather than unpacked
  // partly.
  if (reader.open(count) != ArchiveReader::Status::Ok || count < checked.entries.size()) throw corrupt();
  for (const auto& expected : checked.entries) {
    ArchiveEntryHead head;
    if (reader.next(head) != ArchiveReader::Status::Ok || head.name != expected.name ||
        head.data_len != expected.data_len) {
      throw corrupt();  // the file changed since it was checked
    }
    fs::path target = staging;
    std::string_view rest = head.name;
    // Only the first slash splits the name; the part before it is the folder under staging, and
    // the remainder becomes the file name in it.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      // A document folder (the names were checked): made on first use.
      const fs::path folder = staging / std::string(rest.substr(0, slash));
      // "blobs" already exists; any other folder is made when its first entry arrives and reused
      // after that.
      if (folder != blobs && !exists_nofollow(folder)) make_folder(folder, 0777);
      target = folder;
      rest.remove_prefix(slash + 1);
    }
    target /= std::string(rest);
    std::error_code rm;
    fs::remove(target, rm);  // a later entry of the same name replaces an earlier one
    NewFile file(target, 0666);
    BufferedOut out(file.fd());
    // copy_from reads through the shared descriptor, so that descriptor's offset is first set to
    // where the reader says this entry's data begins.
    if (::lseek(in.fd(), static_cast<off_t>(reader.position()), SEEK_SET) < 0) throw core::file_error_errno(errno);
    out.copy_from(in.fd(), head.data_len, head.name);
    // Each file is synced and closed before the next entry is copied.
    file.sync_and_close();
    // The reader tracks its own position, which is independent of the descriptor offset moved by
    // the copy, so it must still step over the data.
    if (reader.skip(head) != ArchiveReader::Status::Ok) throw corrupt();
  }
  // The folders are synced after all their files, "blobs" and "aux" before staging itself, so the
  // new names survive a crash.
  core::fsync_folder(blobs);
  if (const fs::path aux = staging / AUX_FOLDER; exists_nofollow(aux)) core::fsync_folder(aux);
  core::fsync_folder(staging);
}

// A set of renames that can be undone in reverse order.
class Moves {
 public:
  void move(const fs::path& from, const fs::path& to) {
    // The pair is recorded only after the rename succeeds, so undo never reverses a rename that
    // did not happen.
    rename_path(from, to);
    done_.emplace_back(from, to);
  }
  // Remembers a folder made for the moves, removed again by undo when empty.
  void made_folder(const fs::path& dir) { folders_.push_back(dir); }
  // Puts everything back; best effort, newest first.
  void undo() noexcept {
    // Newest first matters. If the old "vault.db" went aside and then the staged one came in, undo
    // first returns the staged file, which frees the name before the old one moves back.
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      ::rename(it->second.c_str(), it->first.c_str());
    }
    // rmdir fails on a folder that is not empty, so a folder still holding anything is left in
    // place.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
    done_.clear();
    folders_.clear();
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
  std::vector<fs::path> folders_;
};

// Creates a fresh "pre-restore-<stamp>" folder (with a counter when that name
// is taken, so an earlier set-aside vault is never overwritten).
fs::path make_aside_folder(const fs::path& vault_dir) {
  std::string base = "pre-restore-" + core::now_stamp_for_file_name();
  for (int n = 1;; ++n) {
    fs::path p = vault_dir / (n == 1 ? base : base + "-" + std::to_string(n));
    // On EEXIST the next name is tried. The names tried are base, base-2, base-3 and so on up to
    // base-1001; after that, or on any other error, the errno is thrown.
    if (core::file_ops().mkdir(p.c_str(), 0777) == 0) return p;
    if (errno != EEXIST || n > 1000) throw core::file_error_errno(errno);
  }
}

std::optional<fs::path> move_aside(const fs::path& vault_dir, Moves& moves) {
  // When none of the vault's items exists, nothing is created and none is returned.
  bool any = std::any_of(std::begin(kVaultItems), std::end(kVaultItems),
                         [&](const char* n) { return exists_nofollow(vault_dir / n); });
  if (!any) return std::nullopt;
  std::error_code ec;
  fs::create_directories(vault_dir, ec);
  if (ec) throw core::file_error(ec);
  fs::path aside = make_aside_folder(vault_dir);
  // The folder is recorded before any move, so undo reverses the moves first and can then remove
  // the folder once it is empty.
  moves.made_folder(aside);
  for (const char* n : kVaultItems) {
    // Items are moved in kVaultItems order, and each one only if present.
    if (exists_nofollow(vault_dir / n)) moves.move(vault_dir / n, aside / n);
  }
  // Syncs the aside folder so the moved names are durable.
  core::fsync_folder(aside);
  return aside;
}

std::string random_suffix() {
  std::uint8_t r[8];
  // RAND_bytes returns 1 only on success. The 8 bytes are hex-encoded into the staging name.
  if (RAND_bytes(r, sizeof r) != 1) throw core::internal_error("The system's random source failed.");
  return core::hex_encode(r);
}

}  // namespace

void checkpoint_wal(Db& db) {
  // In SQLite's result row, the first column is the busy flag. A value other than 0 means the
  // truncating checkpoint could not finish. A statement that yields no row is not treated as a
  // failure.
  Stmt st = db.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
  if (st.step() && st.i64(0) != 0) {
    throw core::database_error("the database is busy, so its latest changes could not be included");
  }
}

void create_backup(AppState& state, const fs::path& dest) {
  std::unique_lock lock = lock_open_session(state);
  if (!state.session.data_dir) throw core::internal_error("Data dir unknown.");
  fs::path vault_dir = *state.session.data_dir;
  // The destination is refused before the checkpoint or any writing begins.
  check_write_destination(dest, vault_dir);
  checkpoint_wal(state.session.db());
  ArchiveWriteOptions options;
  // Releases the AppState lock once the database has been copied, so blob copying does not block
  // other commands.
  options.after_database = [&] { lock.unlock(); };
  write_vault_archive(vault_dir, dest, options);
  // Takes the lock back only if the callback released it.
  if (!lock.owns_lock()) lock.lock();
  // The session may have been closed while unlocked, so the timestamp is written only to a
  // still-open vault.
  if (state.session.is_open()) set_meta(state.session.db(), "last_backup_at", core::now_iso8601_utc());
}

std::optional<fs::path> move_vault_aside(const fs::path& vault_dir) {
  // The moves are never undone here. A failure part way leaves the items already moved inside the
  // new folder.
  Moves moves;
  return move_aside(vault_dir, moves);
}

std::optional<fs::path> restore_backup(AppState& state, const fs::path& archive, const RestoreHooks& hooks) {
  InFile in(archive);
  CheckedArchive checked = check_archive(in);

  fs::path app = get_app_folder();
  auto recorded = read_location_pointer(app);
  // The vault folder is the one named by the location pointer, or the application folder itself
  // when there is no pointer.
  fs::path vault_dir = recorded ? *recorded : app;

  std::error_code ec;
  fs::create_directories(vault_dir, ec);
  if (ec) throw core::file_error(ec);
  fs::path staging = vault_dir / (kRestoreStagingPrefix + random_suffix());
  try {
    unpack_archive(in, checked, staging);
  } catch (...) {
    // A failed unpack removes the partly written staging folder before the error propagates.
    remove_quietly(staging);
    throw;
  }

  // A phone paired against the vault being replaced must pair again.
  if (hooks.cancel_pending_sync) hooks.cancel_pending_sync();
  std::optional<fs::path> aside;
  {
    // The AppState lock is held only for the swap, after the slow check and unpack are done.
    std::lock_guard g(state.mu);
    // The session is locked before any vault file is renamed.
    lock_vault(state.session);
    Moves moves;
    try {
      aside = move_aside(vault_dir, moves);
      for (const char* n : kRestoredItems) {
        // Items move in kRestoredItems order, and each only if it was unpacked; "aux" is skipped
        // when the archive had none.
        if (exists_nofollow(staging / n)) moves.move(staging / n, vault_dir / n);
      }
      core::fsync_folder(vault_dir);
      // vault_dir equals *recorded whenever a pointer was read, so the pointer is written only
      // when none existed before.
      if (!recorded || *recorded != vault_dir) write_location_pointer(app, vault_dir);
    } catch (...) {
      moves.undo();
      // With no earlier pointer, any pointer this attempt may have written is removed again.
      if (!recorded) {
        std::error_code rm;
        fs::remove(app / "location.json", rm);
      }
      remove_quietly(staging);
      throw;
    }
    // Whatever the swap did not move is discarded along with the staging folder.
    remove_quietly(staging);
  }
  // Both hooks run after the AppState lock is released.
  if (hooks.reset_session_ui) hooks.reset_session_ui();
  if (hooks.forget_saved_signin) {
    try {
      hooks.forget_saved_signin();
    } catch (...) {
    }
  }
  return aside;
}

}  // namespace lark::vault
