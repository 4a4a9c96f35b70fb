// Vault creation, unlock, lock-out and lock.
#include "vault/session.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <set>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/time.h"
#include "vault/backup_status.h"
#include "encrypted_files/blob.h"
#include "vault/hooks.h"
#include "vault/kdf.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault/open.h"
#include "vault/pending_operation.h"
#include "file_safety/removal.h"
#include "vault/restore_note.h"
#include "vault/schema.h"
#include "file_safety/staging.h"
#include "vault/unfinished_change.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// The files a setup makes in the vault folder.
constexpr const char* kSetupFiles[] = {"vault.meta.json", "vault.db", "vault.db-wal", "vault.db-shm", "vault.db-journal"};

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool exists_nofail(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Folders on the way to `dir` that do not exist yet, deepest first.
std::vector<fs::path> missing_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  for (fs::path p = dir.lexically_normal(); !p.empty() && !exists_nofail(p); p = p.parent_path()) {
    out.push_back(p);
    if (p == p.parent_path()) break;
  }
  return out;
}

// Everything a setup creates or replaces, put back as it was unless the setup
// commits: new files removed, replaced small files restored, new folders
// removed (only when empty).
class SetupUndo {
 public:
  SetupUndo() = default;
  SetupUndo(const SetupUndo&) = delete;
  SetupUndo& operator=(const SetupUndo&) = delete;
  ~SetupUndo() {
    if (!committed_) {
      roll_back();
      remove_new_folders();
    }
  }

  // Remembers the folders that creating `dir` will add.
  void folders(const fs::path& dir) {
    for (auto& p : missing_folders(dir)) {
      if (std::find(dirs_.begin(), dirs_.end(), p) == dirs_.end()) dirs_.push_back(p);
    }
  }
  // Remembers `file` so that it is removed (new) or restored (a small file
  // that existed) on roll-back. Large existing files are never touched.
  void file(const fs::path& file, bool keep_content) {
    Entry e{file, exists_nofail(file), std::nullopt};
    if (e.existed && keep_content) {
      try {
        e.content = read_utf8_file(file);
      } catch (const core::AppError&) {
        e.existed = true;  // unreadable: leave it alone
      }
    }
    files_.push_back(std::move(e));
  }
  void commit() { committed_ = true; }

  // Puts the files back; the folders stay until remove_new_folders().
  void roll_back() noexcept {
    if (committed_) return;
    committed_ = true;
    std::error_code ec;
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      if (!it->existed) {
        fs::remove(it->path, ec);
      } else if (it->content) {
        try {
          core::write_file_durably(it->path, *it->content);
        } catch (...) {
        }
      }
    }
  }
  // Removes the folders this setup made, deepest first, when they are empty.
  void remove_new_folders() noexcept {
    std::error_code ec;
    for (const auto& d : dirs_) fs::remove(d, ec);
  }

 private:
  struct Entry {
    fs::path path;
    bool existed;
    std::optional<std::string> content;
  };

  bool committed_ = false;
  std::vector<fs::path> dirs_;
  std::vector<Entry> files_;
};

// A password change that was cut short after the database was re-keyed left
// its new parameters in "vault.meta.json.new": tries them when the current
// ones do not open the database.
bool open_with_pending_meta(ProvenPassword& out, std::string_view password) {
  const fs::path meta_new = out.vault_dir / META_NEW_FILE;
  if (!exists_nofail(meta_new)) return false;
  try {
    VaultMeta meta = parse_vault_meta(read_utf8_file(meta_new));
    check_kdf(meta.kdf);
    std::vector<std::uint8_t> salt = core::hex_decode(meta.kdf.salt_hex);
    core::SecureBytes derived = derive_vault_key(password, salt, meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost);
    Db db = open_vault_db(out.vault_dir / "vault.db", database_key_of(derived), true);
    out.db = std::move(db);
    out.derived = std::move(derived);
    out.opened_with_new_meta = true;
    return true;
  } catch (const core::AppError&) {
    return false;
  }
}

// True when the whole blob at `path` verifies under `key`.
bool written_under(const fs::path& path, std::span<const std::uint8_t> key) {
  try {
    BlobReader reader = BlobReader::open_file(path);
    reader.decrypt(key, [](std::span<const std::uint8_t>) {});
    return true;
  } catch (...) {
    return false;
  }
}

