// Buffered output, kernel-side copies and the fault seam of the backup paths.
#include "vault/file_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/error.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// Writes smaller than this gather in `buf_`; one at least this large goes straight to the file. It
// is also the chunk size when `copy_from` falls back to copying through memory.
constexpr std::size_t kBufferSize = 1 << 20;
// The most asked of one `copy_file_range` call, 8 MiB; a memory copy reads at most `kBufferSize`
// of it at a time.
constexpr std::size_t kCopyChunk = 8 << 20;

// Guards `g_fault` only. `fault_point` copies the function under it and calls the copy after
// releasing it.
std::mutex g_fault_mu;
FileFault g_fault;

// Least significant byte first: v = 0x0102, n = 2 gives {0x02, 0x01}.
void put_le(std::uint8_t* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Loops over short writes, retries on EINTR and throws on any other error, so either all `n` bytes
// are written or a file_error is thrown.
void write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw core::file_error_errno(errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The seam is asked before the file exists. `extra` is O_TRUNC or O_EXCL, and O_NOFOLLOW makes the
// open fail when the last component is a link.
int open_out(const fs::path& path, int extra, unsigned mode) {
  fault_point(FileStep::Write);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra, static_cast<mode_t>(mode));
  if (fd < 0) throw core::file_error_errno(errno);
  return fd;
}

}  // namespace

void set_file_fault_for_testing(FileFault fault) {
  std::lock_guard g(g_fault_mu);
  g_fault = std::move(fault);
}

void fault_point(FileStep step) {
  FileFault fault;
  {
    std::lock_guard g(g_fault_mu);
    fault = g_fault;
  }
  if (fault && fault(step)) throw core::file_error_errno(EIO);
}

OutFile::OutFile(int fd) : fd_(fd) { buf_.reserve(kBufferSize); }

OutFile OutFile::create(const fs::path& path, unsigned mode) { return OutFile(open_out(path, O_TRUNC, mode)); }

OutFile OutFile::create_new(const fs::path& path, unsigned mode) { return OutFile(open_out(path, O_EXCL, mode)); }

OutFile::OutFile(OutFile&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)), written_(o.written_) { o.fd_ = -1; }

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    buf_ = std::move(o.buf_);
    written_ = o.written_;
    o.fd_ = -1;
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutFile::flush() {
  if (buf_.empty()) return;
  fault_point(FileStep::Write);
  write_all(fd_, buf_.data(), buf_.size());
  buf_.clear();
}

// `written_` counts every byte handed in, buffered or not. With 900 KiB buffered, a 200 KiB write
// flushes first and then buffers its 200 KiB; a 2 MiB write flushes and goes straight to the file.
void OutFile::write(std::span<const std::uint8_t> bytes) {
  written_ += bytes.size();
  if (buf_.size() + bytes.size() > kBufferSize) flush();
  if (bytes.size() >= kBufferSize) {
    fault_point(FileStep::Write);
    write_all(fd_, bytes.data(), bytes.size());
    return;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void OutFile::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void OutFile::write_u16le(std::uint16_t v) {
  std::uint8_t b[2];
  put_le(b, v, 2);
  write(b);
}

void OutFile::write_u32le(std::uint32_t v) {
  std::uint8_t b[4];
  put_le(b, v, 4);
  write(b);
}

void OutFile::write_u64le(std::uint64_t v) {
  std::uint8_t b[8];
  put_le(b, v, 8);
  write(b);
}

// The flush keeps file order: buffered bytes land before the copied ones. The kernel copy is tried
// first; an error saying this pair of files cannot use it switches the rest of the copy to read
// and write. A result of 0 from either path means the source ran out.
void OutFile::copy_from(int in_fd, std::uint64_t n, std::string_view what) {
  flush();
  auto ended_early = [&] { return core::file_error(std::string(what) + " ended early"); };
  bool kernel_copy = true;
  std::vector<std::uint8_t> chunk;
  while (n > 0) {
    fault_point(FileStep::Write);
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyChunk));
    if (kernel_copy) {
      ssize_t c = ::copy_file_range(in_fd, nullptr, fd_, nullptr, want, 0);
      if (c > 0) {
        n -= static_cast<std::uint64_t>(c);
        written_ += static_cast<std::uint64_t>(c);
        continue;
      }
      if (c == 0) throw ended_early();
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF) {
        throw core::file_error_errno(errno);
      }
      kernel_copy = false;  // this pair of files needs a copy through memory
      chunk.resize(kBufferSize);
      continue;
    }
    want = std::min(want, chunk.size());
    ssize_t r = ::read(in_fd, chunk.data(), want);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw core::file_error_errno(errno);
    }
    if (r == 0) throw ended_early();
    write_all(fd_, chunk.data(), static_cast<std::size_t>(r));
    n -= static_cast<std::uint64_t>(r);
    written_ += static_cast<std::uint64_t>(r);
  }
}

// Flushing first matters when `offset` falls in bytes still buffered: a later flush would
// otherwise write over the patch. `pwrite` leaves the file offset where it is, so later writes
// continue at the end.
void OutFile::patch_u32le(std::uint64_t offset, std::uint32_t v) {
  flush();
  std::uint8_t b[4];
  put_le(b, v, 4);
  fault_point(FileStep::Write);
  if (::pwrite(fd_, b, 4, static_cast<off_t>(offset)) != 4) throw core::file_error_errno(errno ? errno : EIO);
}

void OutFile::sync() {
  flush();
  fault_point(FileStep::Sync);
  if (::fsync(fd_) != 0) throw core::file_error_errno(errno);
}

// `fd_` is cleared before the close, so the destructor never closes it again, even when this
// throws; EINTR from close is not reported.
void OutFile::close() {
  flush();
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw core::file_error_errno(errno);
}

// EINVAL from fsync on the folder is ignored rather than thrown.
void sync_folder(const fs::path& dir) {
  fault_point(FileStep::Sync);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw core::file_error_errno(errno);
  int rc = ::fsync(fd);
  // Saved before `close`, which can overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) throw core::file_error_errno(err);
}

void rename_path(const fs::path& from, const fs::path& to) {
  fault_point(FileStep::Rename);
  if (::rename(from.c_str(), to.c_str()) != 0) throw core::file_error_errno(errno);
}

// The error_code overload keeps every failure from throwing.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

InFile::InFile(const fs::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw core::file_error_errno(errno);
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Measured through the open descriptor, so a rename or replacement of the path afterwards does not
// change the answer.
std::uint64_t InFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw core::file_error_errno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace lark::vault
