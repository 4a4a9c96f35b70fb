// Where the staging folder lies, how it is opened safely, and its removal.
#include "file_safety/staging.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "core/error.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// An absolute path from the environment, or empty.
fs::path env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return {};
  return fs::path(v);
}

fs::path home_dir() {
  if (auto h = env_dir("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return {};
}

fs::path staging_parent() {
  if (auto d = env_dir("TMPDIR"); !d.empty()) return d;
  if (auto d = env_dir("XDG_RUNTIME_DIR"); !d.empty()) return d;
  if (auto d = env_dir("XDG_CACHE_HOME"); !d.empty()) return d;
  if (auto h = home_dir(); !h.empty()) return h / ".cache";
  return "/tmp";
}

}  // namespace

fs::path staging_root() { return staging_parent() / STAGING_FOLDER_NAME; }

StagingRoot open_staging_root() {
  const fs::path root = staging_root();
  std::error_code ec;
  fs::create_directories(root.parent_path(), ec);
  if (ec) throw core::file_error(ec);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) throw core::file_error_errno(errno);
  // O_NOFOLLOW: a symbolic link planted under our name is refused, never
  // followed to wherever it points.
  core::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) {
      throw core::file_error(root.string() + " is not a folder (a link or a file stands in its place)");
    }
    throw core::file_error_errno(err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw core::file_error_errno(errno);
  if (st.st_uid != ::geteuid()) throw core::file_error(root.string() + " belongs to another user");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) throw core::file_error_errno(errno);
  return StagingRoot{root, std::move(fd)};
}

void clear_staging() {
  std::lock_guard g(staging_mutex());
  const fs::path root = staging_root();
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    ::unlink(root.c_str());
    return;
  }
  // Another user's folder under a shared TMPDIR is theirs to keep.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  std::error_code ec;
  fs::remove_all(root, ec);  // does not follow links inside
}

std::mutex& staging_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace lark::vault
