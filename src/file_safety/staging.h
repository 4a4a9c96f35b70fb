// The staging folder: decrypted copies of documents that the previewer, the
// share chooser and drag-out need as real files, outside the vault.
//
// One folder per user, "Larkspindle-open" under $TMPDIR when set, else under
// $XDG_RUNTIME_DIR (a per-user tmpfs), else under the user's cache folder. It is
// only ever used when it is a real folder owned by this user (never through a
// symbolic link), and it is made private (0700) every time it is opened. The
// folder is removed whole at start-up, when the vault locks, and when the
// application quits or closes its window, so decrypted bytes exist on disk
// only while a copy is staged.
//
// Thread-safety: staging and clearing serialise on staging_mutex(). Lock order:
// the AppState mutex (when held at all) before staging_mutex(), never the
// other way round.
#pragma once

#include <filesystem>
#include <mutex>

#include "core/fd.h"

namespace lark::vault {

// The name of the staging folder inside its parent.
inline constexpr const char* STAGING_FOLDER_NAME = "Larkspindle-open";

// The folder the environment gives for staging copies right now (not created).
std::filesystem::path staging_root();

// The staging folder, opened.
struct StagingRoot {
  std::filesystem::path path;
  core::Fd fd;  // O_DIRECTORY, close-on-exec
};

// Creates the staging folder with its missing parents when needed, checks that
// it is a folder owned by this user and not a symbolic link, sets its mode to
// 0700, and opens it. Throws AppError io "File error: ..." on any failure,
// including a squatted or symlinked folder.
StagingRoot open_staging_root();

// Removes the staging folder with everything in it when it exists; a symbolic
// link in its place is removed itself, never followed; a folder owned by
// another user is left alone. Never fails.
void clear_staging();

// Serialises staging against clearing.
std::mutex& staging_mutex();

}  // namespace lark::vault
