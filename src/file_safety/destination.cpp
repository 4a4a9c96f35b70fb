// Destinations the user chose, walked and held on file descriptors.
#include "file_safety/destination.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "core/durable_file.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace fs = std::filesystem;
using core::Fd;

namespace {

constexpr int kMaxLinks = 40;                // the system's own limit for one lookup
constexpr std::size_t kMaxDepth = 1u << 16;  // folders above a destination, walking up

// A failed system call of the walk, with its error number.
struct WalkFailure {
  int err;
};

[[noreturn]] void walk_failed(int err) { throw WalkFailure{err}; }

core::AppError refusal(std::string_view text) {
  return core::app_error(core::ErrorKind::Validation, std::string(text));
}

std::mutex g_probe_mu;
std::function<void()> g_probe;

void run_probe() {
  std::function<void()> p;
  {
    std::lock_guard g(g_probe_mu);
    p = g_probe;
  }
  if (p) p();
}

Fd open_root() {
  Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) walk_failed(errno);
  return fd;
}

struct stat stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) walk_failed(errno);
  return st;
}

bool same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The components of a path text; a text ending in "/" ends in ".".
void push_components(std::deque<std::string>& todo, std::string_view text) {
  std::deque<std::string> parts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) parts.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!text.empty() && text.back() == '/' && !parts.empty()) parts.emplace_back(".");
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

// Reads the target of the link opened (path-only, not followed) as `fd`;
// 0, or the error number.
int link_target(int fd, std::string& out) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) >= buf.size()) return ENAMETOOLONG;
  buf.resize(static_cast<std::size_t>(n));
  out = std::move(buf);
  return 0;
}

struct Walked {
  Fd dir;                            // the deepest folder that exists (path-only)
  std::vector<std::string> missing;  // names below it that do not exist yet
  std::optional<std::string> name;   // File: the final name
  bool name_exists = false;
  mode_t name_mode = 0;  // its type when it exists (never a link: links are followed)
  int error = 0;         // the error of the lookup that ended the walk early
};

// Walks `text` (absolute, or relative to the working folder) the way the
// system looks a path up, on descriptors. A lookup that fails ends the walk
// with its error in `error` and `dir` the folder it failed in, so that a
// destination inside a protected folder is refused as such whatever else is
// wrong with it. Throws WalkFailure only when not even "/" can be opened.
Walked walk(std::string_view text, DestinationKind kind) {
  Walked w;
  w.dir = text.starts_with('/') ? open_root() : Fd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (w.dir.get() < 0) walk_failed(errno);
  std::deque<std::string> todo;
  push_components(todo, text);
  int links = 0;
  const bool file = kind == DestinationKind::File;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (c == ".") continue;
    if (c == "..") {
      if (!w.missing.empty()) {
        w.missing.pop_back();  // back to where the missing folder was to be made
      } else {
        Fd up(::openat(w.dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0) {
          w.error = errno;
          return w;
        }
        w.dir = std::move(up);
      }
      continue;
    }
    if (c.size() > NAME_MAX) {
      w.error = ENAMETOOLONG;
      return w;
    }
    if (!w.missing.empty()) {
      if (last && file) {
        w.name = std::move(c);
      } else {
        w.missing.push_back(std::move(c));
      }
      continue;
    }
    Fd at(::openat(w.dir.get(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (at.get() < 0) {
      if (errno != ENOENT) {
        w.error = errno;
        return w;
      }
      if (last && file) {
        w.name = std::move(c);
      } else {
        w.missing.push_back(std::move(c));
      }
      continue;
    }
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) {
      w.error = errno;
      return w;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        w.error = ELOOP;
        return w;
      }
      // A link of /proc leads to an object, not to what its text says.
      struct statfs sfs {};
      if (::fstatfs(w.dir.get(), &sfs) == 0 && sfs.f_type == PROC_SUPER_MAGIC) {
        w.error = ELOOP;
        return w;
      }
      std::string target;
      if (int err = link_target(at.get(), target)) {
        w.error = err;
        return w;
      }
      if (target.empty()) {
        w.error = ENOENT;
        return w;
      }
      if (target.front() == '/') w.dir = open_root();
      push_components(todo, target);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      w.dir = std::move(at);
      continue;
    }
    if (!last || !file) {
      w.error = ENOTDIR;
      return w;
    }
    w.name = std::move(c);
    w.name_exists = true;
    w.name_mode = st.st_mode;
  }
  return w;
}

// A protected folder: its device and inode when it exists; when it does not,
// those of its deepest existing folder and the names below that.
struct Protected {
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> tail;
};

std::vector<Protected> protected_folders(const std::optional<fs::path>& vault_dir) {
  std::vector<fs::path> folders;
  if (vault_dir && !vault_dir->empty()) folders.push_back(*vault_dir);
  try {
    fs::path app = get_app_folder();
    folders.push_back(app);
    try {
      if (auto recorded = read_location_pointer(app); recorded && !recorded->empty()) folders.push_back(*recorded);
    } catch (const core::AppError&) {
      // An unreadable pointer names no folder; the open vault is passed in.
    }
  } catch (const core::AppError&) {
    // No home folder: no application folder to protect.
  }
  std::vector<Protected> out;
  for (const auto& f : folders) {
    try {
      Walked w = walk(f.native(), DestinationKind::Folder);
      if (w.error) continue;  // a folder that cannot be looked up cannot be reached either
      const struct stat st = stat_of(w.dir.get());
      out.push_back({st.st_dev, st.st_ino, std::move(w.missing)});
    } catch (const WalkFailure&) {
      // A folder that cannot be looked up cannot be reached either.
    }
  }
  return out;
}

// Whether the folder `dir_fd`, with the names `below` it still to be made, is
// or lies inside a protected folder. Throws WalkFailure.
bool inside(int dir_fd, const std::vector<std::string>& below, const std::vector<Protected>& folders) {
  const struct stat here = stat_of(dir_fd);
  for (const auto& p : folders) {
    if (p.tail.empty() || here.st_dev != p.dev || here.st_ino != p.ino) continue;
    if (below.size() >= p.tail.size() && std::equal(p.tail.begin(), p.tail.end(), below.begin())) return true;
  }
  Fd cur(::openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) walk_failed(errno);
  struct stat st = here;
  for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
    for (const auto& p : folders) {
      if (p.tail.empty() && st.st_dev == p.dev && st.st_ino == p.ino) return true;
    }
    Fd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (up.get() < 0) walk_failed(errno);
    const struct stat parent = stat_of(up.get());
    if (same(parent, st)) return false;  // the root
    cur = std::move(up);
    st = parent;
  }
  return true;  // deeper than any real folder: refuse what cannot be told
}

