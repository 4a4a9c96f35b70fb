// Refusing user-chosen destinations inside the vault or application folder.
#include "vault/destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "vault/location.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_LINKS = 40;  // the system's own limit for one lookup

std::optional<std::string> read_link(const fs::path& p) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 16)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// True when `p` equals `dir` or lies below it, component by component.
bool has_prefix(const fs::path& p, const fs::path& dir) {
  auto pi = p.begin();
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
    if (di->empty() && std::next(di) == dir.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

struct Protected {
  fs::path resolved;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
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
    auto r = resolve_for_write(f);
    if (!r) continue;
    Protected p{*r};
    struct stat st {};
    if (::stat(r->c_str(), &st) == 0) {
      p.exists = true;
      p.dev = st.st_dev;
      p.ino = st.st_ino;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::optional<fs::path> resolve_for_write(const fs::path& p) {
  if (p.empty() || p.native().find('\0') != std::string::npos) return std::nullopt;
  fs::path abs = p;
  if (!abs.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    abs = cwd / p;
  }
  std::deque<std::string> todo;
  for (const auto& c : abs.relative_path()) todo.push_back(c.string());

  fs::path done = "/";
  // How many of the last components of `done` do not exist yet. A writer
  // makes them as plain folders, so a ".." after one leads back to its
  // parent; once back in folders that exist, links count again ("new/../L"
  // reaches what L points to, as it will once "new" has been made).
  std::size_t missing = 0;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      done = done.parent_path();  // `done` holds no links, so its parent is real
      if (missing > 0) --missing;
      continue;
    }
    fs::path next = done / c;
    if (missing > 0) {
      ++missing;
    } else {
      struct stat st {};
      if (::lstat(next.c_str(), &st) != 0) {
        missing = 1;
      } else if (S_ISLNK(st.st_mode)) {
        if (++links > MAX_LINKS) return std::nullopt;
        auto target = read_link(next);
        if (!target || target->empty()) return std::nullopt;
        fs::path t(*target);
        std::vector<std::string> parts;
        for (const auto& tc : t.relative_path()) parts.push_back(tc.string());
        todo.insert(todo.begin(), parts.begin(), parts.end());
        if (t.is_absolute()) done = "/";
        continue;
      }
    }
    done = std::move(next);
  }
  return done;
}

bool is_inside_vault_or_app_folder(const fs::path& dest, const std::optional<fs::path>& vault_dir) {
  // The system would stop at a NUL: judge the path it would see (the writers
  // refuse such a name themselves, with their own message).
  const std::string& text = dest.native();
  auto resolved = resolve_for_write(fs::path(text.substr(0, text.find('\0'))));
  if (!resolved) return true;
  const auto folders = protected_folders(vault_dir);
  for (const auto& f : folders) {
    if (has_prefix(*resolved, f.resolved)) return true;
  }
  // The same folder reached under another name (a bind mount, a second mount
  // of the same file system): compare every existing folder on the way.
  for (fs::path at = *resolved;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      for (const auto& f : folders) {
        if (f.exists && st.st_dev == f.dev && st.st_ino == f.ino) return true;
      }
    }
    if (at == at.parent_path()) break;
  }
  return false;
}

void check_write_destination(const fs::path& dest, const std::optional<fs::path>& vault_dir) {
  if (dest.empty() || dest.native().front() == '\0') {
    throw core::app_error(core::ErrorKind::Validation, "Choose where to save it first.");
  }
  if (is_inside_vault_or_app_folder(dest, vault_dir)) {
    throw core::app_error(core::ErrorKind::Validation,
                          "Choose a location outside the vault folder and Larkspindle's application folder: "
                          "the files there belong to the vault.");
  }
}

}  // namespace lark::vault
