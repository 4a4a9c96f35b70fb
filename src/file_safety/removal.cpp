// The deletion safety rule and link-safe removal.
#include "file_safety/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/durable_file.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// The components of a path as compared: lossy UTF-8, lower-cased by the
// Unicode rules, without empty and "." components.
std::vector<std::string> folded_components(const fs::path& p) {
  // The path is split on '/' by hand, so repeated and trailing slashes and the leading '/' give
  // empty pieces that are skipped; "/" gives no components at all, and "/Home//x/./" gives
  // ["home", "x"].
  std::vector<std::string> out;
  const std::string& text = p.native();
  std::size_t pos = 0;
  // The "<=" takes the piece after the last slash; pos then passes the end and the loop stops.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string comp = text.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty() || comp == ".") continue;
    std::string utf8 = lossy_utf8(comp);
    // When g_utf8_strdown gives no result, the text is kept as it is, not lower-cased.
    gchar* down = g_utf8_strdown(utf8.c_str(), static_cast<gssize>(utf8.size()));
    out.emplace_back(down ? down : utf8);
    g_free(down);
  }
  return out;
}

// Only a component that is exactly ".." counts, so a name such as "a..b" passes.
bool has_dotdot(const fs::path& p) {
  for (const auto& c : p) {
    if (c == "..") return true;
  }
  return false;
}

// The path is shown as lossy UTF-8, with the system's message for `err`.
void add_failure(RemovalFailures& failures, const fs::path& p, int err) {
  failures.emplace_back(lossy_utf8(p.native()), std::strerror(err));
}

// `err` holds errno only when `ok` is false; `mount_root` stays false wherever statx is not built
// in or does not report the attribute.
struct EntryStat {
  bool ok = false;
  int err = 0;
  struct stat st {};
  bool mount_root = false;
};

EntryStat stat_at(int dirfd, const char* name) {
  EntryStat out;
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx sx {};
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_SIZE, &sx) == 0) {
    out.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  }
#endif
  if (::fstatat(dirfd, name, &out.st, AT_SYMLINK_NOFOLLOW) != 0) {
    out.err = errno;
    return out;
  }
  out.ok = true;
  return out;
}

// Removes a non-directory entry of `dirfd`; on failure adds the write bits
// (never through a link) and tries once more.
bool unlink_at(int dirfd, const char* name, const struct stat& st, const fs::path& shown, RemovalFailures& failures,
               bool is_dir) {
  // AT_REMOVEDIR lets one routine remove files, links and emptied directories. ENOENT counts as
  // success, because the entry is gone either way.
  const int flags = is_dir ? AT_REMOVEDIR : 0;
  core::FileOps& ops = core::file_ops();
  if (ops.unlinkat(dirfd, name, flags) == 0 || errno == ENOENT) return true;
  // fchmodat with flags 0 would follow a link to its target, so a link gets no second try.
  if (!S_ISLNK(st.st_mode)) {
    ::fchmodat(dirfd, name, (st.st_mode & 07777) | 0222, 0);
    if (ops.unlinkat(dirfd, name, flags) == 0 || errno == ENOENT) return true;
  }
  // errno here comes from the last unlinkat.
  add_failure(failures, shown, errno);
  return false;
}

// Declared ahead because remove_children and remove_dir_at call each other.
bool remove_dir_at(int parent, const char* name, const struct stat& st, dev_t dev, const fs::path& shown,
                   RemovalFailures& failures);

// Removes every entry of the open directory `fd`; true when all are gone.
bool remove_children(int fd, dev_t dev, const fs::path& shown, RemovalFailures& failures) {
  // closedir closes the descriptor fdopendir took, so a duplicate is listed; `fd` stays open for
  // the stat and removal of each child.
  int list_fd = ::dup(fd);
  DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (!d) {
    if (list_fd >= 0) ::close(list_fd);
    add_failure(failures, shown, errno);
    return false;
  }
  // Names are gathered and the listing closed before anything is removed, so removals never change
  // the directory while readdir walks it.
  std::vector<std::string> names;
  // errno is cleared before each readdir, so a null result with errno still 0 means the end and
  // anything else a read error.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  const int list_err = errno;
  ::closedir(d);
  bool all = true;
  // A listing error is recorded, but the names already read are still removed.
  if (list_err != 0) {
    add_failure(failures, shown, list_err);
    all = false;
  }
  for (const auto& n : names) {
    const fs::path child = shown / n;
    EntryStat es = stat_at(fd, n.c_str());
    if (!es.ok) {
      // An entry that has vanished since the listing counts as removed.
      if (es.err == ENOENT) continue;
      add_failure(failures, child, es.err);
      all = false;
      continue;
    }
    // Each level passes the same `dev`, the device of the top directory, so any folder on another
    // device is refused.
    bool gone = S_ISDIR(es.st.st_mode) ? remove_dir_at(fd, n.c_str(), es.st, dev, child, failures)
                                       : unlink_at(fd, n.c_str(), es.st, child, failures, false);
    // The loop goes on after a failure, so every failure is recorded.
    all = all && gone;
  }
  return all;
}