// A refusal of the unlock of a vault that a restore put in place says so, with
// the folder holding the previous vault.
core::AppError with_restore_note(core::AppError e, const fs::path& vault_dir) {
  if (e.kind == core::ErrorKind::WrongPassword) e.restored_previous_vault = read_restore_note(vault_dir);
  return e;
}

// A refused unlock after a lock stopped a password change says which
// password the vault opens with.
ProvenPassword prove_with_change_note(AppState& state, std::string_view password) {
  try {
    return prove_password(state, password);
  } catch (const core::AppError& e) {
    if (e.kind != core::ErrorKind::WrongPassword) throw;
    std::optional<PasswordAfterStop> stopped;
    {
      std::lock_guard g(state.mu);
      stopped = state.session.stopped_change;
    }
    if (!stopped) throw;
    core::AppError out = e;
    out.message += *stopped == PasswordAfterStop::New
                       ? " The vault was locked after your password change had gone through: it opens with your "
                         "new password."
                       : " The vault was locked before your password change had gone through: it still opens with "
                         "your previous password.";
    throw out;
  }
}

// Installs the new session, unless a lock arrived after the call that made it
// was asked for (`asked` cancelled): the lock wins, the connection closes and
// the key is wiped as they go out of scope. Returns whether it installed.
[[nodiscard]] bool install(AppState& state, Db db, std::vector<Db> text_readers, core::SecureBytes vault_key,
                           std::shared_ptr<const claims::Rates> rates, const fs::path& dir,
                           const core::CancelToken& asked) {
  std::lock_guard g(state.mu);
  if (asked.cancelled()) return false;
  state.session.stopped_change.reset();
  auto& s = state.session;
  s.text_readers.clear();
  s.conn.reset();
  s.conn.emplace(std::move(db));
  s.text_readers = std::move(text_readers);
  s.key = std::move(vault_key);
  s.rates = std::move(rates);
  s.data_dir = dir;
  s.failed_attempts = 0;
  s.locked_until.reset();
  return true;
}

}  // namespace

std::uint64_t lockout_delay_ms(std::uint32_t failures) {
  if (failures < 3) return 0;
  std::uint32_t shift = std::min<std::uint32_t>(failures - 3, 6);
  return std::min<std::uint64_t>(1000ull << shift, 30000);
}

void check_lockout(AppState& state) {
  std::lock_guard g(state.mu);
  auto& until = state.session.locked_until;
  auto now = core::mono_now();
  if (until && *until > now) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - now).count();
    throw core::AppError(core::ErrorKind::WrongPassword, "Too many attempts. Please wait before trying again.",
                         static_cast<std::uint64_t>(left));
  }
}

core::AppError register_failed_attempt(AppState& state) {
  std::lock_guard g(state.mu);
  auto& s = state.session;
  if (s.failed_attempts < UINT32_MAX) ++s.failed_attempts;
  std::uint64_t delay = lockout_delay_ms(s.failed_attempts);
  s.locked_until = core::mono_now() + std::chrono::milliseconds(delay);
  return core::incorrect_password_error(delay);
}

