// A recording file-operations seam: every create, write, fsync, rename,
// unlink and mkdir made through core::file_ops() while it is installed, in
// order, with the path it concerned. A hook runs after each operation, so a
// test can look at the world at that moment or make the next call fail.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/durable_file.h"

namespace lark::testing {

struct FileOp {
  std::string op;                   // create, open, open-dir, write, fsync, close, rename, unlink, mkdir
  std::filesystem::path path;       // the file concerned (rename: the new name)
  std::filesystem::path from;       // rename only: the old name
};

class RecordingFileOps : public core::FileOps {
 public:
  RecordingFileOps() : scope_(*this) {}

  int open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) && in_read_only(path)) return errno = EROFS, -1;
    int fd = core::FileOps::open(path, flags, mode);
    if (fd >= 0) {
      std::string op = (flags & O_DIRECTORY) ? "open-dir" : ((flags & O_CREAT) && (flags & O_EXCL)) ? "create" : "open";
      {
        std::lock_guard g(mu_);
        fds_[fd] = path;
      }
      record({op, path, {}});
    }
    return fd;
  }
  ssize_t write(int fd, const void* data, std::size_t n) override {
    if (auto e = fail_next("write")) return errno = *e, -1;
    ssize_t w = core::FileOps::write(fd, data, n);
    record({"write", path_of(fd), {}});
    return w;
  }
  int fsync(int fd) override {
    if (auto e = fail_next("fsync")) return errno = *e, -1;
    int rc = core::FileOps::fsync(fd);
    record({"fsync", path_of(fd), {}});
    return rc;
  }
  int close(int fd) override {
    auto p = path_of(fd);
    int rc = core::FileOps::close(fd);
    record({"close", p, {}});
    return rc;
  }
  int rename(const char* from, const char* to) override {
    if (auto e = fail_next("rename")) return errno = *e, -1;
    if (in_read_only(from) || in_read_only(to)) return errno = EROFS, -1;
    int rc = core::FileOps::rename(from, to);
    if (rc == 0) record({"rename", to, from});
    return rc;
  }
  int unlink(const char* path) override {
    if (in_read_only(path)) return errno = EROFS, -1;
    int rc = core::FileOps::unlink(path);
    if (rc == 0) record({"unlink", path, {}});
    return rc;
  }
  // Recorded as "unlink" with the entry's name (relative to `dirfd`).
  int unlinkat(int dirfd, const char* name, int flags) override {
    if (in_read_only(at_path(dirfd, name).c_str())) return errno = EROFS, -1;
    int rc = core::FileOps::unlinkat(dirfd, name, flags);
    if (rc == 0) record({"unlink", name, {}});
    return rc;
  }
  int mkdir(const char* path, mode_t mode) override {
    if (in_read_only(path)) return errno = EROFS, -1;
    int rc = core::FileOps::mkdir(path, mode);
    if (rc == 0) record({"mkdir", path, {}});
    return rc;
  }
  // The *at calls are recorded like the others, with the full path of the
  // entry (the folder's real path and the name).
  int openat(int dirfd, const char* name, int flags, mode_t mode) override {
    const auto full = at_path(dirfd, name);
    if ((flags & O_CREAT) && in_read_only(full.c_str())) return errno = EROFS, -1;
    if ((flags & O_CREAT) && !(flags & O_DIRECTORY)) {
      if (auto e = fail_next("create")) return errno = *e, -1;
    }
    int fd = core::FileOps::openat(dirfd, name, flags, mode);
    if (fd >= 0) {
      std::string op = (flags & O_DIRECTORY) ? "open-dir" : ((flags & O_CREAT) && (flags & O_EXCL)) ? "create" : "open";
      {
        std::lock_guard g(mu_);
        fds_[fd] = full;
      }
      record({op, full, {}});
    }
    return fd;
  }
  int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) override {
    if (auto e = fail_next("rename")) return errno = *e, -1;
    const auto from_full = at_path(from_dirfd, from);
    const auto to_full = at_path(to_dirfd, to);
    if (in_read_only(from_full.c_str()) || in_read_only(to_full.c_str())) return errno = EROFS, -1;
    int rc = core::FileOps::renameat(from_dirfd, from, to_dirfd, to);
    if (rc == 0) record({"rename", to_full, from_full});
    return rc;
  }
  // Recorded as "rename".
  int renameat_noreplace(int from_dirfd, const char* from, int to_dirfd, const char* to) override {
    if (auto e = fail_next("rename")) return errno = *e, -1;
    const auto from_full = at_path(from_dirfd, from);
    const auto to_full = at_path(to_dirfd, to);
    if (in_read_only(from_full.c_str()) || in_read_only(to_full.c_str())) return errno = EROFS, -1;
    int rc = core::FileOps::renameat_noreplace(from_dirfd, from, to_dirfd, to);
    if (rc == 0) record({"rename", to_full, from_full});
    return rc;
  }
  int mkdirat(int dirfd, const char* name, mode_t mode) override {
    const auto full = at_path(dirfd, name);
    if (in_read_only(full.c_str())) return errno = EROFS, -1;
    int rc = core::FileOps::mkdirat(dirfd, name, mode);
    if (rc == 0) record({"mkdir", full, {}});
    return rc;
  }

  // Makes every create, rename, unlink and mkdir of an entry directly in
  // `folder` fail with EROFS, as on a file system mounted read-only.
  void read_only(const std::filesystem::path& folder) {
    std::lock_guard g(mu_);
    read_only_.push_back(folder);
  }

  // Makes the next call of `op` fail with `err`.
  void fail(const std::string& op, int err) {
    std::lock_guard g(mu_);
    failures_[op] = err;
  }
  std::vector<FileOp> ops() const {
    std::lock_guard g(mu_);
    return ops_;
  }
  // Called after each recorded operation with its index.
  std::function<void(std::size_t, const FileOp&)> on_op;

 private:
  std::optional<int> fail_next(const std::string& op) {
    std::lock_guard g(mu_);
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    int e = it->second;
    failures_.erase(it);
    return e;
  }
  // The real path of the folder `dirfd` joined with `name` ("." is the folder).
  static std::filesystem::path at_path(int dirfd, const char* name) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(dirfd), ec);
    if (std::string_view(name) == ".") return dir;
    return dir / name;
  }
  bool in_read_only(const char* path) const {
    std::lock_guard g(mu_);
    const auto parent = std::filesystem::path(path).parent_path();
    for (const auto& f : read_only_) {
      if (parent == f) return true;
    }
    return false;
  }
  std::filesystem::path path_of(int fd) const {
    std::lock_guard g(mu_);
    auto it = fds_.find(fd);
    return it == fds_.end() ? std::filesystem::path() : it->second;
  }
  void record(FileOp op) {
    std::size_t index;
    {
      std::lock_guard g(mu_);
      ops_.push_back(op);
      index = ops_.size() - 1;
    }
    if (on_op) on_op(index, op);
  }

  mutable std::mutex mu_;
  std::vector<FileOp> ops_;
  std::map<int, std::filesystem::path> fds_;
  std::map<std::string, int> failures_;
  std::vector<std::filesystem::path> read_only_;
  core::ScopedFileOps scope_;
};

