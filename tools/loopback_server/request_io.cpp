// One request in, one answer out, each bounded by a deadline.
#include "request_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <openssl/crypto.h>

#include "core/secure_bytes.h"

namespace lark::loopback {

namespace {

// Waits until `fd` is ready for `events` or the deadline passes; false on the
// deadline or a failed poll.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n > 0) return true;  // ready, or an error/hang-up that the next call reports
  }
}

// One recv of up to `max` bytes: the count, 0 when closed, -1 on failure, -2 on
// the deadline.
long recv_some(int fd, char* buf, std::size_t max, Clock::time_point deadline) {
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return -2;
    const ssize_t n = ::recv(fd, buf, max, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n;
  }
}

}  // namespace

ReadRequest read_request(int fd, Clock::time_point deadline) {
  ReadRequest out;
  std::string buf;
  buf.reserve(sizeof(char[16384]) * 2);  // a small request never reallocates (a copy left in freed memory)
  char chunk[16384];
  // A request can carry a master password: wipe the raw bytes on every path.
  struct Wipe {
    std::string& buf;
    char* chunk;
    std::size_t n;
    ~Wipe() {
      core::cleanse_string(buf);
      OPENSSL_cleanse(chunk, n);
    }
  } wipe{buf, chunk, sizeof chunk};
  ParseResult head;
  for (;;) {
    head = parse_request_head(buf);
    if (head.status != ParseStatus::Incomplete) break;
    const long n = recv_some(fd, chunk, sizeof chunk, deadline);
    if (n == -2) {
      out.status = ReadStatus::TimedOut;
      return out;
    }
    if (n <= 0) return out;  // closed, failed, or a speculative connection
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  switch (head.status) {
    case ParseStatus::Bad: out.status = ReadStatus::Bad; return out;
    case ParseStatus::TooLarge: out.status = ReadStatus::TooLarge; return out;
    case ParseStatus::Unsupported: out.status = ReadStatus::Unsupported; return out;
    default: break;
  }
  const std::size_t want = head.head_bytes + head.head.content_length;
  while (buf.size() < want) {
    const long n = recv_some(fd, chunk, std::min(sizeof chunk, want - buf.size()), deadline);
    if (n == -2) {
      out.status = ReadStatus::TimedOut;
      return out;
    }
    if (n <= 0) return out;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  out.body = buf.substr(head.head_bytes, head.head.content_length);
  out.head = std::move(head.head);
  out.status = ReadStatus::Complete;
  return out;
}

bool send_until(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace lark::loopback