bool remove_dir_at(int parent, const char* name, const struct stat& st, dev_t dev, const fs::path& shown,
                   RemovalFailures& failures) {
  // The device check uses a fresh stat; `st` from the caller still supplies the mode.
  EntryStat es = stat_at(parent, name);
  if (es.ok && (es.mount_root || es.st.st_dev != dev)) {
    failures.emplace_back(lossy_utf8(shown.native()), "Refused: another file system is mounted here.");
    return false;
  }
  // O_NOFOLLOW makes a link put in the folder's place since the stat fail to open rather than be
  // entered.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    add_failure(failures, shown, errno);
    return false;
  }
  // Full owner rights are added so that the children can be listed and removed.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  const bool all = remove_children(fd, dev, shown, failures);
  ::close(fd);
  // A folder that still has children is left; the reasons are already in `failures`.
  if (!all) return false;
  return unlink_at(parent, name, st, shown, failures, true);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // With a = max - 1 and b = 5, max - 5 < a, so the result is max.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t size_of_dir(int fd, dev_t dev, int depth) {
  // Below depth 256 nothing is counted. No failure is ever reported; an unreadable entry or folder
  // just adds 0.
  if (depth > 256) return 0;
  int list_fd = ::dup(fd);
  DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (!d) {
    if (list_fd >= 0) ::close(list_fd);
    return 0;
  }
  std::uint64_t total = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    EntryStat es = stat_at(fd, e->d_name);
    // Links add nothing and are never followed.
    if (!es.ok || S_ISLNK(es.st.st_mode)) continue;
    if (S_ISDIR(es.st.st_mode)) {
      // Folders of another file system are not entered.
      if (es.mount_root || es.st.st_dev != dev) continue;
      int child = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      total = saturating_add(total, size_of_dir(child, dev, depth + 1));
      ::close(child);
    } else {
      total = saturating_add(total, static_cast<std::uint64_t>(es.st.st_size));
    }
  }
  ::closedir(d);
  return total;
}

// "\040" and the other octal escapes of /proc/self/mountinfo.
std::string unescape_mount_path(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded, so "a\040b" gives "a b". Any
    // other backslash is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<fs::path> read_mount_points() {
  std::vector<fs::path> out;
  // When the file cannot be opened, the first getline fails and the list is empty.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, mount_point;
    // The fifth field is the mount point; shorter lines are skipped.
    if (fields >> id >> parent >> devno >> root >> mount_point) out.emplace_back(unescape_mount_path(mount_point));
  }
  return out;
}

}  // namespace

ProtectedPlaces protected_places_from(const fs::path& home, const std::vector<fs::path>& user_folders,
                                      const std::vector<fs::path>& base_folders, std::vector<fs::path> mount_points) {
  ProtectedPlaces places;
  places.home = home;
  places.folders.push_back(home);
  // The home folder is protected itself, and so is each PROTECTED_HOME_FOLDERS name joined to it.
  // Relative user and base folders are dropped.
  for (const char* name : PROTECTED_HOME_FOLDERS) places.folders.push_back(home / name);
  for (const auto& f : user_folders) {
    if (f.is_absolute()) places.folders.push_back(f);
  }
  for (const auto& f : base_folders) {
    if (f.is_absolute()) places.folders.push_back(f);
  }
  places.mount_points = std::move(mount_points);
  return places;
}

