// One process per application folder.
//
// The application folder holds what belongs to the whole installation: the
// record of an operation a crash may have cut short, the temporaries of
// backups under way, the saved sign-in, the pointer to the vault. Two copies
// of the program on one folder (two desktop sessions, each with a bus of its
// own, or a test build beside the real one) would settle each other's
// operations in flight: one finishes the other's paused restore, the other
// then moves its old files back over the restored ones. So every process that
// works on the folder first takes an exclusive flock on "instance.lock" in
// it, before anything there is read or settled, and keeps it for its whole
// life; a second process finds it taken and refuses to start. A link, a pipe
// or an empty folder under that name is removed and a file made in its
// place; only a file system that refuses locks leaves a process without one.
//
// The lock belongs to the open file description: it ends when the process
// does (a crash included), and the descriptor is close-on-exec, so a program
// started in this one's place (an installed update) takes it again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"

namespace lark::vault {

inline constexpr std::string_view APP_FOLDER_LOCK_FILE = "instance.lock";

class AppFolderLock {
 public:
  enum class Outcome {
    Held,         // this object holds the folder
    InUse,        // another open of the lock file holds it (another process)
    Unavailable,  // the lock file could not be made or locked (see error())
  };

  // Creates the application folder `app` (private to the user) when it is
  // missing, opens "instance.lock" in it (created 0600, never through a
  // symbolic link, a regular file only) and takes the lock. While another
  // holds it, tries again for up to `patience` (a copy that is just ending,
  // its window already gone, lets go of it in a moment).
  static AppFolderLock take(const std::filesystem::path& app,
                            std::chrono::milliseconds patience = std::chrono::milliseconds(0));

  Outcome outcome() const { return outcome_; }
  bool held() const { return outcome_ == Outcome::Held; }
  // For Unavailable: what failed, with the system's description.
  const std::string& error() const { return error_; }

  // For a holder that is ending: when the folder holds nothing but the lock
  // file (an erase left only that), removes the file and then the folder, so
  // that nothing of the program is left. Another copy waiting for the lock
  // finds its file without the name and starts again on a new one.
  void remove_folder_if_only_the_lock_is_left(const std::filesystem::path& app);

 private:
  AppFolderLock(Outcome outcome, core::Fd fd, std::string error)
      : outcome_(outcome), fd_(std::move(fd)), error_(std::move(error)) {}
  Outcome outcome_;
  core::Fd fd_;
  std::string error_;
};

// The sentence a second process shows when `app` is in use.
std::string app_folder_in_use_message(const std::filesystem::path& app);

// Takes the lock on the application folder (get_app_folder) for the rest of
// this process's life, waiting a few seconds for a copy that is ending; later
// calls do nothing. The lock is never given up while the process lives (an
// erase keeps "instance.lock", see erase.h); at a normal exit, a folder that
// holds nothing else goes with it. Returns the sentence to show
// when another process holds the folder, and the process must not go on.
// When the lock cannot be taken for another reason (a folder that cannot be
// written, a file system without locks) a line on standard error says so and
// the process goes on without it.
std::optional<std::string> claim_app_folder_for_process();

}  // namespace lark::vault
