// "list_removable_items" and "erase_everything" for the Linux layout.
#include "vault_operations/erase.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/durable_file.h"
#include "core/error.h"
#include "file_safety/app_folder_lock.h"
#include "vault_operations/auto_backup.h"
#include "vault/backup_status.h"
#include "vault/hooks.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault_operations/password_change.h"
#include "vault/pending_operation.h"
#include "vault/schema.h"
#include "vault/session.h"
#include "vault/signin.h"
#include "vault_operations/snapshot.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kBackupCopyWait{60};

constexpr const char* kVaultNote = "Every document, journal entry, appointment and condition you saved, encrypted.";
constexpr const char* kVaultWithSettingsNote =
    "Every document, journal entry, appointment and condition you saved, encrypted, and your preferences for "
    "Larkspindle on this computer.";
constexpr const char* kSharedFolderNote =
    "Every document, journal entry, appointment and condition you saved. This folder holds other things too, so "
    "only Larkspindle's own files are removed from it; the folder stays.";
constexpr const char* kSafetyBackupsNote = " This includes the safety backups made before password changes.";
constexpr const char* kSigninSentence = " Your saved sign-in key is removed from the system keyring too.";

// Entries of the application folder besides a vault's.
bool is_app_own_name(std::string_view name) {
  for (std::string_view exact : {"location.json", "remember.bin", "remember.touchid", "webkit",
                                 "operation-pending.json", "backup-temporaries.json", "unfinished-setups.json"}) {
    if (name == exact) return true;
  }
  for (std::string_view prefix : {".location.json.", ".remember.bin.", ".remember.touchid.", "remember.bin.tmp",
                                  ".operation-pending.json.", ".backup-temporaries.json.", ".unfinished-setups.json."}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool is_directory_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The layout the two commands look at.
struct Layout {
  fs::path home;
  fs::path app;
  std::optional<fs::path> vault;  // recorded and existing
  bool vault_is_app = false;
  ProtectedPlaces places;
};

Layout read_layout(const EraseEnvironment& env) {
  Layout l;
  l.home = home_folder();
  l.app = get_app_folder();
  auto recorded = read_location_pointer(l.app);
  if (recorded && is_directory_following(*recorded)) l.vault = *recorded;
  l.vault_is_app = l.vault && same_folder(*l.vault, l.app);
  l.places = env.places ? env.places(l.home) : protected_places(l.home);
  return l;
}

// Whether an entry of the vault folder is the program's own.
bool is_own_in_vault(const Layout& l, std::string_view name) {
  return is_vault_own_name(name) || (l.vault_is_app && is_app_own_name(name));
}

std::vector<std::string> own_entries(const Layout& l) {
  std::vector<std::string> out;
  for (auto& n : entry_names(*l.vault)) {
    if (is_own_in_vault(l, n)) out.push_back(std::move(n));
  }
  return out;
}

// The vault folder may go whole: the application folder (ours by name), or a
// folder of its own that holds nothing but the vault.
bool vault_goes_whole(const Layout& l) {
  if (!is_deletable_dir(*l.vault, l.places)) return false;
  if (l.vault_is_app) return true;
  const auto names = entry_names(*l.vault);
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return is_own_in_vault(l, n); });
}

bool has_safety_archives(const Layout& l) {
  const auto names = entry_names(*l.vault);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return n.starts_with(SAFETY_ARCHIVE_PREFIX); });
}

// The web view's folders that are not inside a folder already listed or removed.
std::vector<fs::path> web_view_leftovers(const Layout& l) {
  std::vector<fs::path> out;
  try {
    out.push_back(app_cache_folder());
  } catch (const core::AppError&) {
  }
  try {
    fs::path data = web_view_data_folder();
    if (!lies_above(l.app, data)) out.push_back(data);
  } catch (const core::AppError&) {
  }
  return out;
}

