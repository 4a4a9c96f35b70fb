// A phone for tests, written from the protocol alone: it reads the QR payload,
// connects over TCP, runs the Noise XX handshake as the initiator with its own
// static key, checks that the desktop's key is the one in the payload, and shows
// its six-digit code. After pairing it speaks messages over the shared channel.
//
// The raw socket stays reachable, so tests can also behave as a hostile or
// broken phone (send nothing, trickle bytes, send garbage, connect twice).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/hex.h"
#include "mobile/channel.h"
#include "mobile/error.h"
#include "mobile/frame.h"
#include "mobile/noise.h"
#include "mobile/pairing_code.h"

namespace lark::testing {

// The fields of the QR payload {"v":1,"host":…,"port":…,"pk_hex":…}.
struct ScannedPayload {
  int v = 0;
  std::string host;
  std::uint16_t port = 0;
  std::string pk_hex;

  static ScannedPayload parse(const std::string& text) {
    const auto j = nlohmann::json::parse(text);
    return ScannedPayload{j.at("v").get<int>(), j.at("host").get<std::string>(), j.at("port").get<std::uint16_t>(),
                          j.at("pk_hex").get<std::string>()};
  }
};

// A plain TCP connection to 127.0.0.1:port; throws when refused.
inline mobile::Socket connect_loopback(std::uint16_t port) {
  mobile::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect: " + mobile::os_error_text(errno));
  }
  return s;
}

class TestPhone {
 public:
  explicit TestPhone(std::chrono::milliseconds frame_timeout = std::chrono::seconds(5))
      : keypair_(mobile::Keypair::generate()), frame_timeout_(frame_timeout) {}

  const mobile::Keypair& keypair() const { return keypair_; }

  // Connects to the port of the payload on loopback (the listener is on every
  // interface) and pairs. Throws mobile::SyncError or mobile::NoiseError.
  void pair(const ScannedPayload& payload) { pair_over(connect_loopback(payload.port), payload.pk_hex); }

  // Runs the initiator's handshake on a connected socket. When `expected_pk_hex`
  // is not empty the desktop's static key must match it.
  void pair_over(mobile::Socket sock, const std::string& expected_pk_hex) {
    auto deadline = [&] { return mobile::FrameClock::now() + frame_timeout_; };
    mobile::HandshakeState hs(mobile::Role::Initiator, keypair_, {});
    mobile::send_frame(sock.fd(), hs.write_message({}), deadline());
    hs.read_message(mobile::recv_frame(sock.fd(), deadline()));
    const auto& desktop_key = hs.remote_static();
    if (!desktop_key) throw std::runtime_error("no desktop key");
    desktop_key_hex_ = core::hex_encode(*desktop_key);
    if (!expected_pk_hex.empty() && desktop_key_hex_ != expected_pk_hex) {
      throw std::runtime_error("the desktop's key is not the one in the QR code");
    }
    mobile::send_frame(sock.fd(), hs.write_message({}), deadline());
    code_ = mobile::derive_pairing_code(hs.handshake_hash());
    channel_.emplace(std::move(sock), hs.into_transport(), frame_timeout_);
  }

  const std::string& code() const { return code_; }
  const std::string& desktop_key_hex() const { return desktop_key_hex_; }
  mobile::Channel& channel() { return *channel_; }
  bool paired() const { return channel_.has_value(); }

 private:
  mobile::Keypair keypair_;
  std::chrono::milliseconds frame_timeout_;
  std::string code_;
  std::string desktop_key_hex_;
  std::optional<mobile::Channel> channel_;
};

}  // namespace lark::testing
