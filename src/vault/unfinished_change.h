// What a master-password change leaves on disk until it is complete, and how
// the next unlock finishes (or forgets) a change that was cut short.
//
// A change writes the new parameters as "vault.meta.json.new", each
// re-encrypted document file as "<file>.new" and a copy of the database under
// the new key as "vault.db.new", then renames them into place, the database
// first (vault_operations/password_change.h). The unlock, which
// sits below the change, only needs this part: it opens the re-keyed database
// with the new parameters when the old ones fail, and then settles the
// leftovers. Nothing here holds the AppState lock.
//
// Lock order: key_change_mutex() before AppState::mu. A change holds both for
// its whole run; an unlock holds the first while it opens and tidies the vault.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_safety/file_names.h"
#include "file_safety/key_change_lock.h"

namespace lark::vault {

// META_NEW_FILE, DB_NEW_FILE and REENCRYPTED_SUFFIX: file_safety/file_names.h.

// key_change_mutex() and password_change_running(): file_safety/key_change_lock.h.

// After the vault folder `vault_dir` was opened with the vault key `vault_key`:
// when the key came from "vault.meta.json.new", that file becomes
// "vault.meta.json"; otherwise a leftover one is removed. A leftover
// "vault.db.new" (a copy that never took over) is removed. Then every
// "<file>.new" under "blobs/" or "aux/" replaces its file when it verifies under
// `vault_key` and is removed when it does not. Best effort: never throws.
void finish_interrupted_change(const std::filesystem::path& vault_dir, std::span<const std::uint8_t> vault_key,
                               bool opened_with_new_meta);

// Every regular file below "blobs/" and "aux/" (links are neither followed nor
// listed), as paths relative to the vault folder with "/" separators, in name
// order. Throws file_error.
std::vector<std::string> files_under_document_folders(const std::filesystem::path& vault_dir);

// Syncs each folder, ignoring failures.
void sync_folders_quietly(const std::set<std::filesystem::path>& folders);

}  // namespace lark::vault
