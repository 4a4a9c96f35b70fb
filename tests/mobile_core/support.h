// Shared helpers of the frame and channel tests: a connected pair of stream
// sockets, and the failure text of a call.
#pragma once

#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "mobile/error.h"
#include "mobile/socket.h"

namespace lark::mobile::testing {

inline std::pair<Socket, Socket> stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {Socket(fds[0]), Socket(fds[1])};
}

// The SyncError text that `fn` fails with, or "(no failure)".
inline std::string failure_of(auto&& fn) {
  try {
    fn();
  } catch (const SyncError& e) {
    return e.what();
  }
  return "(no failure)";
}

}  // namespace lark::mobile::testing
