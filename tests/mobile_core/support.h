// Shared helpers of the sync core tests: a connected pair of stream sockets,
// a keyed pair of channels over one, and the failure text of a call.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "mobile/channel.h"
#include "mobile/error.h"
#include "mobile/socket.h"

namespace lark::mobile::testing {

inline std::pair<Socket, Socket> stream_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {Socket(fds[0]), Socket(fds[1])};
}

// Two channels joined by a socket pair, keyed by a real handshake: the phone's
// (initiator) and the desktop's (responder).
struct ChannelPair {
  std::unique_ptr<Channel> phone;
  std::unique_ptr<Channel> desktop;

  explicit ChannelPair(std::chrono::milliseconds frame_timeout = std::chrono::seconds(2)) {
    HandshakeState init(Role::Initiator, Keypair::generate(), {});
    HandshakeState resp(Role::Responder, Keypair::generate(), {});
    resp.read_message(init.write_message({}));
    init.read_message(resp.write_message({}));
    resp.read_message(init.write_message({}));
    auto [a, b] = stream_pair();
    phone = std::make_unique<Channel>(std::move(a), init.into_transport(), frame_timeout);
    desktop = std::make_unique<Channel>(std::move(b), resp.into_transport(), frame_timeout);
  }
};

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