std::vector<std::string> names_below(const Walked& w) {
  std::vector<std::string> below = w.missing;
  if (w.name) below.push_back(*w.name);
  return below;
}

std::string not_regular_text(mode_t mode) {
  const char* what = S_ISDIR(mode)                      ? "a folder"
                     : S_ISFIFO(mode)                   ? "a pipe"
                     : (S_ISCHR(mode) || S_ISBLK(mode)) ? "a device"
                     : S_ISSOCK(mode)                   ? "a socket"
                                                        : "not a regular file";
  return std::string("Can't save there: it is ") + what + ", not a regular file. Choose a file name to save to.";
}

// The validation refusals that need no lookup.
void check_text(std::string_view text) {
  if (text.empty() || text.front() == '\0') throw refusal("Choose where to save it first.");
  if (text.size() >= PATH_MAX) {
    throw refusal("That path is too long: the system accepts at most " + std::to_string(PATH_MAX - 1) + " bytes.");
  }
  if (text.find('\0') != std::string_view::npos) throw refusal("That path holds a NUL byte, which no file name can.");
  if (text.front() != '/') {
    throw refusal("Choose a full path, starting with \"/\" (or a file:/// address).");
  }
}

// The refusals of a walked destination.
void judge(const Walked& w, DestinationKind kind, const std::vector<Protected>& folders) {
  if (inside(w.dir.get(), names_below(w), folders)) throw refusal(INSIDE_PROTECTED_FOLDER_MESSAGE);
  if (w.error) walk_failed(w.error);
  if (kind == DestinationKind::File) {
    if (!w.name) throw refusal(not_regular_text(S_IFDIR));
    if (w.name_exists && !S_ISREG(w.name_mode)) throw refusal(not_regular_text(w.name_mode));
  }
}

std::string real_path_of(int fd) {
  std::string buf(PATH_MAX, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace

std::string HeldFolder::real_path() const { return fd_.get() < 0 ? std::string() : real_path_of(fd_.get()); }

void HeldFolder::sync() const {
  if (fd_.get() >= 0) core::fsync_folder_fd(fd_.get());
}

WriteDestination open_write_destination(std::string_view text, const std::optional<fs::path>& vault_dir,
                                        DestinationKind kind, bool make_folders, const DestinationFailure& fail) {
  check_text(text);
  try {
    const auto folders = protected_folders(vault_dir);
    Walked w = walk(text, kind);
    judge(w, kind, folders);
    if (!w.missing.empty()) {
      if (!make_folders) walk_failed(ENOENT);
      // Each folder is made in the one held, and opened without following
      // anything, so what was judged is where they are made.
      for (const auto& m : w.missing) {
        if (core::file_ops().mkdirat(w.dir.get(), m.c_str(), 0777) != 0 && errno != EEXIST) walk_failed(errno);
        Fd made(::openat(w.dir.get(), m.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0) walk_failed(errno);
        core::fsync_folder_fd(w.dir.get());
        w.dir = std::move(made);
      }
      w.missing.clear();
      if (inside(w.dir.get(), names_below(w), folders)) throw refusal(INSIDE_PROTECTED_FOLDER_MESSAGE);
      if (w.name) {
        // The final name in a folder just made: it may have been made meanwhile.
        struct stat st {};
        if (::fstatat(w.dir.get(), w.name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
            !S_ISLNK(st.st_mode)) {
          throw refusal(not_regular_text(st.st_mode));
        }
      }
    }
    // Reopened for reading where allowed, so the folder can be synced and listed.
    Fd held(::openat(w.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.get() < 0) held = std::move(w.dir);
    const struct stat st = stat_of(held.get());
    WriteDestination out{HeldFolder(std::move(held), st.st_dev, st.st_ino), w.name.value_or("")};
    run_probe();
    return out;
  } catch (const WalkFailure& f) {
    throw fail(f.err);
  }
}

void check_write_destination(std::string_view text, const std::optional<fs::path>& vault_dir, DestinationKind kind) {
  check_text(text);
  try {
    const auto folders = protected_folders(vault_dir);
    Walked w = walk(text, kind);
    judge(w, kind, folders);
  } catch (const WalkFailure&) {
    // Not reachable now: the writer walks it again when it writes.
  }
}

WalkedDestination walk_destination_for_testing(std::string_view text, DestinationKind kind) {
  try {
    Walked w = walk(text, kind);
    if (w.error) walk_failed(w.error);
    return {real_path_of(w.dir.get()), w.missing, w.name};
  } catch (const WalkFailure& f) {
    throw core::file_error_errno(f.err);
  }
}

void set_destination_probe_for_testing(std::function<void()> probe) {
  std::lock_guard g(g_probe_mu);
  g_probe = std::move(probe);
}

}  // namespace lark::vault