ProtectedPlaces protected_places(const fs::path& home) {
  std::vector<fs::path> user_folders;
  // The cache is reloaded so that folder settings changed since it was filled are seen. A user
  // folder with no setting gives null and is skipped.
  g_reload_user_special_dirs_cache();
  for (int d = G_USER_DIRECTORY_DESKTOP; d < G_USER_N_DIRECTORIES; ++d) {
    if (const gchar* p = g_get_user_special_dir(static_cast<GUserDirectory>(d))) user_folders.emplace_back(p);
  }
  std::vector<fs::path> base_folders;
  for (auto [var, under_home] : {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
                                 std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_STATE_HOME", ".local/state"}}) {
    // Without a home folder, xdg_base_folder gives none and that folder is skipped.
    if (auto f = xdg_base_folder(var, under_home)) base_folders.push_back(*f);
  }
  return protected_places_from(home, user_folders, base_folders, read_mount_points());
}

// For example, "/home/A/" and "/home/a" are the same folder.
bool same_folder(const fs::path& a, const fs::path& b) { return folded_components(a) == folded_components(b); }

bool lies_above(const fs::path& above, const fs::path& below) {
  auto a = folded_components(above);
  auto b = folded_components(below);
  // The result needs strictly fewer components and a matching prefix, so "/home" lies above
  // "/home/a/Documents". The root, with no components, lies above every path.
  return a.size() < b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool is_deletable_folder(const fs::path& p, const ProtectedPlaces& places) {
  // Relative paths and ".." are refused because a comparison of the text alone cannot resolve
  // them.
  if (p.empty() || !p.is_absolute()) return false;
  if (has_dotdot(p)) return false;
  if (folded_components(p).empty()) return false;  // the root
  for (const auto* list : {&places.folders, &places.mount_points}) {
    for (const auto& f : *list) {
      // A folder below a protected one, such as "~/Documents/x", still passes.
      if (same_folder(p, f) || lies_above(p, f)) return false;
    }
  }
  return true;
}

bool is_deletable_dir(const fs::path& p, const ProtectedPlaces& places) {
  if (!is_deletable_folder(p, places)) return false;
  // Here p's last component is not followed, so a link named p is not a directory and is refused.
  // canonical then resolves links in every component, and the rule runs again on the result; if
  // resolving fails, the folder is refused.
  EntryStat es = stat_at(AT_FDCWD, p.c_str());
  if (!es.ok || !S_ISDIR(es.st.st_mode) || es.mount_root) return false;
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  return !ec && is_deletable_folder(real, places);
}

bool remove_entry(const fs::path& p, RemovalFailures& failures) {
  EntryStat es = stat_at(AT_FDCWD, p.c_str());
  if (!es.ok) {
    add_failure(failures, p, es.err);
    return false;
  }
  // No recursion here: a directory that is not empty fails with unlinkat's error.
  return unlink_at(AT_FDCWD, p.c_str(), es.st, p, failures, S_ISDIR(es.st.st_mode));
}

bool remove_tree(const fs::path& given, RemovalFailures& failures) {
  // The trailing slashes are stripped so that filename() is the last component. "/x/y/./"
  // normalises to "/x/y/" and becomes "/x/y", which gives the parent "/x" and the name "y". "/"
  // keeps its one character.
  std::string text = given.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path p(text);
  EntryStat es = stat_at(AT_FDCWD, p.c_str());
  if (!es.ok) {
    add_failure(failures, p, es.err);
    return false;
  }
  // Anything that is not a directory, including a link to one, is removed as a single entry.
  if (!S_ISDIR(es.st.st_mode)) return remove_entry(p, failures);
  if (es.mount_root) {
    failures.emplace_back(lossy_utf8(p.native()), "Refused: another file system is mounted here.");
    return false;
  }
  // A bare relative name has no parent part, so the current folder is opened.
  const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    add_failure(failures, p, errno);
    return false;
  }
  const std::string name = p.filename().string();
  // The device of `p` itself becomes the device that every folder below it must share.
  const bool gone = remove_dir_at(parent_fd, name.c_str(), es.st, es.st.st_dev, p, failures);
  ::close(parent_fd);
  return gone;
}

std::uint64_t folder_size(const fs::path& folder) {
  EntryStat es = stat_at(AT_FDCWD, folder.c_str());
  // A link counts 0, and a plain file counts its own size.
  if (!es.ok || S_ISLNK(es.st.st_mode)) return 0;
  if (!S_ISDIR(es.st.st_mode)) return static_cast<std::uint64_t>(es.st.st_size);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t total = size_of_dir(fd, es.st.st_dev, 0);
  ::close(fd);
  return total;
}

bool path_exists_nofollow(const fs::path& p) {
  struct stat st {};
  // A link whose target is missing still counts as existing.
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace lark::vault
