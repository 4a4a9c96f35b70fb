// "operation-pending.json" in the application folder: what an operation that
// creates, removes or replaces a whole vault in several steps (setup, erase,
// restore) was doing, so that a start after a crash can finish it or undo it.
//
// An operation writes the file (durably: temporary name, fsync, rename, folder
// sync) before its first change and removes it (durably) after its last, and
// may rewrite it in between to record that it passed a point of no return. The
// file names the operation and carries the fields its own settle function
// needs; nothing else reads them. The application folder holds it because it
// is where every start looks, it outlives a setup into a chosen folder and a
// restore's swap, and an erase removes it last.
//
// settle_pending_operation() is called, with key_change_mutex() held, before
// anything looks at the vault: by "app_status" (the page's first call), by
// "setup", by the unlocks and by "restore_backup". It hands the file to the
// operation's settle function, which finishes or undoes it and removes the
// file; one that can do neither leaves the file and gives the sentence that
// refuses the next setup, unlock or restore.
//
// Settling trusts nothing in the file beyond what the operation itself could
// have written: a file of the wrong shape (a missing field, a wrong type, a
// path that is not absolute or has a ".." component), or one that names a
// path the operation could not have made or planned, is dropped and nothing
// is removed, as an unreadable file is (UnusableRecord). A setup whose
// half-made vault cannot be removed because its chosen folder cannot be
// written (a stick remounted read-only) does not hold up everything else:
// its record moves to "unfinished-setups.json", every settle tries it again,
// and only a setup into that folder or an unlock of it is refused, with the
// folder and the error named. Only one operation is pending at
// a time: the commands run one after another, and each settles a pending
// operation before it writes its own (an erase, which removes everything,
// replaces it).
//
// A new multi-step operation writes its own "operation" name with
// write_pending_operation() and gives its settle function a place: the
// store's own setup in the table in pending_operation.cpp, the whole-vault
// operations built on the store through set_operation_settler().
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"
#include "file_safety/backup_temporaries.h"
#include "file_safety/removal.h"

namespace lark::platform {
class Keyring;
}