void setup_vault(AppState& state, std::string_view password, const std::optional<std::string>& data_dir,
                 const core::CancelToken& asked) {
  if (count_chars(password) < 8) {
    throw core::app_error(core::ErrorKind::WeakPassword, "Master password must be at least 8 characters.");
  }
  fs::path app = get_app_folder();
  fs::path dir = app;
  if (data_dir) {
    auto trimmed = trim_white(*data_dir);
    if (!trimmed.empty()) dir = fs::path(std::string(trimmed));
  }
  if (!dir.is_absolute()) {
    throw core::app_error(core::ErrorKind::Validation, "The vault folder must be an absolute path.");
  }
  std::lock_guard change_guard(key_change_mutex());
  if (auto refusal = settle_pending_operation(app)) throw core::app_error(core::ErrorKind::Io, *refusal);
  if (auto refusal = retry_unfinished_setups(app, dir)) throw core::app_error(core::ErrorKind::Io, *refusal);
  // An existing metadata file is never replaced: it may be all that is left
  // of a vault, or of the previous one.
  if (vault_exists(dir) || exists_nofollow(dir / "vault.meta.json")) {
    throw core::app_error(core::ErrorKind::AlreadyInitialized, "A vault already exists on this machine.");
  }

  // Recorded before the first change, so that a start after a crash removes
  // exactly what this setup made: the folders and files that did not exist.
  core::Json made = core::Json::array();
  for (const auto& f : missing_folders(dir)) made.push_back(path_to_json(f));
  for (const auto& f : missing_folders(app)) made.push_back(path_to_json(f));
  core::Json files = core::Json::array();
  for (const char* name : kSetupFiles) {
    if (!exists_nofollow(dir / name)) files.push_back(name);
  }
  PendingOperation record{"setup", core::Json::object()};
  record.details["vaultDir"] = path_to_json(dir);
  record.details["madeFolders"] = made;
  record.details["newFiles"] = files;
  record.details["ready"] = false;

  SetupUndo undo;  // declared before the connection, so the connection closes first
  undo.folders(dir);
  undo.folders(app);
  write_pending_operation(app, record);
  try {
    // A folder made here is private, as the application folder is; a folder
    // the user made beforehand keeps the mode they gave it.
    std::error_code probe;
    if (!fs::exists(dir, probe) && core::create_folders_durably(dir) && ::chmod(dir.c_str(), 0700) != 0) {
      throw core::file_error_errno(errno);
    }

    std::uint8_t salt[16];
    if (RAND_bytes(salt, sizeof salt) != 1) throw core::internal_error("The system's random source failed.");
    core::SecureBytes derived = derive_vault_key(password, salt, NEW_M_COST, NEW_T_COST, NEW_P_COST);

    undo.file(dir / "vault.meta.json", false);
    write_vault_meta(dir, new_vault_meta(core::hex_encode(salt), core::now_iso8601_utc()));

    for (const char* name : {"vault.db", "vault.db-wal", "vault.db-shm", "vault.db-journal"}) {
      undo.file(dir / name, false);
    }
    Db db = open_vault_db(dir / "vault.db", database_key_of(derived), false);
    ensure_app_meta(db);
    migrate_schema(db);

    // From here on the vault is whole: a start after a crash records it
    // rather than removing it.
    record.details["ready"] = true;
    write_pending_operation(app, record);
    undo.file(app / "location.json", true);
    write_location_pointer(app, dir);
    clear_pending_operation(app);

    auto rates = load_rates(db);
    undo.commit();
    // The vault is made either way; a lock asked for meanwhile leaves it closed.
    auto readers = open_text_readers(dir / "vault.db", database_key_of(derived));
    (void)install(state, std::move(db), std::move(readers), core::SecureBytes(vault_key_of(derived)),
                  std::move(rates), dir, asked);
  } catch (...) {
    undo.roll_back();
    try {
      clear_pending_operation(app);
    } catch (...) {
      // The next start undoes the rest from the record.
    }
    undo.remove_new_folders();
    throw;
  }
}

namespace {

// A file written by a setup is never older than its record; file times on
// some file systems (FAT) are kept to two seconds.
constexpr auto kFileTimeSlack = std::chrono::seconds(2);

bool older_than(const fs::path& f, fs::file_time_type t) {
  std::error_code ec;
  const auto changed = fs::last_write_time(f, ec);
  return !ec && changed + kFileTimeSlack < t;
}

// The fields of a setup's record, checked.
struct SetupRecord {
  fs::path dir;
  bool ready = false;
  std::vector<std::string> new_files;
  std::vector<fs::path> made_folders;
};

SetupRecord read_setup_record(const fs::path& app, const core::Json& details) {
  SetupRecord r;
  r.dir = record_path(details, "vaultDir");
  r.ready = record_bool(details, "ready");
  for (const auto& entry : record_array(details, "newFiles")) {
    if (!entry.is_string()) throw UnusableRecord("a new file is not a name");
    const std::string name = entry.get<std::string>();
    if (std::none_of(std::begin(kSetupFiles), std::end(kSetupFiles), [&](const char* n) { return name == n; })) {
      throw UnusableRecord("a new file is not one a setup makes");
    }
    r.new_files.push_back(name);
  }
  // A setup makes only the vault folder and the application folder, with
  // their missing parents.
  for (const auto& entry : record_array(details, "madeFolders")) {
    fs::path f = record_path_value(entry);
    if (!same_folder(f, r.dir) && !lies_above(f, r.dir) && !same_folder(f, app) && !lies_above(f, app)) {
      throw UnusableRecord("a folder the setup could not have made");
    }
    r.made_folders.push_back(std::move(f));
  }
  return r;
}

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

void undo_setup_files(const fs::path& app, const core::Json& details, fs::file_time_type record_time) {
  const SetupRecord r = read_setup_record(app, details);
  if (exists_nofollow(r.dir / "vault.meta.json") && older_than(r.dir / "vault.meta.json", record_time)) {
    throw UnusableRecord("the folder holds a vault older than the record");
  }
  bool removed = false;
  for (const auto& name : r.new_files) {
    const fs::path f = r.dir / name;
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || older_than(f, record_time)) continue;
    if (core::file_ops().unlink(f.c_str()) != 0 && errno != ENOENT) throw SettleFailure(r.dir, system_text(errno));
    removed = true;
  }
  if (removed) {
    try {
      core::fsync_folder(r.dir);
    } catch (const core::AppError& e) {
      throw SettleFailure(r.dir, e.message);
    }
  }
  remove_temporaries_of(r.dir, {"vault.meta.json"});
}

