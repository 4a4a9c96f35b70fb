// Crash-safe file writes, and the seam through which they reach the system.
//
// A file that must never be seen half-written (the vault's metadata, the
// pointer to the vault, archives, re-keyed files) is written under a unique
// temporary name beside its final one (created with O_CREAT|O_EXCL, so nothing
// that already exists is followed or reused), synced, renamed over the final
// name in one step, and then the folder is synced so the rename itself
// survives a power loss. After a crash the final name holds either the old
// content or all of the new one, never a prefix or an empty file.
//
// Every system call made here goes through FileOps. The default forwards to
// the system; tests install a recording or failing one with ScopedFileOps to
// check the order of create, write, fsync, rename and folder sync.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace lark::core {

// The system calls of durable writes, and the reads of document files, of
// the files a user imports or previews and of backup files. Each
// returns what the system call does (-1 with errno set on failure).
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* data, std::size_t n);
  virtual ssize_t pread(int fd, void* data, std::size_t n, off_t offset);
  virtual ssize_t write(int fd, const void* data, std::size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int unlinkat(int dirfd, const char* name, int flags);
  virtual int mkdir(const char* path, mode_t mode);
  // The same relative to a held folder (writes to destinations the user chose).
  virtual int openat(int dirfd, const char* name, int flags, mode_t mode);
  virtual int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to);
  // renameat2 with RENAME_NOREPLACE: EEXIST when `to` exists.
  virtual int renameat_noreplace(int from_dirfd, const char* from, int to_dirfd, const char* to);
  virtual int mkdirat(int dirfd, const char* name, mode_t mode);
};

// The operations in force (the system's unless a test installed others).
FileOps& file_ops();

// Installs `ops` for the object's lifetime (tests only; not thread-safe against
// writes running at the moment it is installed or removed).
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps& ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps* previous_;
};

// Writes all of `n` bytes to `fd`, retrying short writes and EINTR; throws
// file_error.
void write_all_fd(int fd, const void* data, std::size_t n);

// Syncs a folder so that entries created, renamed or removed in it survive a
// crash. A file system that cannot sync folders (EINVAL) is no error. Throws
// file_error.
void fsync_folder(const std::filesystem::path& dir);
// The same for a folder held open (a path-only descriptor is reopened for it;
// one that cannot be read is left to the file system).
void fsync_folder_fd(int dir_fd);

// Creates `dir` and its missing parents (mode 0777 before the umask) and syncs
// the parent of every folder it creates. Returns whether it created any.
// Throws file_error.
bool create_folders_durably(const std::filesystem::path& dir);

// Removes a file and syncs its folder. A file that is already gone is no error
// (returns false). Throws file_error.
bool remove_file_durably(const std::filesystem::path& path);

// A new version of one file, written through a unique temporary name and put
// in place by commit(). Until then the final name is untouched; a DurableFile
// destroyed without commit() removes its temporary file.
class DurableFile {
 public:
  // Creates the temporary file "." + name (cut to 200 bytes) + "." + random +
  // ".tmp" in the final name's folder (which must exist). Throws file_error.
  // `before_create`, when given, is called with the temporary name before the
  // file is created (to record it); what it throws passes on.
  explicit DurableFile(std::filesystem::path final_path, mode_t mode = 0666,
                       const std::function<void(const std::filesystem::path&)>& before_create = {});
  // The same inside the folder held open as `dir_fd` (which must stay open
  // until the DurableFile is gone): the temporary file is created, renamed
  // and removed relative to that descriptor, and that folder is synced, so
  // the file lands in the folder that was checked whatever its path names
  // meanwhile. `final_name` is a plain name; final_path() and temp_path()
  // are then names in that folder.
  DurableFile(int dir_fd, const std::string& final_name, mode_t mode = 0666,
              const std::function<void(const std::filesystem::path&)>& before_create = {});
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);
  // fsync, close, rename over the final name, fsync the folder. Throws
  // file_error; the temporary file is then removed.
  void commit();

  const std::filesystem::path& final_path() const { return final_; }
  int dir_fd() const { return dir_fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  int fd() const { return fd_; }

 private:
  void create(mode_t mode, const std::function<void(const std::filesystem::path&)>& before_create);

  std::filesystem::path final_;
  std::filesystem::path temp_;
  int dir_fd_ = -1;  // the held folder, or -1 for paths
  int fd_ = -1;
  bool committed_ = false;
};

// True for the name of a temporary file a DurableFile made for a file named
// `final_name` (so a clean-up can tell it from anything else).
bool is_temporary_name_of(std::string_view name, std::string_view final_name);

// The whole of `path` replaced by `bytes` through a DurableFile (with
// `before_create` as it takes it).
void write_file_durably(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666,
                        const std::function<void(const std::filesystem::path&)>& before_create = {});

}  // namespace lark::core