namespace lark::vault {

inline constexpr std::string_view PENDING_OPERATION_FILE = "operation-pending.json";
inline constexpr std::string_view UNFINISHED_SETUPS_FILE = "unfinished-setups.json";

// Thrown by a settle function before it changes anything: the file is not
// one the operation wrote (wrong shape, or a path outside what it could have
// made). The file is dropped, nothing else is touched.
struct UnusableRecord : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A step of settling that failed in `folder` for `cause` (the system's text).
struct SettleFailure : std::runtime_error {
  SettleFailure(std::filesystem::path f, std::string c)
      : std::runtime_error(c), folder(std::move(f)), cause(std::move(c)) {}
  std::filesystem::path folder;
  std::string cause;
};

// The sentence that refuses an action while `folder` cannot be changed.
std::string unfinished_operation_text(const std::filesystem::path& folder, const std::string& cause);

struct PendingOperation {
  std::string operation;  // "setup", "erase", "restore"
  core::Json details = core::Json::object();
};

// Durably writes the file in `app_folder` (made with its parents when missing),
// replacing an earlier one. Throws file_error.
void write_pending_operation(const std::filesystem::path& app_folder, const PendingOperation& op);

// The pending operation, or none when there is no file. A file that cannot be
// read as an object with a text "operation" reads as an operation named "".
// An entry of that name that is no regular file is no record: a link or an
// empty folder is removed (never followed), anything else is left and reads
// as none.
std::optional<PendingOperation> read_pending_operation(const std::filesystem::path& app_folder);

// Durably removes the file; a missing file is no error. Throws file_error.
void clear_pending_operation(const std::filesystem::path& app_folder);

// What settling needs from outside the vault core.
struct SettleEnvironment {
  platform::Keyring* keyring = nullptr;  // to finish forgetting a saved sign-in
  // The protected places for a home folder (tests give a fake home's).
  std::function<ProtectedPlaces(const std::filesystem::path& home)> places = protected_places;
};

// Finishes or undoes the pending operation (the caller holds
// key_change_mutex()). Returns none when nothing is left pending, else the
// sentence that refuses a new setup, unlock or restore (naming the folder
// and the error that failed). Also tries the unfinished setups again, and
// removes a restore's staging folder in the recorded vault folder that no
// pending operation and no running restore uses. Never throws.
std::optional<std::string> settle_pending_operation(const std::filesystem::path& app_folder,
                                                    const SettleEnvironment& env = {});

// Tries again to remove the half-made vaults of "unfinished-setups.json" (the
// caller holds key_change_mutex()); the ones removed are forgotten. Returns
// the sentence that refuses a setup into, or an unlock of, `folder` while a
// half-made vault there still cannot be removed; none for any other folder.
// Never throws.
std::optional<std::string> retry_unfinished_setups(const std::filesystem::path& app_folder,
                                                   const std::optional<std::filesystem::path>& folder = std::nullopt);

// Adds a setup's record (its fields) to "unfinished-setups.json". Throws file_error.
void defer_unfinished_setup(const std::filesystem::path& app_folder, const core::Json& details);

// Undoes the files of a setup recorded by `details` (written at
// `record_time`): removes the files it names in the folder it made them in,
// never one older than the record (a setup only makes files after writing
// it). UnusableRecord when the fields are not a setup's, or when the folder
// holds a "vault.meta.json" older than the record (a setup never starts where
// one exists, so that is a vault it did not make); SettleFailure when a file
// cannot be removed.
void undo_setup_files(const std::filesystem::path& app_folder, const core::Json& details,
                      std::filesystem::file_time_type record_time);
// Removes the folders a setup recorded as made, deepest first, when empty.
void remove_setup_folders(const core::Json& details);

// The vault a start finds, after settling (takes key_change_mutex()): the folder "location.json" names
// (none when none is recorded) and whether a vault is there. A vault folder
// with an operation that could not be settled counts as holding a vault, so
// the first-run setup is never offered over it. Throws what
// read_location_pointer throws.
struct RecordedVault {
  std::optional<std::filesystem::path> dir;
  bool initialized = false;
};
RecordedVault settle_and_find_vault(const SettleEnvironment& env = {});

// A settle function of an operation, beside its operation. It gets the
// application folder and the file's fields, checks them before it changes
// anything (UnusableRecord), finishes or undoes the operation, removes the
// file when it is done, and returns none, or the refusing sentence when it
// had to leave the operation pending.
using OperationSettler = std::optional<std::string> (*)(const std::filesystem::path& app_folder,
                                                        const core::Json& details, const SettleEnvironment& env);

// The setup's, in the store (session.cpp).
std::optional<std::string> settle_setup(const std::filesystem::path& app_folder, const core::Json& details,
                                        const SettleEnvironment& env);

// The settle functions of the whole-vault operations built on the store
// ("erase", "restore"): installed once at start-up by their register
// function (install_operation_settlers). A record of one of them while its
// settler is missing is left in place and refuses the next setup, unlock or
// restore (an internal error), never dropped. nullptr removes the settler.
void set_operation_settler(std::string_view operation, OperationSettler settle);

// remove_temporaries_of, path_to_json and path_from_json: file_safety/backup_temporaries.h.

// For the settle functions: the field `key` of `details` as a path that is
// absolute, not the root and without a ".." component, or as a boolean, or
// an array; UnusableRecord otherwise.
std::filesystem::path record_path(const core::Json& details, std::string_view key);
std::filesystem::path record_path_value(const core::Json& value);
bool record_bool(const core::Json& details, std::string_view key);
// True when the two paths are spelled the same but for "." components and a trailing "/".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
const core::Json& record_array(const core::Json& details, std::string_view key);

// The staging folder a restore of this process is writing, for as long as
// this object lives: remove_unused_restore_staging leaves it alone.
class RestoreStagingInUse {
 public:
  explicit RestoreStagingInUse(std::filesystem::path p);
  ~RestoreStagingInUse();
  RestoreStagingInUse(const RestoreStagingInUse&) = delete;
  RestoreStagingInUse& operator=(const RestoreStagingInUse&) = delete;

 private:
  std::filesystem::path p_;
};

// Removes the staging folders of restores cut short (".restore-staging-*" in
// `vault_dir`) that no running restore of this process and no pending restore
// uses. Never throws.
void remove_unused_restore_staging(const std::filesystem::path& app_folder, const std::filesystem::path& vault_dir);

}  // namespace lark::vault
