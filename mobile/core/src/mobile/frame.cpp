// Frames on a stream socket: see frame.h.
#include "mobile/frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mobile/error.h"
#include "mobile/socket.h"

namespace lark::mobile {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void Socket::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void Socket::shutdown_both() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

namespace {

// Waits until `fd` is ready for `events` or the deadline passes. Returns 0 when
// ready, else the errno to report (ETIMEDOUT at the deadline).
int wait_ready(int fd, short events, FrameClock::time_point deadline, const FrameNow& now) {
  // The steady clock moves by itself: one poll up to the deadline. A clock of
  // the caller's may be moved meanwhile: it is read again after each slice.
  const std::int64_t longest = now ? FRAME_CLOCK_SLICE.count() : 60 * 60 * 1000;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - (now ? now() : FrameClock::now()));
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), longest)));
    if (r > 0) return 0;  // readable, writable, hung up or in error: the next call tells which
    if (r == 0) continue;  // re-check the clock
    if (errno == EINTR) continue;
    return errno;
  }
}

void read_exact(int fd, std::uint8_t* dst, std::size_t n, FrameClock::time_point deadline, const FrameNow& now) {
  std::size_t got = 0;
  while (got < n) {
    if (int err = wait_ready(fd, POLLIN, deadline, now)) throw SyncError("recv: " + os_error_text(err));
    ssize_t r = ::recv(fd, dst + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      throw SyncError("recv: the connection closed before the frame was complete");
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw SyncError("recv: " + os_error_text(errno));
    }
  }
}

void write_all(int fd, const std::uint8_t* src, std::size_t n, FrameClock::time_point deadline,
               const FrameNow& now) {
  std::size_t put = 0;
  while (put < n) {
    if (int err = wait_ready(fd, POLLOUT, deadline, now)) throw SyncError("send: " + os_error_text(err));
    ssize_t r = ::send(fd, src + put, n - put, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      put += static_cast<std::size_t>(r);
    } else if (r == 0) {
      throw SyncError("send: the connection accepted no bytes");
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw SyncError("send: " + os_error_text(errno));
    }
  }
}

}  // namespace

namespace {

std::uint32_t read_header(int fd, FrameClock::time_point deadline, const FrameNow& now) {
  std::uint8_t header[4];
  read_exact(fd, header, sizeof header, deadline, now);
  const std::uint32_t n = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                          static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (n > MAX_FRAME_BYTES) throw SyncError("oversized frame");
  return n;
}

}  // namespace

std::vector<std::uint8_t> recv_frame(int fd, FrameClock::time_point deadline, const FrameNow& now) {
  const std::uint32_t n = read_header(fd, deadline, now);
  std::vector<std::uint8_t> payload(n);
  if (n > 0) read_exact(fd, payload.data(), n, deadline, now);
  return payload;
}

std::size_t recv_frame_into(int fd, std::span<std::uint8_t> buf, FrameClock::time_point deadline,
                            const FrameNow& now) {
  if (buf.size() < MAX_FRAME_BYTES) throw SyncError("recv: buffer shorter than a frame");
  const std::uint32_t n = read_header(fd, deadline, now);
  if (n > 0) read_exact(fd, buf.data(), n, deadline, now);
  return n;
}

void send_framed(int fd, std::span<std::uint8_t> frame, FrameClock::time_point deadline, const FrameNow& now) {
  if (frame.size() < 4 || frame.size() - 4 > UINT32_MAX) throw SyncError("send: payload longer than a frame can announce");
  const auto n = static_cast<std::uint32_t>(frame.size() - 4);
  frame[0] = static_cast<std::uint8_t>(n);
  frame[1] = static_cast<std::uint8_t>(n >> 8);
  frame[2] = static_cast<std::uint8_t>(n >> 16);
  frame[3] = static_cast<std::uint8_t>(n >> 24);
  write_all(fd, frame.data(), frame.size(), deadline, now);
}

void send_frame(int fd, std::span<const std::uint8_t> payload, FrameClock::time_point deadline,
                const FrameNow& now) {
  if (payload.size() > UINT32_MAX) throw SyncError("send: payload longer than a frame can announce");
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Header and payload leave in one write: two small writes would meet Nagle's
  // algorithm and the peer's delayed acknowledgement on every message.
  std::vector<std::uint8_t> frame(4 + payload.size());
  frame[0] = static_cast<std::uint8_t>(n);
  frame[1] = static_cast<std::uint8_t>(n >> 8);
  frame[2] = static_cast<std::uint8_t>(n >> 16);
  frame[3] = static_cast<std::uint8_t>(n >> 24);
  if (!payload.empty()) std::memcpy(frame.data() + 4, payload.data(), payload.size());
  write_all(fd, frame.data(), frame.size(), deadline, now);
}

}  // namespace lark::mobile