// Index of the first recorded `op` on `path` at or after `from`, or -1.
inline long find_op(const std::vector<FileOp>& ops, const std::string& op, const std::filesystem::path& path,
                    std::size_t from = 0) {
  for (std::size_t i = from; i < ops.size(); ++i) {
    if (ops[i].op == op && ops[i].path == path) return static_cast<long>(i);
  }
  return -1;
}

// Checks that `final_path` was replaced durably: a temporary file beside it
// created exclusively, written, synced, renamed over it, and then its folder
// synced. Returns the index of that folder sync, or -1 with a description in
// `why`.
inline long durable_replace(const std::vector<FileOp>& ops, const std::filesystem::path& final_path, std::string& why) {
  long ren = -1;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].op == "rename" && ops[i].path == final_path) ren = static_cast<long>(i);
  }
  if (ren < 0) return why = "no rename onto " + final_path.string(), -1;
  const auto tmp = ops[static_cast<std::size_t>(ren)].from;
  if (tmp.parent_path() != final_path.parent_path()) return why = "temporary file in another folder", -1;
  long created = find_op(ops, "create", tmp);
  if (created < 0 || created > ren) return why = "temporary file not created exclusively before the rename", -1;
  long last_write = -1, synced = -1;
  for (long i = created; i < ren; ++i) {
    const auto& o = ops[static_cast<std::size_t>(i)];
    if (o.path != tmp) continue;
    if (o.op == "write") last_write = i;
    if (o.op == "fsync") synced = i;
  }
  if (last_write < 0) return why = "nothing written to the temporary file", -1;
  if (synced < last_write) return why = "temporary file not synced after its last write", -1;
  long folder = -1;
  for (std::size_t i = static_cast<std::size_t>(ren) + 1; i < ops.size(); ++i) {
    if (ops[i].op == "fsync" && ops[i].path == final_path.parent_path()) {
      folder = static_cast<long>(i);
      break;
    }
  }
  if (folder < 0) return why = "folder not synced after the rename", -1;
  return folder;
}

}  // namespace lark::testing
