// The file-system steps that backups and restores are made of: a buffered
// output file that can also copy straight from another file, folder syncs and
// renames, each reporting failure as file_error.
//
// Every write, rename and sync goes through one fault seam, so tests can fail
// the N-th step and check that what is on disk is still the old state or the
// new one. Nothing here holds a lock or keeps state beyond the seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace lark::vault {

// The kinds of step the fault seam sees.
enum class FileStep { Write, Sync, Rename, Remove };

// While set, every step first asks `fault`; when it answers true the step fails
// as the system's EIO would. nullptr removes the seam.
using FileFault = std::function<bool(FileStep step)>;
void set_file_fault_for_testing(FileFault fault);
// Throws file_error(EIO) when the seam says this step fails.
void fault_point(FileStep step);

// An output file opened for writing (created or truncated, never following a
// link at its last component), written through a buffer. Move-only; closes on
// destruction without syncing.
class OutFile {
 public:
  // Opens `path` with `mode` (before the umask); throws file_error.
  static OutFile create(const std::filesystem::path& path, unsigned mode = 0666);
  // Opens `path` only when it does not exist yet (O_EXCL).
  static OutFile create_new(const std::filesystem::path& path, unsigned mode = 0666);

  OutFile(OutFile&& o) noexcept;
  OutFile& operator=(OutFile&& o) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u16le(std::uint16_t v);
  void write_u32le(std::uint32_t v);
  void write_u64le(std::uint64_t v);
  // Copies exactly `n` bytes from the current offset of `in_fd`; throws
  // file_error when the source ends first ("<what> ended early").
  void copy_from(int in_fd, std::uint64_t n, std::string_view what);
  // Overwrites 4 bytes at `offset` with `v` (after flushing the buffer).
  void patch_u32le(std::uint64_t offset, std::uint32_t v);
  // Flushes and fsyncs the file.
  void sync();
  // Flushes and closes; a failed close is a file_error.
  void close();
  std::uint64_t written() const { return written_; }

 private:
  explicit OutFile(int fd);
  void flush();
  int fd_ = -1;
  std::vector<std::uint8_t> buf_;
  std::uint64_t written_ = 0;
};

// fsync of a folder, so a rename or a new entry in it survives a crash.
void sync_folder(const std::filesystem::path& dir);
// One rename(2) through the seam; throws file_error.
void rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or a whole folder tree, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

// An open input file, closed on destruction.
class InFile {
 public:
  // Opens `path` for reading; throws file_error.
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
