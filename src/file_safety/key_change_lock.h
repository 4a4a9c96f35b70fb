// The lock that keeps a change of the vault's keys apart from everything else
// that opens, replaces or removes the vault's files: the opening of the vault,
// a restore, an erase and the settling of an interrupted operation.
//
// Lock order: key_change_mutex() before AppState::mu. A change holds both for
// its whole run; an unlock holds the first while it opens and tidies the vault.
#pragma once

#include <atomic>
#include <mutex>

namespace lark::vault {

// Serialises a password change against the opening of the vault. Timed, so
// the page's status read can wait for it a little at a time and stop waiting
// once it sees a password change hold it.
std::timed_mutex& key_change_mutex();

// True while a master-password change holds key_change_mutex().
std::atomic<bool>& password_change_running();

}  // namespace lark::vault
