// Where a file the user chose may be written: never inside the vault folder or
// the application folder.
//
// Exports, backups, the calendar file and the PDF export write to paths the
// user picked in a file chooser (or typed). A path inside the vault folder
// could replace "vault.meta.json", the database or a document's encrypted
// file, so every such command opens its destination through
// `open_write_destination` before it creates a folder or writes a byte, and
// then writes only relative to the folder it was given.
//
// The folder that is checked is the folder that is written. The path is
// walked one component at a time on file descriptors, from "/": each name is
// opened without following it; a symbolic link is read and its target walked
// in its place (at most 40 links, as the system allows; links inside /proc,
// whose targets are not what their text says, are refused); ".." is the real
// parent of the folder reached so far; a name that does not exist yet is a
// folder the writer will make (a ".." after it leads back to where it was to
// be made). The final name of a file destination is followed the same way
// when it is a link, so the file written is the one the link leads to. No
// path text is ever rebuilt, so nothing depends on the resolved path being
// short: only the text given must fit in PATH_MAX.
//
// A destination is inside a protected folder when its folder, or any folder
// above it reached with "..", has the device and inode of the vault folder,
// the vault folder that "location.json" records, or the application folder
// (this also catches bind mounts and other names of the same folder); or when
// a protected folder that does not exist yet is exactly where the missing
// folders of the destination would be made. The decision is taken on the
// descriptor that is then handed to the writer; folders made for the
// destination are made with mkdirat relative to held descriptors and checked
// again once made.
//
// Nothing here holds a lock; the functions are safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fd.h"

namespace lark::vault {

// The refusal of a destination inside the vault or application folder.
inline constexpr std::string_view INSIDE_PROTECTED_FOLDER_MESSAGE =
    "Choose a location outside the vault folder and Larkspindle's application folder: "
    "the files there belong to the vault.";

// What a writing command writes: one file (its folder must exist unless
// `make_folders`), or files into a folder (made when missing if `make_folders`).
enum class DestinationKind { File, Folder };

// Turns the system's error number into the command's own failure (its "Couldn't
// write file: ..." or "File error: ..." text).
using DestinationFailure = std::function<core::AppError(int err)>;

// A folder held open for writing, checked to lie outside the vault and
// application folders. Descriptors are close-on-exec.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(core::Fd fd, dev_t dev, ino_t ino) : fd_(std::move(fd)), dev_(dev), ino_(ino) {}
  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) noexcept = default;

  // Opened for reading (so it can be synced and listed) where the folder
  // allows it, else a path-only descriptor; usable as the dirfd of *at calls.
  int fd() const { return fd_.get(); }
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  // The folder's path as the system names it now (from /proc/self/fd), for
  // records and messages; empty when it cannot be told.
  std::string real_path() const;
  // Syncs the folder's entries; a descriptor that cannot be synced (a
  // path-only one, a file system without folder sync) is no error. Throws
  // file_error.
  void sync() const;

 private:
  core::Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

struct WriteDestination {
  HeldFolder folder;
  // File: the name to write in `folder` (a plain name, never a link to
  // follow: a link chosen as the destination has been followed already, and
  // the writer replaces the name with one rename). Folder: empty.
  std::string name;
};

// Opens where `text` leads for writing, or refuses it:
// - kind "validation": an empty text, one longer than PATH_MAX - 1 bytes or
//   holding a NUL, one that is not an absolute path; a destination inside the
//   vault folder `vault_dir` (when given), the recorded vault folder or the
//   application folder (INSIDE_PROTECTED_FOLDER_MESSAGE); for a file, a
//   destination that exists and is not a regular file (a folder, a pipe, a
//   device, a socket);
// - `fail(errno)`: a folder on the way that cannot be opened or made, a
//   missing folder when `make_folders` is false (ENOENT), a link loop (ELOOP).
// Missing folders are made (mode 0777 before the umask, each synced into its
// parent) only after the destination was found to lie outside, and the folder
// is checked again once made.
WriteDestination open_write_destination(std::string_view text, const std::optional<std::filesystem::path>& vault_dir,
                                        DestinationKind kind, bool make_folders, const DestinationFailure& fail);

// The checks of open_write_destination without making or holding anything
// (for a folder that is stored now and written to later): throws the same
// validation errors; a destination that cannot be walked is refused only when
// it is inside.
void check_write_destination(std::string_view text, const std::optional<std::filesystem::path>& vault_dir,
                             DestinationKind kind = DestinationKind::File);

// Where a text leads, for tests and messages: the real path of the deepest
// folder that exists, the names below it that do not exist yet, and (for a
// file) the final name; nothing is made. Throws AppError (`fail` as above).
struct WalkedDestination {
  std::string existing;               // real path of the deepest existing folder
  std::vector<std::string> missing;   // folders below it that the writer would make
  std::optional<std::string> name;    // File: the final name; none when the text names a folder
};
WalkedDestination walk_destination_for_testing(std::string_view text, DestinationKind kind);

// Tests only: called once a destination's folder is held and checked, before
// open_write_destination returns (to change the folder's names at the worst
// moment). nullptr removes it.
void set_destination_probe_for_testing(std::function<void()> probe);

}  // namespace lark::vault
