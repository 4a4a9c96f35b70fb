// Buffered output and kernel-side copies for the backup paths.
#include "file_safety/file_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/durable_file.h"
#include "core/error.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// 1 MiB: pieces smaller than this are gathered before one write.
constexpr std::size_t kBufferSize = 1 << 20;
// Upper bound on the bytes asked of one copy call (8 MiB).
constexpr std::size_t kCopyChunk = 8 << 20;

// Least significant byte first: v = 0x0102 with n = 2 gives {0x02, 0x01}.
void put_le(std::uint8_t* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Names the kind of file in the message, so the user learns why the path was refused.
core::AppError not_a_file(mode_t mode) {
  if (S_ISDIR(mode)) return core::file_error("it is a folder, not a file");
  if (S_ISFIFO(mode)) return core::file_error("it is a pipe, not a regular file");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return core::file_error("it is a device, not a regular file");
  if (S_ISSOCK(mode)) return core::file_error("it is a socket, not a regular file");
  return core::file_error("it is not a regular file");
}

}  // namespace

BufferedOut::BufferedOut(int fd) : fd_(fd) { buf_.reserve(kBufferSize); }

void BufferedOut::flush() {
  if (buf_.empty()) return;
  core::write_all_fd(fd_, buf_.data(), buf_.size());
  buf_.clear();
}

void BufferedOut::write(std::span<const std::uint8_t> bytes) {
  // Flushing first keeps the bytes in order. With 900 KiB buffered, a 200 KiB piece flushes the
  // 900 KiB and is then buffered; a piece of 1 MiB or more goes straight to the descriptor after
  // the flush.
  if (buf_.size() + bytes.size() > kBufferSize) flush();
  if (bytes.size() >= kBufferSize) {
    core::write_all_fd(fd_, bytes.data(), bytes.size());
    return;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void BufferedOut::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void BufferedOut::write_u16le(std::uint16_t v) {
  std::uint8_t b[2];
  put_le(b, v, 2);
  write(b);
}

void BufferedOut::write_u32le(std::uint32_t v) {
  std::uint8_t b[4];
  put_le(b, v, 4);
  write(b);
}

void BufferedOut::write_u64le(std::uint64_t v) {
  std::uint8_t b[8];
  put_le(b, v, 8);
  write(b);
}

void BufferedOut::copy_from(int in_fd, std::uint64_t n, std::string_view what) {
  // Buffered bytes must reach the file before the copied ones, which bypass the buffer.
  flush();
  auto ended_early = [&] { return core::file_error(std::string(what) + " ended early"); };
  bool kernel_copy = true;
  std::vector<std::uint8_t> chunk;
  while (n > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyChunk));
    if (kernel_copy) {
      // Null offsets use and advance both descriptors' current offsets; a short count just loops
      // for the rest.
      ssize_t c = ::copy_file_range(in_fd, nullptr, fd_, nullptr, want, 0);
      if (c > 0) {
        n -= static_cast<std::uint64_t>(c);
        continue;
      }
      // Zero means the source ended before `n` bytes were copied.
      if (c == 0) throw ended_early();
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between this pair; the rest of the copy then goes
      // through memory, and the kernel copy is not tried again.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF) {
        throw core::file_error_errno(errno);
      }
      kernel_copy = false;  // this pair of files needs a copy through memory
      chunk.resize(kBufferSize);
      continue;
    }
    // Reads at most one buffer's worth (1 MiB) at a time.
    want = std::min(want, chunk.size());
    ssize_t r = ::read(in_fd, chunk.data(), want);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw core::file_error_errno(errno);
    }
    if (r == 0) throw ended_early();
    core::write_all_fd(fd_, chunk.data(), static_cast<std::size_t>(r));
    n -= static_cast<std::uint64_t>(r);
  }
}

void BufferedOut::patch_u32le(std::uint64_t offset, std::uint32_t v) {
  // The bytes being patched may still sit in the buffer; a later flush would write them over the
  // patch. pwrite leaves the file offset where it was.
  flush();
  std::uint8_t b[4];
  put_le(b, v, 4);
  // A short pwrite may leave errno at 0, so EIO stands in.
  if (::pwrite(fd_, b, 4, static_cast<off_t>(offset)) != 4) throw core::file_error_errno(errno ? errno : EIO);
}

NewFile::NewFile(const fs::path& path, mode_t mode) {
  // O_EXCL with O_NOFOLLOW fails on any existing name, a symbolic link included.
  fd_ = core::file_ops().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd_ < 0) throw core::file_error_errno(errno);
}

NewFile::~NewFile() {
  if (fd_ >= 0) core::file_ops().close(fd_);
}

void NewFile::sync_and_close() {
  if (core::file_ops().fsync(fd_) != 0) throw core::file_error_errno(errno);
  // fd_ is cleared before close, so the destructor never closes the descriptor a second time, even
  // when close throws.
  int fd = fd_;
  fd_ = -1;
  // EINTR from close is taken as closed, not as a failure.
  if (core::file_ops().close(fd) != 0 && errno != EINTR) throw core::file_error_errno(errno);
}

void NewFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (core::file_ops().close(fd) != 0 && errno != EINTR) throw core::file_error_errno(errno);
}

void rename_path(const fs::path& from, const fs::path& to) {
  if (core::file_ops().rename(from.c_str(), to.c_str()) != 0) throw core::file_error_errno(errno);
}

void make_folder(const fs::path& dir, mode_t mode) {
  if (core::file_ops().mkdir(dir.c_str(), mode) != 0) throw core::file_error_errno(errno);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  // The error_code overload reports failures through `ec`, which is then ignored.
  fs::remove_all(path, ec);
}

InFile::InFile(const fs::path& path) {
  // Opened without blocking: a named pipe with no writer would otherwise hold
  // the command worker, and every "lock" queued behind it, for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat named {};
    // Opening a socket fails with ENXIO; stat then lets the message say what the path is.
    if (err == ENXIO && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
      throw not_a_file(named.st_mode);  // a socket cannot be opened at all
    }
    throw core::file_error_errno(err);
  }
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is dropped only for a regular file, so later reads block normally; any failure here
  // closes the descriptor before throwing.
  if (::fstat(fd, &st) != 0 || flags < 0 || (S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    const int err = errno;
    ::close(fd);
    throw core::file_error_errno(err);
  }
  // A pipe opens without blocking but is still refused here.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw not_a_file(st.st_mode);
  }
  fd_ = fd;
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t InFile::size() const {
  struct stat st {};
  // Taken from the open file at each call, so growth since the open is seen.
  if (::fstat(fd_, &st) != 0) throw core::file_error_errno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace lark::vault