std::vector<std::string> backup_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& n : entry_names(dir)) {
    struct stat st {};
    if (is_our_backup_file(n) && ::lstat((dir / n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(n);
  }
  return out;
}

std::uint64_t sum_sizes(const fs::path& dir, const std::vector<std::string>& names) {
  std::uint64_t total = 0;
  for (const auto& n : names) {
    std::uint64_t s = folder_size(dir / n);
    total = total > UINT64_MAX - s ? UINT64_MAX : total + s;
  }
  return total;
}

std::optional<std::string> stored_backup_folder(AppState& state) {
  std::lock_guard g(state.mu);
  if (!state.session.is_open()) return std::nullopt;
  try {
    auto v = get_meta(state.session.db(), "auto_backup_dir");
    if (!v) return std::nullopt;
    auto first = v->find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    return v;
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

std::string shown(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace

bool is_vault_own_name(std::string_view name) {
  for (std::string_view exact : {"vault.meta.json", "vault.meta.json.new", "vault.db", "vault.db-wal", "vault.db-shm",
                                 "vault.db-journal", "blobs", "aux", "auto-backup-status.txt", "restore-pending.txt"}) {
    if (name == exact) return true;
  }
  for (std::string_view prefix : {"pre-restore-", ".auto-backup-staging-", ".restore-staging-", "pre-password-change-",
                                  ".pre-password-change-", ".vault.meta.json.", ".auto-backup-status.txt.", ".restore-pending.txt."}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

bool is_our_backup_file(std::string_view name) {
  if (name.ends_with(".tmp")) name.remove_suffix(4);  // a copy in progress
  return is_auto_backup_name(name);
}

core::Json RemovableItem::to_json() const {
  core::Json j = core::Json::object();
  j["id"] = id;
  j["label"] = label;
  j["path"] = path;
  j["bytes"] = bytes;
  j["kind"] = kind;
  j["note"] = note;
  return j;
}

core::Json EraseReport::to_json() const {
  core::Json j = core::Json::object();
  j["deleted"] = deleted;
  core::Json failures = core::Json::array();
  for (const auto& [what, why] : failed) failures.push_back(core::Json::array({what, why}));
  j["failed"] = std::move(failures);
  j["uninstallerStarted"] = uninstaller_started;
  j["uninstallerMissing"] = uninstaller_missing;
  return j;
}

std::vector<RemovableItem> list_removable_items(AppState& state, const std::vector<std::string>& export_paths,
                                                const EraseEnvironment& env) {
  const Layout l = read_layout(env);
  const std::string signin = has_saved_signin(l.app) ? kSigninSentence : "";
  std::vector<RemovableItem> items;

  if (l.vault) {
    RemovableItem v{"vault", l.vault_is_app ? "Your vault and settings" : "Your vault", shown(*l.vault), 0, "core", ""};
    const bool whole = vault_goes_whole(l);
    if (whole && l.vault_is_app) {
      v.note = std::string(kVaultWithSettingsNote) + signin;
      v.bytes = folder_size(*l.vault);
    } else {
      v.note = whole ? kVaultNote : kSharedFolderNote;
      v.bytes = sum_sizes(*l.vault, own_entries(l));
    }
    if (has_safety_archives(l)) v.note += kSafetyBackupsNote;
    items.push_back(std::move(v));
  }
  // A folder an erase emptied holds only the lock of the running window.
  const auto app_names = entry_names(l.app);
  if (!l.vault_is_app && is_directory_following(l.app) &&
      std::any_of(app_names.begin(), app_names.end(), [](const std::string& n) { return n != APP_FOLDER_LOCK_FILE; })) {
    items.push_back({"settings", "Settings on this computer", shown(l.app), folder_size(l.app), "core",
                     "Your preferences for Larkspindle and the saved sign-in on this computer." + signin});
  }
  std::uint64_t residue = 0;
  for (const auto& p : web_view_leftovers(l)) residue += folder_size(p);
  if (residue > 0) {
    items.push_back({"residue", "System leftovers", "The web view's data and cache in ~/.local/share and ~/.cache",
                     residue, "core",
                     "Small files the window's web view keeps, such as its cache and the page's stored "
                     "preferences. Larkspindle's are removed."});
  }
  if (auto dir = stored_backup_folder(state); dir && is_deletable_dir(*dir, l.places)) {
    const auto files = backup_files_in(*dir);
    items.push_back({*dir, "Automatic backups", *dir, sum_sizes(*dir, files), "outside",
                     "The folder you chose for automatic backups. Only Larkspindle's backup files are removed from "
                     "it, and the folder too once nothing else is left in it."});
  }
  for (const auto& p : export_paths) {
    if (!is_deletable_dir(p, l.places)) continue;
    items.push_back({p, "Export bundle", p, folder_size(p), "outside",
                     "A folder you exported. These copies are not encrypted."});
  }
  return items;
}

namespace {

// What an erase removes, fixed before the first removal and recorded as the
// pending operation, so that a start after a crash removes the same things.
struct ErasePlan {
  fs::path app;
  std::optional<fs::path> vault;
  // The salt in the vault's "vault.meta.json": the vault folder a record
  // names is still to be erased, once "location.json" is gone, only while
  // that file is there (it goes last of the vault's files).
  std::optional<std::string> vault_salt;
  std::vector<std::pair<std::string, bool>> outside;  // path text, only our backup files
  bool signin = false;
  std::vector<fs::path> leftovers;
};

// The salt of the vault in `dir`, when its metadata file is a regular file
// that reads.
std::optional<std::string> salt_of_vault(const fs::path& dir) {
  struct stat st {};
  if (::lstat((dir / "vault.meta.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  try {
    return read_vault_meta(dir).kdf.salt_hex;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

core::Json plan_to_json(const ErasePlan& p) {
  core::Json j = core::Json::object();
  j["vault"] = p.vault ? path_to_json(*p.vault) : core::Json(nullptr);
  if (p.vault_salt) j["vaultSalt"] = *p.vault_salt;
  core::Json outside = core::Json::array();
  for (const auto& [text, backups_only] : p.outside) {
    core::Json o = core::Json::object();
    o["path"] = path_to_json(text);
    o["backupsOnly"] = backups_only;
    outside.push_back(std::move(o));
  }
  j["outside"] = std::move(outside);
  j["signin"] = p.signin;
  core::Json leftovers = core::Json::array();
  for (const auto& l : p.leftovers) leftovers.push_back(path_to_json(l));
  j["leftovers"] = std::move(leftovers);
  return j;
}

// The plan of a record, checked as strictly as the erase checks its own:
// UnusableRecord for the wrong shape, for a vault folder that is neither the
// application folder nor the one "location.json" names, and for a leftover
// that is not one of the web view's folders. The outside folders pass the
// removal rule again when the plan runs. With no "location.json" left (it
// goes with the application folder, after the vault's removals are on the
// disk), the recorded vault folder is erased still while its
// "vault.meta.json" holds the recorded salt: a power cut may have undone the
// vault's removals on another file system, never that file's alone. Any
// other folder is dropped from the plan.
ErasePlan plan_from_record(const fs::path& app, const core::Json& j) {
  ErasePlan p;
  p.app = app;
  if (!j.is_object() || !j.contains("vault")) throw UnusableRecord("missing vault");
  if (!j["vault"].is_null()) p.vault = record_path(j, "vault");
  if (j.contains("vaultSalt")) {
    if (!j["vaultSalt"].is_string()) throw UnusableRecord("vaultSalt is not text");
    p.vault_salt = j["vaultSalt"].get<std::string>();
  }
  for (const auto& o : record_array(j, "outside")) {
    const fs::path dir = record_path(o, "path");
    p.outside.emplace_back(dir.native(), record_bool(o, "backupsOnly"));
  }
  p.signin = record_bool(j, "signin");
  std::vector<fs::path> web_view;
  try {
    web_view.push_back(app_cache_folder());
  } catch (const core::AppError&) {
  }
  try {
    web_view.push_back(web_view_data_folder());
  } catch (const core::AppError&) {
  }
  for (const auto& l : record_array(j, "leftovers")) {
    fs::path left = record_path_value(l);
    if (std::none_of(web_view.begin(), web_view.end(), [&](const fs::path& w) { return same_path(w, left); })) {
      throw UnusableRecord("a leftover that is not the web view's");
    }
    p.leftovers.push_back(std::move(left));
  }
  std::optional<fs::path> pointer;
  try {
    pointer = read_location_pointer(app);
  } catch (const core::AppError&) {
    if (p.vault) throw UnusableRecord("no vault folder to compare with");
  }
  if (pointer) {
    // The erase planned the folder the pointer names, or none when that
    // folder was missing.
    if (p.vault ? !same_path(*pointer, *p.vault) : is_directory_following(*pointer)) {
      throw UnusableRecord("the vault folder is not the recorded one");
    }
  } else if (p.vault && !same_path(*p.vault, app) && !(p.vault_salt && salt_of_vault(*p.vault) == p.vault_salt)) {
    p.vault.reset();
  }
  return p;
}

// The folders an erase removed entries from, synced before its record goes
// so that a power cut cannot bring the entries back.
class RemovedFrom {
 public:
  void add(const fs::path& folder) {
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
  }
  void add_parent_of(const fs::path& p) {
    std::string text = p.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    add(fs::path(text).parent_path());
  }
  // Syncs each folder still there; false (with a row in `failed`) when one fails.
  bool sync(RemovalFailures& failed) const {
    bool all = true;
    for (const auto& f : folders_) {
      if (!path_exists_nofollow(f)) continue;
      try {
        core::fsync_folder(f);
      } catch (const core::AppError& e) {
        failed.emplace_back(shown(f), e.message);
        all = false;
      }
    }
    return all;
  }

 private:
  std::vector<fs::path> folders_;
};

// Removes the vault's entries `names` in `dir`, "vault.meta.json" last and
// only once the other removals are on the disk (see plan_from_record). True
// when all are gone.
bool remove_vault_entries(const fs::path& dir, const std::vector<std::string>& names, RemovalFailures& failed) {
  bool all = true;
  bool meta = false;
  for (const auto& n : names) {
    if (n == "vault.meta.json") {
      meta = true;
      continue;
    }
    all = remove_tree(dir / n, failed) && all;
  }
  if (!meta) return all;
  if (!all) return false;  // kept, so that the next start tries again
  try {
    core::fsync_folder(dir);
  } catch (const core::AppError& e) {
    failed.emplace_back(shown(dir), e.message);
    return false;
  }
  return remove_entry(dir / "vault.meta.json", failed);
}

// Removes everything in the application folder but the pending record and
// the lock this process holds on the folder, then the record, then the
// folder when nothing is left in it; true when the folder's entries are gone.
// The removals elsewhere (the vault folder, perhaps on another file system)
// are on the disk before "location.json" goes, so that a power cut cannot
// leave their files without the record that names them. The lock file stays
// while the process lives: a second copy started after the erase would
// otherwise find the folder free and work on it beside this one.
bool remove_app_folder_last(const fs::path& app, RemovedFrom removed_from, RemovalFailures& failed) {
  if (!removed_from.sync(failed)) return false;
  bool all = true;
  bool lock_kept = false;
  for (const auto& n : entry_names(app)) {
    if (n == PENDING_OPERATION_FILE) continue;
    if (n == APP_FOLDER_LOCK_FILE) {
      lock_kept = true;
      continue;
    }
    all = remove_tree(app / n, failed) && all;
  }
  // The record goes only once every removal is on the disk.
  RemovedFrom app_only;
  app_only.add(app);
  if (!app_only.sync(failed)) return false;
  try {
    clear_pending_operation(app);
  } catch (const core::AppError& e) {
    failed.emplace_back(shown(app / PENDING_OPERATION_FILE), e.message);
    return false;
  }
  if (!all) return false;
  if (lock_kept) return true;  // the folder goes when this process ends
  if (!remove_entry(app, failed)) return false;
  try {
    core::fsync_folder(app.parent_path());
  } catch (const core::AppError&) {
    // The folder is empty: nothing of the vault comes back with it.
  }
  return true;
}

// The removals of a plan, in order; the application folder, which holds the
// record, goes last.
void run_erase_plan(const ErasePlan& plan, const ProtectedPlaces& places, platform::Keyring* keyring,
                    EraseReport& report) {
  Layout l;
  l.app = plan.app;
  if (plan.vault && is_directory_following(*plan.vault)) l.vault = plan.vault;
  l.vault_is_app = l.vault && same_folder(*l.vault, l.app);
  l.places = places;
  RemovedFrom removed_from;

  bool app_goes_whole = false;
  if (l.vault) {
    if (vault_goes_whole(l)) {
      if (l.vault_is_app) {
        app_goes_whole = true;  // with the record, last
      } else {
        removed_from.add_parent_of(*l.vault);
        removed_from.add(*l.vault);  // when something in it stays
        if (remove_vault_entries(*l.vault, entry_names(*l.vault), report.failed) &&
            remove_tree(*l.vault, report.failed)) {
          report.deleted.push_back(shown(*l.vault));
        }
      }
    } else {
      removed_from.add(*l.vault);  // the application folder too, when the vault is in it
      std::vector<std::string> names = own_entries(l);
      std::erase(names, std::string(PENDING_OPERATION_FILE));
      if (remove_vault_entries(*l.vault, names, report.failed)) {
        report.deleted.push_back("Larkspindle's files inside " + shown(*l.vault) + " (the folder itself was kept)");
      }
    }
  }

  for (const auto& [text, backups_only] : plan.outside) {
    if (!is_deletable_dir(text, l.places)) {
      report.failed.emplace_back(text, std::string(REFUSED_FOLDER));
      continue;
    }
    const fs::path dir(text);
    const auto backups = backup_files_in(dir);
    removed_from.add(dir);
    if (!backups_only && backups.empty()) {
      removed_from.add_parent_of(dir);
      if (remove_tree(dir, report.failed)) report.deleted.push_back(text);
      continue;
    }
    // A folder the user chose for backups: only our files go, then the folder
    // when nothing else is left in it.
    bool all = true;
    for (const auto& n : backups) all = remove_entry(dir / n, report.failed) && all;
    if (!all) continue;
    if (entry_names(dir).empty()) removed_from.add_parent_of(dir);
    if (entry_names(dir).empty() && remove_entry(dir, report.failed)) {
      report.deleted.push_back(text);
    } else {
      report.deleted.push_back("Larkspindle's backups inside " + text + " (the folder itself was kept)");
    }
  }

  if (plan.signin) {
    try {
      forget_saved_signin(l.app, keyring);
      report.deleted.push_back("Saved sign-in key (removed from the system keyring)");
    } catch (const core::AppError& e) {
      report.failed.emplace_back("Saved sign-in", e.message);
    }
  } else if (keyring) {
    try {
      delete_signin_key(*keyring);  // a key left without its file
    } catch (const core::AppError&) {
    }
  }

  bool any_leftover = false;
  bool leftovers_gone = true;
  for (const auto& p : plan.leftovers) {
    if (!path_exists_nofollow(p)) continue;
    any_leftover = true;
    if (!is_deletable_folder(p, l.places)) {
      report.failed.emplace_back(shown(p), std::string(REFUSED_FOLDER));
      leftovers_gone = false;
      continue;
    }
    removed_from.add_parent_of(p);
    removed_from.add(p);
    leftovers_gone = remove_tree(p, report.failed) && leftovers_gone;
  }
  if (any_leftover && leftovers_gone) report.deleted.push_back("System leftovers (the web view's data and cache)");

  if (!path_exists_nofollow(l.app)) {
    removed_from.sync(report.failed);
    return;
  }
  if (!app_goes_whole && !l.vault_is_app) {
    if (is_deletable_dir(l.app, l.places)) {
      app_goes_whole = true;
    } else {
      report.failed.emplace_back(shown(l.app), std::string(REFUSED_FOLDER));
    }
  }
  if (app_goes_whole) {
    if (remove_app_folder_last(l.app, removed_from, report.failed)) {
      report.deleted.push_back(path_exists_nofollow(l.app) ? "Larkspindle's files inside " + shown(l.app) +
                                                                 " (the folder goes when Larkspindle closes)"
                                                           : shown(l.app));
    }
  } else if (removed_from.sync(report.failed)) {
    try {
      clear_pending_operation(l.app);
    } catch (const core::AppError& e) {
      report.failed.emplace_back(shown(l.app / PENDING_OPERATION_FILE), e.message);
    }
  }
}

}  // namespace

EraseReport erase_everything(AppState& state, const std::vector<std::string>& also_delete, bool uninstall,
                             const EraseEnvironment& env) {
  // No unlock may open the vault while it is being removed.
  std::lock_guard change_guard(key_change_mutex());
  const Layout l = read_layout(env);
  EraseReport report;

  ErasePlan plan;
  plan.app = l.app;
  plan.vault = l.vault;
  if (l.vault && !l.vault_is_app) plan.vault_salt = salt_of_vault(*l.vault);
  plan.signin = has_saved_signin(l.app);
  plan.leftovers = web_view_leftovers(l);
  std::optional<std::string> backup_folder = stored_backup_folder(state);
  for (const auto& text : also_delete) {
    bool backups_only = false;
    if (is_deletable_dir(text, l.places)) {
      backups_only = (backup_folder && same_folder(fs::path(text), *backup_folder)) || !backup_files_in(text).empty();
    }
    plan.outside.emplace_back(text, backups_only);
  }

  // Recorded before anything changes, so that a start after a crash finishes
  // the erase instead of finding half a vault; an erase that cannot record
  // itself does not start. Without an application folder there is no vault
  // to remove.
  if (path_exists_nofollow(l.app)) {
    try {
      write_pending_operation(l.app, PendingOperation{"erase", plan_to_json(plan)});
    } catch (const core::AppError& e) {
      throw core::app_error(core::ErrorKind::Io, "Nothing was erased: Larkspindle could not write " +
                                                     shown(l.app / PENDING_OPERATION_FILE) + " (" + e.message +
                                                     "). Check that the disk has room and can be written, then try again.");
    }
  }

  // A phone paired against this vault must not reach whatever comes next.
  if (env.cancel_pending_sync) env.cancel_pending_sync();
  {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
    state.session.data_dir.reset();
  }
  if (env.reset_session_ui) env.reset_session_ui();
  clear_web_view_data();
  // The automatic backup of a lock keeps the whole vault: its links are all
  // taken before anything goes. A backup copy still running would write into
  // the folders being removed.
  wait_until_snapshots_taken();
  wait_for_auto_backup_copies(kBackupCopyWait);

  run_erase_plan(plan, l.places, env.keyring, report);

  // Linux has no uninstaller: the page tells the user how to remove the program.
  report.uninstaller_missing = uninstall;
  return report;
}

std::optional<std::string> settle_erase(const fs::path& app, const core::Json& details, const SettleEnvironment& env) {
  const ErasePlan plan = plan_from_record(app, details);
  const fs::path home = home_folder();
  // The window may already have read the page's stored data back from the
  // folders the plan removes; it must not write it there again.
  clear_web_view_data();
  EraseReport ignored;
  run_erase_plan(plan, env.places ? env.places(home) : protected_places(home), env.keyring, ignored);
  return std::nullopt;
}

}  // namespace lark::vault
