// Changing the master password, and finishing a change that was cut short.
//
// A change makes a new salt, so both keys change: every encrypted document file
// is re-encrypted under the new vault key, the database is copied under the
// new key and takes the old file's place, and "vault.meta.json" gets the new
// parameters. The steps run in an order that never leaves a vault that no
// password opens, nor a session key that differs from the database's:
//   1. a safety archive of the vault as it is (synced), kept for good;
//   2. every document file re-encrypted beside itself as "<file>.new" (synced);
//   3. the new metadata written as "vault.meta.json.new" (synced);
//   4. the database copied under the new key as "vault.db.new" (synced); a
//      failure here, or a lock, removes the new files;
//   5. the session's connection closed and "vault.db.new" renamed over
//      "vault.db" (a failure reopens the old one), then "vault.meta.json.new"
//      over "vault.meta.json", the new key put into the session, the copy
//      opened, and every "<file>.new" renamed over its file.
// When a step after the database's rename fails, the session is
// locked and the message names the safety archive. A process killed at any
// point leaves files from which the next unlock finishes or forgets the change
// (finish_interrupted_change, vault/unfinished_change.h): the new metadata
// opens the copied database, a leftover copy is removed, and a "<file>.new" is kept exactly when it
// verifies under the vault key in force.
//
// The change calls the session (to lock it after a failure it cannot undo)
// and writes its safety archive with write_vault_archive; the session never
// calls the change.
//
// Lock order: key_change_mutex() before AppState::mu. A change holds both for
// its whole run; an unlock holds the first while it opens and tidies the vault.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "vault/state.h"
#include "vault/unfinished_change.h"

namespace lark::vault {

inline constexpr std::string_view SAFETY_ARCHIVE_PREFIX = "pre-password-change-";

// What a change asks of its caller once the vault is under the new password.
struct PasswordChangeHooks {
  // Rewrites the saved sign-in with the new password when one exists (and
  // forgets it when that fails). Its failures never change the answer.
  std::function<void(std::string_view new_password)> rewrite_saved_signin;
};

// "change_master_password": checks `current` against the session's key,
// changes the open vault's password to `next` and returns the path of the
// safety archive. Takes key_change_mutex() and the AppState lock itself.
//
// `stop` (the token of the call's arrival) is checked between steps, once
// per chunk of the safety archive and of each re-encrypted file, and every hundred
// steps of the engine while it copies the database under the new key
// ("vault.db.new"): cancelled (a "lock" arrived) before that copy is whole,
// the change ends there with the "locked" error and leaves the vault as a
// process killed at that step would after the next unlock's tidy-up: under the
// current password, the new files removed (the safety archive, once complete,
// stays, as it always does). Cancelled later, the change finishes, which takes
// only renames and opening the copy. Either way the session notes which
// password now opens the vault (VaultSession::stopped_change) before the
// AppState lock is let go and the lock closes the session.
std::filesystem::path change_master_password(AppState& state, std::string_view current, std::string_view next,
                                             const PasswordChangeHooks& hooks = {},
                                             const core::CancelToken& stop = {});

// Tests only: called at named points of a change ("checked" once the current
// password is proven, "archived" once the safety archive is written,
// "reencrypt" before each document file, "copy" before the database's copy
// under the new key, "copying" at the copy's first step inside the engine,
// "copied" once the copy is whole and synced, "rekey" once nothing stops the
// change any more, "rekeyed" once the copy has taken the database's place).
// Throwing an AppError there fails the change at that point. nullptr removes it.
void set_password_change_probe_for_testing(std::function<void(std::string_view point)> probe);

}  // namespace lark::vault
