// Temporary name, fsync, rename, folder sync.
#include "core/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include <openssl/rand.h>

#include "core/error.h"
#include "core/hex.h"

namespace lark::core {

namespace fs = std::filesystem;

// Each member forwards its arguments unchanged to the system call of the same name, so the default
// FileOps returns and sets errno exactly as the system does.
int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::read(int fd, void* data, std::size_t n) { return ::read(fd, data, n); }
ssize_t FileOps::pread(int fd, void* data, std::size_t n, off_t offset) { return ::pread(fd, data, n, offset); }
ssize_t FileOps::write(int fd, const void* data, std::size_t n) { return ::write(fd, data, n); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::unlink(const char* path) { return ::unlink(path); }
int FileOps::unlinkat(int dirfd, const char* name, int flags) { return ::unlinkat(dirfd, name, flags); }
int FileOps::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileOps::openat(int dirfd, const char* name, int flags, mode_t mode) { return ::openat(dirfd, name, flags, mode); }
int FileOps::renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  return ::renameat(from_dirfd, from, to_dirfd, to);
}
int FileOps::renameat_noreplace(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  // With RENAME_NOREPLACE the rename fails with EEXIST instead of replacing an existing `to`.
  return ::renameat2(from_dirfd, from, to_dirfd, to, RENAME_NOREPLACE);
}
int FileOps::mkdirat(int dirfd, const char* name, mode_t mode) { return ::mkdirat(dirfd, name, mode); }

namespace {

FileOps g_system_ops;
// Starts at the system's operations; only ScopedFileOps swaps the pointer.
std::atomic<FileOps*> g_ops{&g_system_ops};

}  // namespace

// The acquire load pairs with the release store and exchange of ScopedFileOps, so a caller sees a
// fully built FileOps.
FileOps& file_ops() { return *g_ops.load(std::memory_order_acquire); }

// exchange hands back the operations in force, and the destructor restores them, so nested
// ScopedFileOps unwind in reverse order.
ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(g_ops.exchange(&ops, std::memory_order_acq_rel)) {}
ScopedFileOps::~ScopedFileOps() { g_ops.store(previous_, std::memory_order_release); }

void write_all_fd(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // A short write advances `p` and shrinks `n`; EINTR retries the same bytes without moving.
  while (n > 0) {
    ssize_t w = file_ops().write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw file_error_errno(errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void fsync_folder(const fs::path& dir) {
  FileOps& ops = file_ops();
  // An empty path is the current folder, as parent_path() of a bare file name is empty.
  int fd = ops.open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) throw file_error_errno(errno);
  int rc = ops.fsync(fd);
  // errno is saved before close(), which may overwrite it.
  int err = errno;
  ops.close(fd);
  if (rc != 0 && err != EINVAL) throw file_error_errno(err);
}

void fsync_folder_fd(int dir_fd) {
  FileOps& ops = file_ops();
  int fd = ops.openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;  // a folder we may not read: the file system keeps its entries
  int rc = ops.fsync(fd);
  int err = errno;
  ops.close(fd);
  if (rc != 0 && err != EINVAL) throw file_error_errno(err);
}

bool create_folders_durably(const fs::path& dir) {
  // The folders that do not exist yet, outermost first.
  std::vector<fs::path> missing;
  // Walks from `dir` toward the root until an existing folder; for "/x/y/z" with only "/x"
  // present, `missing` becomes "/x/y", "/x/y/z".
  for (fs::path p = dir.lexically_normal(); !p.empty(); p = p.parent_path()) {
    // "a/b/" normalizes to a path with an empty file name; skipping it moves on to "a/b".
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) continue;  // trailing "/"
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw file_error_errno(ENOTDIR);
      break;
    }
    if (errno != ENOENT) throw file_error_errno(errno);
    missing.insert(missing.begin(), p);
    // The root is its own parent, so the walk would otherwise never end.
    if (p == p.parent_path()) break;
  }
  FileOps& ops = file_ops();
  for (const auto& p : missing) {
    // EEXIST is accepted for a folder made meanwhile by someone else; the parent is synced after
    // each mkdir so the new entry survives a crash.
    if (ops.mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) throw file_error_errno(errno);
    fsync_folder(p.parent_path());
  }
  return !missing.empty();
}

bool remove_file_durably(const fs::path& path) {
  if (file_ops().unlink(path.c_str()) != 0) {
    // A missing file returns before any folder sync.
    if (errno == ENOENT) return false;
    throw file_error_errno(errno);
  }
  fsync_folder(path.parent_path());
  return true;
}

// ---- DurableFile ----

DurableFile::DurableFile(fs::path final_path, mode_t mode, const std::function<void(const fs::path&)>& before_create)
    : final_(std::move(final_path)) {
  create(mode, before_create);
}

DurableFile::DurableFile(int dir_fd, const std::string& final_name, mode_t mode,
                         const std::function<void(const fs::path&)>& before_create)
    : final_(final_name), dir_fd_(dir_fd) {
  // The name is used relative to `dir_fd`, so it must not name another folder.
  if (final_name.empty() || final_name.find('/') != std::string::npos || final_name == "." || final_name == "..") {
    throw internal_error("A file name without a folder was expected.");
  }
  create(mode, before_create);
}

void DurableFile::create(mode_t mode, const std::function<void(const fs::path&)>& before_create) {
  std::uint8_t rnd[8];
  // Eight random bytes give the 16 hex digits that is_temporary_name_of expects.
  if (RAND_bytes(rnd, sizeof rnd) != 1) throw internal_error("The system's random source failed.");
  // Cut long names so the temporary one stays within the 255-byte limit.
  std::string base = final_.filename().string().substr(0, 200);
  temp_ = final_.parent_path() / ("." + base + "." + hex_encode(rnd) + ".tmp");
  // Runs before the file exists; if it throws, no file is created and, as the constructor fails,
  // no destructor runs.
  if (before_create) before_create(temp_);
  // O_EXCL fails on any existing name instead of reusing it; O_NOFOLLOW refuses a symbolic link in
  // its place.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  fd_ = dir_fd_ >= 0 ? file_ops().openat(dir_fd_, temp_.c_str(), flags, mode) : file_ops().open(temp_.c_str(), flags, mode);
  if (fd_ < 0) throw file_error_errno(errno);
}

DurableFile::~DurableFile() {
  if (fd_ >= 0) file_ops().close(fd_);
  // Without commit() the temporary file is removed; return values are not checked here.
  if (!committed_) {
    if (dir_fd_ >= 0) {
      file_ops().unlinkat(dir_fd_, temp_.c_str(), 0);
    } else {
      file_ops().unlink(temp_.c_str());
    }
  }
}

void DurableFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) throw internal_error("The file is already closed.");
  write_all_fd(fd_, bytes.data(), bytes.size());
}

