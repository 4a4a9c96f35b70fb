// An owned socket descriptor, closed exactly once.
#pragma once

#include <utility>

namespace lark::mobile {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor (if any).
  void reset();
  // Shuts both directions down without closing: a thread blocked on this socket
  // wakes at once. Safe to call from another thread while the owner uses it.
  void shutdown_both() const;

 private:
  int fd_ = -1;
};

}  // namespace lark::mobile
