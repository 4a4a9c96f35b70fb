// Opening and closing the vault session: creation, unlock with the lock-out
// that slows down guessing, the tidy-up after an unlock, and the lock.
//
// The key derivation and the database opening run outside the AppState lock;
// only the install of a new session and the lock-out bookkeeping hold it.
// Every copy of key material made here is zeroed before returning, on every
// path. A refused setup or unlock leaves the session as it was.
//
// The session sits below the backups and the password change: they call it
// (to close the session, to lock it after a failure), it calls neither of
// them. What an unlock needs of an unfinished password change is in
// vault/unfinished_change.h, of a restore in vault/restore_note.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "vault/state.h"

namespace lark::vault {

// Creates a vault in `data_dir` (blank or absent: the application folder),
// records it in "location.json" and leaves it open. On failure nothing this
// call created is left behind; after a crash, the next start removes it, or
// records the vault when only the pointer was missing
// (vault/pending_operation.h). Refuses a folder that holds a
// "vault.meta.json" already, and runs only once an operation left pending by
// a crash is settled.
// `asked` is the call's arrival token: a "lock" that cancels it before the
// session is installed wins, and the new vault is left made but locked.
void setup_vault(AppState& state, std::string_view password, const std::optional<std::string>& data_dir,
                 const core::CancelToken& asked = {});

// A password that opened the recorded vault: its folder, the open (verified,
// not yet migrated) connection and the 64 derived bytes.
struct ProvenPassword {
  std::filesystem::path vault_dir;
  Db db;
  core::SecureBytes derived;
  // The key came from the parameters of a password change that was cut short
  // ("vault.meta.json.new"); the unlock finishes that change.
  bool opened_with_new_meta = false;
};

// The checks of an unlock up to opening the database: the recorded vault
// ("No vault exists yet."), the lock-out, the stored parameters, the
// derivation and the verified open, where only a key the file refuses counts
// as a failed attempt (a busy, read-only or unreadable database is reported
// as a database error, uncounted). Holds AppState::attempt_mu from the
// lock-out check to the verdict. A password that opens the database only with
// the parameters of a password change that was cut short is accepted too
// (`opened_with_new_meta`). The session is not changed otherwise. While the
// vault is one a restore put in place that no unlock has opened yet
// (vault/restore_note.h), a refusal of kind "wrongPassword" carries the
// folder holding the previous vault.
ProvenPassword prove_password(AppState& state, std::string_view password);

// Opens the vault recorded in "location.json" with `password` and installs the
// session (replacing an open one of another folder). Counts wrong passwords
// towards the lock-out. When that vault is open already, the password is
// checked and the session and the vault's files are left as they are. First
// settles an operation a crash left pending; one that cannot be settled
// refuses the unlock (kind "io") with a sentence naming the folders that
// matter.
// Finishes (or forgets) a password change that was cut short before the
// session is installed, and removes the note of a restore.
// `asked` is the call's arrival token: a "lock" that cancels it before the
// session is installed wins, and the unlock answers "The vault is locked."
// with the vault closed (also when it was open before).
void unlock_with_password(AppState& state, std::string_view password, const core::CancelToken& asked = {});

// Throws the lock-out error while a lock-out deadline lies ahead.
void check_lockout(AppState& state);
// Counts one failed attempt, sets the next deadline, and gives the error to report.
core::AppError register_failed_attempt(AppState& state);
// The lock-out delay after the n-th consecutive failure (n >= 1).
std::uint64_t lockout_delay_ms(std::uint32_t failures);

// After an unlock: carries a newer successful automatic-backup time into
// "last_backup_at" and removes leftover automatic-backup staging files (never
// the one a running backup still copies).
// Never fails.
void sync_backup_status(Db& db, const std::filesystem::path& vault_dir);

// After an unlock, once the tidy-up is done: removes the document files
// directly in "blobs/" and "aux/" that no document row names and that were
// last changed before `before` (left by a crash, by a delete whose file
// removal failed after the row went, or by a phone sync that dropped the last
// row naming a file and stopped before removing it), so a deleted document
// neither stays decryptable nor rides along in backups. A file changed since
// `before` is spared: an import or a sync may be writing it before the row
// that names it commits. A file re-encrypted beside its original (".new") is
// left to the password change. Only files that verify under `vault_key`
// are touched: a file of another
// vault (one that a crash mixed into this folder) is never removed. When the
// rows cannot be read nothing is. Files under a temporary
// name (is_temporary_blob_name) in "blobs/" and "aux/", and in the vault
// folder itself (a phone sync's staged rows), are removed whatever their
// age: nothing writes them while the vault is locked. Never fails.
void remove_orphan_blobs(Db& db, const std::filesystem::path& vault_dir, std::span<const std::uint8_t> vault_key,
                         std::filesystem::file_time_type before);

// Closes the session (the caller holds the AppState lock): drops the
// connection, zeroes the key, drops the rates, clears the staging copies. The
// vault folder and the lock-out state stay.
void lock_vault(VaultSession& session);

}  // namespace lark::vault
