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
// refuses the next setup, unlock or restore. Only one operation is pending at
// a time: the commands run one after another, and each settles a pending
// operation before it writes its own (an erase, which removes everything,
// replaces it).
//
// A new multi-step operation writes its own "operation" name with
// write_pending_operation() and adds its settle function to the table in
// pending_operation.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "vault/removal.h"

namespace lark::platform {
class Keyring;
}

namespace lark::vault {

inline constexpr std::string_view PENDING_OPERATION_FILE = "operation-pending.json";

struct PendingOperation {
  std::string operation;  // "setup", "erase", "restore"
  core::Json details = core::Json::object();
};

// Durably writes the file in `app_folder` (made with its parents when missing),
// replacing an earlier one. Throws file_error.
void write_pending_operation(const std::filesystem::path& app_folder, const PendingOperation& op);

// The pending operation, or none when there is no file. A file that cannot be
// read as an object with a text "operation" reads as an operation named "".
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
// sentence that refuses a new setup, unlock or restore (naming the folders
// the user needs). Also removes a restore's staging folder in the recorded
// vault folder that no pending operation and no running restore uses. Never
// throws.
std::optional<std::string> settle_pending_operation(const std::filesystem::path& app_folder,
                                                    const SettleEnvironment& env = {});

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

// The settle functions of the operations, each beside its operation. Each
// gets the application folder and the file's fields, finishes or undoes the
// operation, removes the file when it is done, and returns none, or the
// refusing sentence when it had to leave the operation pending.
std::optional<std::string> settle_setup(const std::filesystem::path& app_folder, const core::Json& details,
                                        const SettleEnvironment& env);
std::optional<std::string> settle_erase(const std::filesystem::path& app_folder, const core::Json& details,
                                        const SettleEnvironment& env);
std::optional<std::string> settle_restore(const std::filesystem::path& app_folder, const core::Json& details,
                                          const SettleEnvironment& env);

// Removes the temporary files (core::is_temporary_name_of) of `final_names`
// in `folder`: writes of those files that a crash cut short. Never throws.
void remove_temporaries_of(const std::filesystem::path& folder, std::initializer_list<std::string_view> final_names);

// A path as stored in the file (text, or {"hex": bytes} when not UTF-8), and back.
core::Json path_to_json(const std::filesystem::path& p);
std::filesystem::path path_from_json(const core::Json& j);

}  // namespace lark::vault
