/*
 * Keeps two running copies of the program from using one application folder at once. take creates
 * the folder and its missing parents with mode 0700, opens a lock file in it, and retries a
 * non-blocking exclusive flock every 100 ms until the patience runs out, reporting Held, InUse or
 * Unavailable with a reason. claim_app_folder_for_process takes that lock once per process and
 * keeps it in a static for the process's life. It returns a message only when another copy holds
 * the folder; other problems are printed to stderr and the start goes on.
 */
#include "vault/app_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.h"
#include "vault/location.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// How long a start waits for a copy that is ending, and how often it looks.
constexpr std::chrono::seconds kStartPatience{5};
// With the 5-second start patience, this gives about 50 attempts.
constexpr std::chrono::milliseconds kRetryStep{100};

std::string cause(int err) { return std::error_code(err, std::generic_category()).message(); }

// Makes `dir` and its missing parents, each private to the user. Returns 0 or
// the errno of the first failure.
int make_private_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  // Walks up until an existing ancestor is found, collecting the missing folders. If only /home/u
  // exists, /home/u/.local/share/lark collects lark, share and .local, which are then made in
  // reverse order.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return errno;
    missing.push_back(p);
    // The parent_path of "/" is "/", so the walk stops at the root instead of looping.
    if (p == p.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the same folder between the stat and
    // the mkdir.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

AppFolderLock AppFolderLock::take(const fs::path& app, std::chrono::milliseconds patience) {
  if (int err = make_private_folders(app)) {
    return AppFolderLock(Outcome::Unavailable, core::Fd(), app.string() + ": " + cause(err));
  }
  const fs::path file = app / APP_FOLDER_LOCK_FILE;
  // O_NOFOLLOW makes open fail when the lock file is a symbolic link. O_NONBLOCK keeps the open
  // from waiting on a FIFO at that name. O_CLOEXEC keeps child processes from inheriting the
  // descriptor and, with it, the lock.
  core::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": " + cause(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": " + cause(errno));
  if (!S_ISREG(st.st_mode)) {
    return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": not a regular file");
  }
  // The deadline starts once the file is open, so the patience covers only the waiting; zero
  // patience gives a single attempt.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return AppFolderLock(Outcome::Held, std::move(fd), {});
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      if (std::chrono::steady_clock::now() >= give_up) return AppFolderLock(Outcome::InUse, core::Fd(), {});
      std::this_thread::sleep_for(kRetryStep);
      continue;
    }
    return AppFolderLock(Outcome::Unavailable, core::Fd(), file.string() + ": " + cause(errno));
  }
}

std::string app_folder_in_use_message(const fs::path& app) {
  return "Larkspindle is already running with its folder " + lossy_utf8(app.native()) +
         " (in another window or another desktop session). Use that window, or close it and start Larkspindle "
         "again.";
}

std::optional<std::string> claim_app_folder_for_process() {
  // The held lock lives in these statics until the process ends, so its descriptor stays open and
  // the lock stays taken. The mutex makes concurrent first calls take it only once.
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
    case AppFolderLock::Outcome::Held:
      held.emplace(std::move(lock));
      return std::nullopt;
    case AppFolderLock::Outcome::InUse:
      // Only this outcome yields a message for the caller; every other path lets the program
      // start.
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
