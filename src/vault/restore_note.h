// "restore-pending.txt" in the vault folder: the note that a restore put the
// vault in place and that no unlock has opened it since.
//
// A restore writes it once the vault from the archive is in place; the first
// unlock that opens the vault removes it. While it exists, a refused unlock
// says that a restored vault may be damaged and where the previous vault was
// set aside, so a backup that will not open is not taken for a forgotten
// password. The file holds that folder's path (empty when there was no vault
// to set aside). Nothing here holds a lock; reads and writes are best effort.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "file_safety/file_names.h"

namespace lark::vault {

// RESTORE_NOTE_FILE: file_safety/file_names.h.

// Writes the note (durably); failures are ignored.
void write_restore_note(const std::filesystem::path& vault_dir, const std::optional<std::filesystem::path>& aside);

// The set-aside folder the note names as UTF-8 text (invalid sequences
// replaced), empty when it names none; none when there is no note.
std::optional<std::string> read_restore_note(const std::filesystem::path& vault_dir);

// Removes the note; failures are ignored.
void clear_restore_note(const std::filesystem::path& vault_dir);

}  // namespace lark::vault
