// The lock on "instance.lock" that keeps one process per application folder.
#include "file_safety/app_folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// How long a start waits for a copy that is ending, and how often it looks.
constexpr std::chrono::seconds kStartPatience{5};
constexpr std::chrono::milliseconds kRetryStep{100};

std::string cause(int err) { return std::error_code(err, std::generic_category()).message(); }

// Makes `dir` and its missing parents, each private to the user. Returns 0 or
// the errno of the first failure.
int make_private_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return errno;
    missing.push_back(p);
    if (p == p.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Removes what stands at the lock file's name and is not a regular file: a
// link (never followed), a pipe, a socket or a device node, or an empty
// folder. Returns 0 or the errno of the failure.
int remove_odd_lock_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISREG(st.st_mode)) return 0;
  if ((S_ISDIR(st.st_mode) ? ::rmdir(file.c_str()) : ::unlink(file.c_str())) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

AppFolderLock AppFolderLock::take(const fs::path& app, std::chrono::milliseconds patience) {
  const fs::path file = app / APP_FOLDER_LOCK_FILE;
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // A holder that is ending may remove the file (and the folder, when
  // nothing else is left in it): the lock counts only on the file that still
  // has the name, so a taker whose file lost it starts again. Each round
  // either takes the lock, waits for a holder, or finds the name taken by a
  // file that another taker made: bounded by the holders' turns.
  for (int lost = 0;; ++lost) {
    if (int err = make_private_folders(app)) {
      return AppFolderLock(Outcome::Unavailable, core::Fd(), app.string() + ": " + cause(err));
    }
    if (int err = remove_odd_lock_file(file)) {
      return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": " + cause(err));
    }
    core::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) != 0) {
      return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": " + cause(errno));
    }
    if (fd.get() < 0 || !S_ISREG(st.st_mode)) {
      // Replaced between the look and the open (by another copy, or the
      // folder removed by one that ended): looked at again, a few times.
      const int err = fd.get() < 0 ? errno : 0;
      if (lost < 8 && (err == 0 || err == ENOENT || err == ELOOP || err == EISDIR || err == ENXIO)) continue;
      return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": " +
                                                                 (err ? cause(err) : "not a regular file"));
    }
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        if (std::chrono::steady_clock::now() >= give_up) return AppFolderLock(Outcome::InUse, core::Fd(), {});
        std::this_thread::sleep_for(kRetryStep);
        continue;
      }
      return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": " + cause(errno));
    }
    struct stat named {};
    if (::lstat(file.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      return AppFolderLock(Outcome::Held, std::move(fd), {});
    }
    // The file lost its name while this one waited: its lock holds nothing.
    if (lost >= 64) return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": keeps being replaced");
  }
}

void AppFolderLock::remove_folder_if_only_the_lock_is_left(const fs::path& app) {
  if (!held()) return;
  DIR* d = ::opendir(app.c_str());
  if (!d) return;
  bool alone = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != ".." && n != APP_FOLDER_LOCK_FILE) alone = false;
  }
  ::closedir(d);
  if (!alone) return;
  const fs::path file = app / APP_FOLDER_LOCK_FILE;
  struct stat mine {}, named {};
  if (::fstat(fd_.get(), &mine) != 0 || ::lstat(file.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
      mine.st_ino != named.st_ino) {
    return;
  }
  if (::unlink(file.c_str()) == 0) (void)::rmdir(app.c_str());  // only while still empty
}

std::string app_folder_in_use_message(const fs::path& app) {
  return "Larkspindle is already running with its folder " + lossy_utf8(app.native()) +
         " (in another window or another desktop session). Use that window, or close it and start Larkspindle "
         "again.";
}

std::optional<std::string> claim_app_folder_for_process() {
  static std::mutex mu;
  static std::optional<AppFolderLock> held;
  std::lock_guard g(mu);
  if (held) return std::nullopt;
  fs::path app;
  try {
    app = get_app_folder();
  } catch (const core::AppError& e) {
    std::fprintf(stderr, "larkspindle: %s\n", e.message.c_str());
    return std::nullopt;  // nothing to share: every command reports the missing folder itself
  }
  AppFolderLock lock = AppFolderLock::take(app, kStartPatience);
  switch (lock.outcome()) {
    case AppFolderLock::Outcome::Held: {
      held.emplace(std::move(lock));
      static fs::path held_app;
      held_app = app;
      // Registered after `held` was made, so it runs while the lock is still held.
      std::atexit([] {
        std::unique_lock exiting(mu, std::try_to_lock);
        if (exiting && held) held->remove_folder_if_only_the_lock_is_left(held_app);
      });
      return std::nullopt;
    }
    case AppFolderLock::Outcome::InUse:
      return app_folder_in_use_message(app);
    case AppFolderLock::Outcome::Unavailable:
      std::fprintf(stderr,
                   "larkspindle: cannot lock the application folder (%s); a second copy of the program could use it "
                   "at the same time\n",
                   lock.error().c_str());
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lark::vault
