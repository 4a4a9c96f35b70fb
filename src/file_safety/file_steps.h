// The file-system steps that backups and restores are made of, on top of the
// durable-write helpers: a buffered writer that can also copy straight from
// another file, a plain output file, and an input file.
//
// Writes, syncs, renames and folder creation go through core::file_ops(), so
// tests can fail any one of them. Nothing here holds a lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace lark::vault {

// Writes to a file descriptor it does not own, through a buffer.
class BufferedOut {
 public:
  explicit BufferedOut(int fd);
  BufferedOut(const BufferedOut&) = delete;
  BufferedOut& operator=(const BufferedOut&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u16le(std::uint16_t v);
  void write_u32le(std::uint32_t v);
  void write_u64le(std::uint64_t v);
  // Copies exactly `n` bytes from the current offset of `in_fd` (in the kernel
  // where it can); throws file_error ("<what> ended early" when the source
  // ends first).
  void copy_from(int in_fd, std::uint64_t n, std::string_view what);
  // Overwrites 4 bytes at `offset` with `v`.
  void patch_u32le(std::uint64_t offset, std::uint32_t v);
  // Writes out what is buffered. Throws file_error.
  void flush();

 private:
  int fd_;
  std::vector<std::uint8_t> buf_;
};

// A new file opened exclusively (never following or reusing an existing name),
// closed on destruction. For files inside a private staging folder.
class NewFile {
 public:
  NewFile(const std::filesystem::path& path, mode_t mode);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  int fd() const { return fd_; }
  // fsync and close. Throws file_error.
  void sync_and_close();
  // Close without fsync (the caller syncs later). Throws file_error.
  void close();

 private:
  int fd_ = -1;
};

// One rename(2) through the file-operations seam; throws file_error.
void rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// One mkdir(2) through the seam; throws file_error (EEXIST included).
void make_folder(const std::filesystem::path& dir, mode_t mode);
// Removes a file or a whole folder tree, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

// An open input file, closed on destruction.
class InFile {
 public:
  // Opens `path` for reading without ever blocking in the open; only a
  // regular file is accepted (a pipe, device, socket or folder is refused
  // with a file_error that says what it is). Throws file_error.
  explicit InFile(const std::filesystem::path& path);
  InFile(InFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();
  int fd() const { return fd_; }
  // The size of the open file; throws file_error.
  std::uint64_t size() const;

 private:
  int fd_ = -1;
};

}  // namespace lark::vault
