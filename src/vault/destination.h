// Where a file the user chose may be written: never inside the vault folder or
// the application folder.
//
// Exports, backups, the calendar file and the PDF export write to paths the
// user picked in a file chooser (or typed). A path inside the vault folder
// could replace "vault.meta.json", the database or a document's encrypted
// file, so every such command asks `check_write_destination` first, before it
// creates a folder or writes a byte.
//
// The check resolves the path the way the system will when the file is opened:
// every symbolic link on the way (the final component included, even when it
// points at a file that does not exist yet) and every ".." are followed. A
// folder that does not exist yet is taken as the plain folder the writer will
// make: a ".." after it leads back to where it was to be made, and links are
// followed again from there. A destination is
// inside a protected folder when the resolved path lies at or below the
// folder's own resolved path, or when any existing folder on its way is that
// folder (the same device and inode, which also catches bind mounts).
//
// Nothing here holds a lock; the functions are safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace lark::vault {

// The path the system reaches for `p`: relative to the working folder when not
// absolute, with every existing symbolic link resolved (up to 40 of them; none
// when there are more, a loop) and "." and ".." applied; components past the
// first one that does not exist are joined as written, except that a ".."
// after them goes back to their parent, and from a folder that exists on,
// links are followed again.
std::optional<std::filesystem::path> resolve_for_write(const std::filesystem::path& p);

// True when `dest` lies at or below the vault folder `vault_dir` (when given),
// the vault folder that "location.json" records, or the application folder.
// An empty `dest`, or one whose links cannot be resolved, counts as inside; a
// NUL ends the path, as it does for the system.
bool is_inside_vault_or_app_folder(const std::filesystem::path& dest,
                                   const std::optional<std::filesystem::path>& vault_dir);

// Refuses a destination that is_inside_vault_or_app_folder: AppError kind
// "validation" with a sentence asking for a place outside those folders.
void check_write_destination(const std::filesystem::path& dest,
                             const std::optional<std::filesystem::path>& vault_dir);

}  // namespace lark::vault
