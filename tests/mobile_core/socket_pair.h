// A connected pair of stream sockets for frame and channel tests.
#pragma once

#include <sys/socket.h>

#include <stdexcept>
#include <utility>

#include "mobile/socket.h"

namespace lark::mobile::testing {

inline std::pair<Socket, Socket> stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {Socket(fds[0]), Socket(fds[1])};
}

}  // namespace lark::mobile::testing