void DurableFile::write(std::string_view text) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void DurableFile::commit() {
  // A second commit(), or one after a failed commit(), is refused.
  if (fd_ < 0 || committed_) throw internal_error("The file is already closed.");
  FileOps& ops = file_ops();
  if (ops.fsync(fd_) != 0) throw file_error_errno(errno);
  int fd = fd_;
  // `fd_` is cleared before close() so the destructor never closes the descriptor a second time.
  fd_ = -1;
  if (ops.close(fd) != 0 && errno != EINTR) throw file_error_errno(errno);
  if (dir_fd_ >= 0) {
    if (ops.renameat(dir_fd_, temp_.c_str(), dir_fd_, final_.c_str()) != 0) throw file_error_errno(errno);
    // Set before the folder sync: the temporary name no longer exists, so a failing sync must not
    // make the destructor unlink it.
    committed_ = true;
    fsync_folder_fd(dir_fd_);
    return;
  }
  if (ops.rename(temp_.c_str(), final_.c_str()) != 0) throw file_error_errno(errno);
  committed_ = true;  // the temporary name is gone; the new content is in place
  fsync_folder(final_.parent_path());
}

// For final name "notes.txt" a match is ".notes.txt." followed by 16 lowercase hex digits and
// ".tmp", 31 bytes in all.
bool is_temporary_name_of(std::string_view name, std::string_view final_name) {
  // Cut to 200 bytes just as create() cuts the name.
  const std::string_view base = final_name.substr(0, 200);
  if (name.size() != 1 + base.size() + 1 + 16 + 4 || name[0] != '.' || name.substr(1, base.size()) != base ||
      name[1 + base.size()] != '.' || !name.ends_with(".tmp")) {
    return false;
  }
  // The 16 characters between the two dots are the random part.
  for (char c : name.substr(base.size() + 2, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void write_file_durably(const fs::path& path, std::string_view bytes, mode_t mode,
                        const std::function<void(const fs::path&)>& before_create) {
  // If write() or commit() throws, the destructor removes the temporary file and `path` keeps its
  // old content.
  DurableFile file(path, mode, before_create);
  file.write(bytes);
  file.commit();
}

}  // namespace lark::core