void remove_setup_folders(const core::Json& details) {
  try {
    for (const auto& f : details.at("madeFolders")) ::rmdir(path_from_json(f).c_str());  // only when empty
  } catch (const std::exception&) {
  }
}

std::optional<std::string> settle_setup(const fs::path& app, const core::Json& details, const SettleEnvironment&) {
  const SetupRecord r = read_setup_record(app, details);
  if (r.ready && vault_exists(r.dir)) {
    // Only the pointer was missing: the vault opens with its password.
    write_location_pointer(app, r.dir);
    clear_pending_operation(app);
    return std::nullopt;
  }
  // Half made: remove what this setup made, and nothing else.
  std::error_code ec;
  const auto since = fs::last_write_time(app / PENDING_OPERATION_FILE, ec);
  if (ec) throw SettleFailure(app, ec.message());
  try {
    undo_setup_files(app, details, since);
  } catch (const SettleFailure& f) {
    if (same_folder(f.folder, app)) throw;
    // The chosen folder cannot be written now (a stick remounted read-only):
    // kept aside and tried again at every settle, refusing only that folder.
    defer_unfinished_setup(app, details);
    clear_pending_operation(app);
    return std::nullopt;
  }
  clear_pending_operation(app);
  remove_setup_folders(details);
  return std::nullopt;
}

ProvenPassword prove_password(AppState& state, std::string_view password) {
  fs::path app = get_app_folder();
  auto dir = read_location_pointer(app);
  if (!dir || !vault_exists(*dir)) {
    throw core::app_error(core::ErrorKind::NotInitialized, "No vault exists yet.");
  }
  std::lock_guard attempt(state.attempt_mu);
  try {
    check_lockout(state);
  } catch (const core::AppError& e) {
    throw with_restore_note(e, *dir);
  }

  VaultMeta meta = read_vault_meta(*dir);
  check_kdf(meta.kdf);
  std::vector<std::uint8_t> salt = core::hex_decode(meta.kdf.salt_hex);
  ProvenPassword out;
  out.vault_dir = *dir;
  out.derived = derive_vault_key(password, salt, meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost);
  try {
    out.db = open_vault_db(*dir / "vault.db", database_key_of(out.derived), true);
  } catch (const core::AppError& e) {
    // Only a key the file refuses counts towards the lock-out; a busy,
    // unreadable or read-only database is reported as it is.
    if (e.kind == core::ErrorKind::WrongPassword && open_with_pending_meta(out, password)) return out;
    if (e.kind == core::ErrorKind::WrongPassword) throw with_restore_note(register_failed_attempt(state), *dir);
    throw;
  }
  return out;
}

void unlock_with_password(AppState& state, std::string_view password, const core::CancelToken& asked) {
  std::lock_guard change_guard(key_change_mutex());
  // File times come from a coarse clock: allow for it, so a file written
  // while this unlock runs never counts as older than it.
  const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(2);
  const fs::path app = get_app_folder();
  if (auto refusal = settle_pending_operation(app)) throw core::app_error(core::ErrorKind::Io, *refusal);
  std::optional<fs::path> recorded;
  try {
    recorded = read_location_pointer(app);
  } catch (const core::AppError&) {
    // Reported as it is by the unlock below.
  }
  if (recorded) {
    if (auto refusal = retry_unfinished_setups(app, *recorded)) throw core::app_error(core::ErrorKind::Io, *refusal);
  }
  ProvenPassword proven = prove_with_change_note(state, password);
  {
    // The vault is open already (the saved sign-in runs beside the command
    // worker, so a second unlock can arrive at any time): an import or a
    // phone sync may be writing its temporary file this moment, so the
    // tidy-up must not run. The open session stays as it is; the proven
    // password only clears the lock-out, as an unlock does. Every unlock
    // holds key_change_mutex (a setup only opens a vault it has just made),
    // so this vault cannot open between this check and the tidy-up below.
    std::lock_guard g(state.mu);
    // A lock asked for after this unlock wins: the vault stays closed.
    if (asked.cancelled()) throw core::locked_error();
    auto& s = state.session;
    if (s.is_open() && s.data_dir == proven.vault_dir) {
      s.failed_attempts = 0;
      s.locked_until.reset();
      return;
    }
  }
  finish_interrupted_change(proven.vault_dir, vault_key_of(proven.derived), proven.opened_with_new_meta);
  migrate_schema(proven.db);
  sync_backup_status(proven.db, proven.vault_dir);
  remove_orphan_blobs(proven.db, proven.vault_dir, vault_key_of(proven.derived), started);
  clear_restore_note(proven.vault_dir);  // the restored vault opens
  auto rates = load_rates(proven.db);
  auto readers = open_text_readers(proven.vault_dir / "vault.db", database_key_of(proven.derived));
  if (!install(state, std::move(proven.db), std::move(readers), core::SecureBytes(vault_key_of(proven.derived)),
               std::move(rates), proven.vault_dir, asked)) {
    throw core::locked_error();
  }
}

