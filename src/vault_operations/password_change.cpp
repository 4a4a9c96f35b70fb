// The master-password change and the unlock's finishing of an interrupted one.
#include "vault_operations/password_change.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/time.h"
#include "vault_operations/archive.h"
#include "file_safety/backup_temporaries.h"
#include "encrypted_files/blob.h"
#include "file_safety/file_steps.h"
#include "vault/kdf.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault/open.h"
#include "vault/session.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

std::mutex g_probe_mu;
std::function<void(std::string_view)> g_probe;

void probe(std::string_view point) {
  std::function<void(std::string_view)> p;
  {
    std::lock_guard g(g_probe_mu);
    p = g_probe;
  }
  if (p) p(point);
}

bool is_regular_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// True when the file begins with the blob magic.
bool has_blob_magic(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char magic[4] = {};
  ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  return n == 4 && std::memcmp(magic, BLOB_MAGIC.data(), 4) == 0;
}

// The document files to re-encrypt: every file a document row names that
// exists, and every other file under "blobs/" or "aux/" that is an encrypted
// blob, whatever its name.
// Leftover "<file>.new" files are never among them.
std::vector<std::string> files_to_reencrypt(Db& db, const fs::path& vault_dir) {
  std::set<std::string> chosen;  // by resolved path, so two spellings of one file count once
  std::vector<std::string> out;
  auto add = [&](const std::string& rel) {
    fs::path full;
    try {
      full = resolve_blob_path(vault_dir, rel);
    } catch (const core::AppError&) {
      return;  // a stored path that never named a file of the vault
    }
    if (std::string_view(full.native()).ends_with(REENCRYPTED_SUFFIX)) return;
    if (is_temporary_blob_name(full.filename().native())) return;  // still being written, or a crash's leftover
    if (!is_regular_nofollow(full)) return;  // missing already, or not a plain file
    if (chosen.insert(full.lexically_normal().native()).second) out.push_back(rel);
  };
  Stmt st = db.prepare("SELECT DISTINCT file_blob_path FROM documents WHERE file_blob_path <> ''");
  while (st.step()) add(st.text(0));
  for (const auto& rel : files_under_document_folders(vault_dir)) {
    if (has_blob_magic(vault_dir / rel)) add(rel);
  }
  return out;
}

// Syncs a file's content to the disk. Throws file_error.
void sync_file(const fs::path& p) {
  const int fd = core::file_ops().open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) throw core::file_error_errno(errno);
  const int rc = core::file_ops().fsync(fd);
  const int err = errno;
  core::file_ops().close(fd);
  if (rc != 0) throw core::file_error_errno(err);
}

// A name for the safety archive that no earlier archive holds.
fs::path safety_archive_path(const fs::path& vault_dir) {
  const std::string base = std::string(SAFETY_ARCHIVE_PREFIX) + core::now_stamp_for_file_name();
  for (int n = 1;; ++n) {
    fs::path p = vault_dir / (base + (n == 1 ? "" : "-" + std::to_string(n)) + ".tamrick");
    if (!exists_nofollow(p)) return p;
  }
}

// The files a change writes before it is committed. Unless kept, they are
// removed when the object ends, so a failed change leaves the vault as it was.
class PendingFiles {
 public:
  explicit PendingFiles(fs::path vault_dir) : dir_(std::move(vault_dir)) {}
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;
  ~PendingFiles() {
    if (!keep_) discard();
  }

  void add_blob(fs::path full, fs::path tmp) { blobs_.emplace_back(std::move(full), std::move(tmp)); }
  void wrote_meta() { meta_ = true; }
  void wrote_database() { database_ = true; }
  const std::vector<std::pair<fs::path, fs::path>>& blobs() const { return blobs_; }
  // The folders holding the ".new" files, for syncing their entries.
  std::set<fs::path> folders() const {
    std::set<fs::path> out;
    for (const auto& [full, tmp] : blobs_) out.insert(tmp.parent_path());
    return out;
  }
  // From now on the files belong to the vault (or to the next unlock).
  void keep() { keep_ = true; }

