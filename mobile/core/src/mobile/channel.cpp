// Messages over an encrypted connection: see channel.h.
#include "mobile/channel.h"

#include "mobile/error.h"
#include "mobile/frame.h"

namespace lark::mobile {

void Channel::check_usable(const char* context) const {
  if (broken_) throw SyncError(std::string(context) + ": the connection was abandoned after an earlier failure");
}

FrameClock::time_point Channel::frame_deadline() const {
  const auto d = FrameClock::now() + frame_timeout_;
  return deadline_ && *deadline_ < d ? *deadline_ : d;
}

void Channel::send_raw_frame(std::span<const std::uint8_t> payload) {
  check_usable("send");
  try {
    send_frame(socket_.fd(), payload, frame_deadline());
  } catch (...) {
    broken_ = true;
    throw;
  }
}

Bytes Channel::recv_raw_frame() {
  check_usable("recv");
  try {
    return recv_frame(socket_.fd(), frame_deadline());
  } catch (...) {
    broken_ = true;
    throw;
  }
}

void send_msg(Channel& ch, const Msg& msg) {
  ch.check_usable("send");
  std::string json;
  try {
    json = encode_msg(msg);
  } catch (const std::exception& ex) {
    throw SyncError(std::string("encode: ") + ex.what());
  }
  if (json.size() > MAX_MSG_JSON_BYTES) throw SyncError("message too large for one frame");
  Bytes sealed;
  try {
    sealed = ch.transport_.encrypt(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  } catch (const NoiseError& ex) {
    throw SyncError(std::string("encrypt: ") + ex.what());
  }
  // The counter has advanced: a frame that fails now leaves the peer out of step.
  ch.send_raw_frame(sealed);
}

Msg recv_msg(Channel& ch) {
  Bytes payload = ch.recv_raw_frame();
  Bytes plain;
  try {
    if (payload.size() > NOISE_MAX_MESSAGE) throw NoiseError("too long");
    plain = ch.transport_.decrypt(payload);
  } catch (const NoiseError&) {
    ch.broken_ = true;
    throw SyncError("decrypt failed (tampered or wrong peer)");
  }
  try {
    return decode_msg(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  } catch (const std::exception& ex) {
    ch.broken_ = true;
    throw SyncError(std::string("decode: ") + ex.what());
  }
}

}  // namespace lark::mobile