void sync_backup_status(Db& db, const fs::path& vault_dir) {
  try {
    auto status = read_backup_status(vault_dir);
    if (status && status->ok) {
      std::optional<std::string> last;
      try {
        last = get_meta(db, "last_backup_at");
      } catch (const core::AppError&) {
      }
      if (!last || status->at > *last) set_meta(db, "last_backup_at", status->at);
    }
  } catch (...) {
  }

  std::error_code ec;
  fs::directory_iterator it(vault_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_stale_auto_backup_staging(it->path())) {
      std::error_code rm;
      if (!it->is_directory(rm)) fs::remove(it->path(), rm);
    }
  }
}

void remove_orphan_blobs(Db& db, const fs::path& vault_dir, std::span<const std::uint8_t> vault_key,
                         fs::file_time_type before) {
  std::set<fs::path> named;
  try {
    auto st = db.prepare("SELECT file_blob_path FROM documents WHERE file_blob_path <> ''");
    while (st.step()) {
      try {
        named.insert(resolve_blob_path(vault_dir, st.text(0)).lexically_normal());
      } catch (const core::AppError&) {
        // A row with a path outside "blobs" names no file here.
      }
    }
  } catch (...) {
    return;  // without the full list of rows, nothing can be called an orphan
  }
  // A file under a temporary name is never complete: an import or a phone
  // sync that ran when the vault was last open stopped before renaming it
  // (or before removing the rows it staged beside the database).
  for (std::string_view sub : {std::string_view(), DOCUMENT_FOLDERS[0], DOCUMENT_FOLDERS[1]}) {
    std::error_code tec;
    const fs::path dir = sub.empty() ? vault_dir : vault_dir / sub;
    for (fs::directory_iterator it(dir, tec), end; !tec && it != end; it.increment(tec)) {
      std::error_code fe;
      if (is_temporary_blob_name(it->path().filename().native()) && it->is_regular_file(fe) && !it->is_symlink(fe)) {
        core::file_ops().unlink(it->path().c_str());
      }
    }
  }
  // Every file of the two document folders that a row could name (a phone
  // keeps its files under names of its own, in either folder).
  for (std::string_view sub : DOCUMENT_FOLDERS) {
    const fs::path folder = vault_dir / sub;
    bool removed = false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      const std::string name = p.filename().native();
      // A file re-encrypted beside its original belongs to the password
      // change, which the unlock settles before this.
      if (is_temporary_blob_name(name) || name.ends_with(REENCRYPTED_SUFFIX)) continue;
      std::error_code fe;
      if (!it->is_regular_file(fe) || it->is_symlink(fe)) continue;
      if (named.count(p.lexically_normal())) continue;
      auto changed = fs::last_write_time(p, fe);
      if (fe || changed >= before) continue;  // possibly an import or a sync still in flight
      if (!written_under(p, vault_key)) continue;  // not this vault's: another vault's file is never ours to remove
      if (core::file_ops().unlink(p.c_str()) == 0) removed = true;
    }
    if (removed) {
      try {
        core::fsync_folder(folder);
      } catch (const core::AppError&) {
      }
    }
  }
}

void lock_vault(VaultSession& session) {
  session.text_readers.clear();
  session.conn.reset();
  session.key.clear();
  session.rates.reset();
  clear_staging();
}

}  // namespace lark::vault