 private:
  void discard() noexcept {
    for (const auto& [full, tmp] : blobs_) core::file_ops().unlink(tmp.c_str());
    if (meta_) core::file_ops().unlink((dir_ / META_NEW_FILE).c_str());
    if (database_) core::file_ops().unlink((dir_ / DB_NEW_FILE).c_str());
    std::set<fs::path> touched = folders();
    if (meta_ || database_) touched.insert(dir_);
    sync_folders_quietly(touched);
  }

  fs::path dir_;
  std::vector<std::pair<fs::path, fs::path>> blobs_;
  bool meta_ = false;
  bool database_ = false;
  bool keep_ = false;
};

// Locks the session after a failure that left the change half done, and gives
// the error to report: the cause, what to do, and where the safety archive is.
core::AppError lock_after_failure(VaultSession& session, const core::AppError& cause, const fs::path& archive) {
  lock_vault(session);
  return core::AppError(cause.kind,
                        "The password change was interrupted (" + cause.message +
                            "). Your vault has been locked to keep it safe: unlock it with your new password to "
                            "finish the change, or with your current password if the new one is refused. A safety "
                            "backup that opens with your current password is at " +
                            lossy_utf8(archive.native()) + ".");
}

// Marks a change under way for password_change_running().
struct ChangeRunning {
  ChangeRunning() { password_change_running().store(true, std::memory_order_release); }
  ~ChangeRunning() { password_change_running().store(false, std::memory_order_release); }
  ChangeRunning(const ChangeRunning&) = delete;
  ChangeRunning& operator=(const ChangeRunning&) = delete;
};

}  // namespace

void set_password_change_probe_for_testing(std::function<void(std::string_view)> p) {
  std::lock_guard g(g_probe_mu);
  g_probe = std::move(p);
}

fs::path change_master_password(AppState& state, std::string_view current, std::string_view next,
                                const PasswordChangeHooks& hooks, const core::CancelToken& stop) {
  if (count_chars(next) < 8) {
    throw core::app_error(core::ErrorKind::WeakPassword, "New password must be at least 8 characters.");
  }
  std::lock_guard change_guard(key_change_mutex());
  ChangeRunning running;
  std::unique_lock lock(state.mu);
  VaultSession& s = state.session;
  if (!s.data_dir) throw core::internal_error("Data dir unknown.");
  if (s.key.empty()) throw core::locked_error();
  const fs::path dir = *s.data_dir;
  // A lock that stops the change leaves the vault under the current password;
  // one that arrives after the re-key lets it finish (the rest is renames).
  struct NoteIfStopped {
    const core::CancelToken& stop;
    VaultSession& session;
    std::optional<PasswordAfterStop> opens = PasswordAfterStop::Current;  // none: the next unlock finds out
    ~NoteIfStopped() {
      if (stop.cancelled() && opens) session.stopped_change = opens;
    }
  } note{stop, s};

  // The current password must derive the key the session holds.
  VaultMeta meta = read_vault_meta(dir);
  check_kdf(meta.kdf);
  const std::vector<std::uint8_t> old_salt = core::hex_decode(meta.kdf.salt_hex);
  core::SecureBytes old_derived =
      derive_vault_key(current, old_salt, meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost);
  if (!s.key.equals(vault_key_of(old_derived))) throw core::incorrect_password_error(0);
  if (!s.is_open()) throw core::locked_error();
  Db& db = s.db();
  probe("checked");
  stop.check();

  checkpoint_wal(db);
  const fs::path archive = safety_archive_path(dir);
  {
    // Synced and renamed into place; its temporary is recorded first, so a
    // crash before the rename leaves no archive of the vault behind after the
    // next start.
    std::optional<RecordedTemporary> recorded;
    ArchiveWriteOptions options;
    options.before_temporary = record_temporary_into(recorded, TemporaryKind::Archive);
    options.cancel = stop;
    write_vault_archive(dir, archive, options);
  }
  probe("archived");
  stop.check();

  std::uint8_t salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw core::internal_error("The system's random source failed.");
  core::SecureBytes new_derived = derive_vault_key(next, salt, NEW_M_COST, NEW_T_COST, NEW_P_COST);
  const VaultMeta new_meta = new_vault_meta(core::hex_encode(salt), meta.created_at);
  stop.check();

  // Everything new is written and synced beside the old files first.
  PendingFiles pending(dir);
  for (const auto& rel : files_to_reencrypt(db, dir)) {
    probe("reencrypt");
    stop.check();
    auto [full, tmp] = reencrypt_blob(dir, s.key.span(), vault_key_of(new_derived), rel, stop);
    pending.add_blob(std::move(full), std::move(tmp));
  }
  for (const auto& f : pending.folders()) core::fsync_folder(f);
  pending.wrote_meta();
  {
    std::optional<RecordedTemporary> recorded;  // as the archive's
    core::write_file_durably(dir / META_NEW_FILE, vault_meta_text(new_meta), 0600,
                             record_temporary_into(recorded, TemporaryKind::Metadata));
  }

  // The database is copied under the new key beside the old one, by the
  // engine, which asks the lock's token as it goes: a lock stops the copy at
  // once, as it stops every step before it, and the new files go. The text
  // readers hold the old key: they go first, and come back under the new one.
  s.text_readers.clear();
  checkpoint_wal(db);
  stop.check();
  const fs::path db_new = dir / DB_NEW_FILE;
  pending.wrote_database();
  // Recorded until it has taken the database's place, so a start after a
  // crash removes it (as the next unlock would).
  std::optional<RecordedTemporary> copy_recorded;
  {
    probe("copy");
    record_temporary_into(copy_recorded, TemporaryKind::Database)(db_new);
    core::file_ops().unlink(db_new.c_str());  // a leftover of a change cut short
    {
      const int fd = core::file_ops().open(db_new.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) throw core::file_error_errno(errno);
      core::file_ops().close(fd);
    }
    bool first_step = true;
    std::exception_ptr probed;  // nothing may be thrown through the engine
    try {
      db.copy_to(db_new.string(), database_key_of(new_derived), [&] {
        if (first_step) {
          first_step = false;
          try {
            probe("copying");
          } catch (...) {
            probed = std::current_exception();
            return true;
          }
        }
        return stop.cancelled();
      });
    } catch (const core::AppError&) {
      if (probed) std::rethrow_exception(probed);
      stop.check();  // stopped by a lock: "locked"
      throw;
    }
    sync_file(db_new);
    probe("copied");
  }

  // From here on the change runs to its end, which takes only renames and
  // opening the copy: a lock waits for it.
  stop.check();
  probe("rekey");
  const fs::path db_path = dir / "vault.db";
  s.conn.reset();  // the last connection: the engine folds its log into the file and removes it
  try {
    rename_path(db_new, db_path);
  } catch (const core::AppError& e) {
    // The old database is still in place, under the current password.
    try {
      s.conn.emplace(open_vault_db(db_path, database_key_of(old_derived), true));
    } catch (const core::AppError&) {
      throw lock_after_failure(s, e, archive);
    }
    throw;
  }
  note.opens = PasswordAfterStop::New;
  sync_folders_quietly({dir});
  copy_recorded.reset();
  probe("rekeyed");

  // The new metadata takes over. Without it the next unlock opens the
  // database with "vault.meta.json.new", which stays for it.
  try {
    rename_path(dir / META_NEW_FILE, dir / "vault.meta.json");
  } catch (const core::AppError& e) {
    pending.keep();
    throw lock_after_failure(s, e, archive);
  }
  pending.keep();
  sync_folders_quietly({dir});  // a lost rename is finished by the next unlock

  s.key = core::SecureBytes(vault_key_of(new_derived));
  try {
    s.conn.emplace(open_vault_db(db_path, database_key_of(new_derived), true));
    for (const auto& [full, tmp] : pending.blobs()) rename_path(tmp, full);
  } catch (const core::AppError& e) {
    // The database and the metadata are already new; the next unlock with the
    // new password renames what is left.
    throw lock_after_failure(s, e, archive);
  }
  sync_folders_quietly(pending.folders());
  s.text_readers = open_text_readers(db_path, database_key_of(new_derived));

  if (hooks.rewrite_saved_signin) {
    try {
      hooks.rewrite_saved_signin(next);
    } catch (...) {
    }
  }
  return archive;
}

}  // namespace lark::vault
