// Messages over an encrypted connection: see channel.h.
#include "mobile/channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

#include "mobile/error.h"
#include "mobile/frame.h"

namespace lark::mobile {

// Implements the channel's message operations. A send encodes a message, seals it with the
// transport's send state in the reused tx_ buffer, and writes it as one frame. A read pulls one
// frame into the reused rx_ buffer, opens it in place, and either parses it or returns blob-chunk
// views into it. Each operation first checks broken_. A failure that can leave a frame
// half-written or half-read, or the cipher counters out of step, sets broken_ so later calls fail
// at once. Frame waits end at frame_deadline, read on the caller's clock or else the steady clock.
void Channel::check_usable(const char* context) const {
  if (broken_) throw SyncError(std::string(context) + ": the connection was abandoned after an earlier failure");
}

// Returns the earlier of now plus the per-frame time-out and the overall deadline. For example,
// with a 5 s time-out and a deadline 2 s away, frames get 2 s.
FrameClock::time_point Channel::frame_deadline() const {
  const auto d = now() + frame_timeout_;
  return deadline_ && *deadline_ < d ? *deadline_ : d;
}

void Channel::send_raw_frame(std::span<const std::uint8_t> payload) {
  check_usable("send");
  try {
    send_frame(socket_.fd(), payload, frame_deadline(), now_);
  } catch (...) {
    broken_ = true;
    throw;
  }
}

Bytes Channel::recv_raw_frame() {
  check_usable("recv");
  try {
    return recv_frame(socket_.fd(), frame_deadline(), now_);
  } catch (...) {
    broken_ = true;
    throw;
  }
}

// Without a caller clock, poll waits for the whole remaining time, and a time-out (r==0) ends the
// wait. With a caller clock, each poll is one slice, and r==0 loops so that left is recomputed on
// that clock. Bytes that arrive are read without blocking and discarded. A zero-length read means
// the peer closed the connection. Any other recv error marks the channel broken.
void Channel::await_peer_close(std::chrono::milliseconds wait) {
  check_usable("recv");
  ::shutdown(socket_.fd(), SHUT_WR);  // the peer reads the end of the stream
  auto until = now() + wait;
  if (deadline_ && *deadline_ < until) until = *deadline_;
  std::uint8_t sink[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now()).count();
    if (left <= 0) return;
    pollfd p{socket_.fd(), POLLIN, 0};
    // A clock of the caller's is read again after each short slice (frame.h).
    const int r = ::poll(&p, 1, static_cast<int>(now_ ? std::min<std::int64_t>(left, FRAME_CLOCK_SLICE.count()) : left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && now_) continue;
    if (r <= 0) return;
    const ssize_t n = ::recv(socket_.fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0) return;
    if (n > 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    broken_ = true;
    throw SyncError("recv: " + os_error_text(errno));
  }
}

// The buffers still hold the last plaintext received and the last frame sent, so both are wiped.
Channel::~Channel() {
  if (!rx_.empty()) OPENSSL_cleanse(rx_.data(), rx_.size());
  if (!tx_.empty()) OPENSSL_cleanse(tx_.data(), tx_.size());
}

void send_msg(Channel& ch, const Msg& msg) {
  ch.check_usable("send");
  std::string json;
  try {
    json = encode_msg(msg);
  } catch (const std::exception& ex) {
    throw SyncError(std::string("encode: ") + ex.what());
  }
  send_msg_text(ch, json);
}

void send_msg_text(Channel& ch, std::string_view json) {
  ch.check_usable("send");
  // The size check runs before tx_ is touched, so an oversized text writes nothing.
  if (json.size() > MAX_MSG_JSON_BYTES) throw SyncError("message too large for one frame");
  // Header, text and tag in one buffer, sealed in place and written at once.
  ch.tx_.resize(4 + json.size() + NOISE_TAG_LEN);
  std::memcpy(ch.tx_.data() + 4, json.data(), json.size());
  std::size_t sealed = 0;
  try {
    sealed = ch.transport_.send.encrypt_in_place(std::span(ch.tx_).subspan(4), json.size());
  } catch (const NoiseError& ex) {
    throw SyncError(std::string("encrypt: ") + ex.what());
  }
  // The counter has advanced: a frame that fails now leaves the peer out of step.
  try {
    send_framed(ch.socket_.fd(), std::span(ch.tx_).first(4 + sealed), ch.frame_deadline(), ch.now_);
  } catch (...) {
    ch.broken_ = true;
    throw;
  }
}

void Channel::recv_into_buffer() {
  check_usable("recv");
  // rx_ grows to MAX_FRAME_BYTES once and is then reused. held_ is cleared first, so a failed read
  // leaves no earlier text visible.
  if (rx_.size() < MAX_FRAME_BYTES) rx_.resize(MAX_FRAME_BYTES);
  held_ = 0;
  std::size_t n = 0;
  try {
    n = recv_frame_into(socket_.fd(), rx_, frame_deadline(), now_);
  } catch (...) {
    broken_ = true;
    throw;
  }
  try {
    // An over-long frame is reported as a decrypt failure, just as a tag mismatch is.
    if (n > NOISE_MAX_MESSAGE) throw NoiseError("too long");
    held_ = transport_.recv.decrypt_in_place(std::span(rx_).first(n));
  } catch (const NoiseError&) {
    broken_ = true;
    throw SyncError("decrypt failed (tampered or wrong peer)");
  }
}

Msg decode_held_msg(Channel& ch) {
  try {
    return decode_msg(ch.held_text());
  } catch (const std::exception& ex) {
    ch.broken_ = true;
    throw SyncError(std::string("decode: ") + ex.what());
  }
}

Msg recv_msg(Channel& ch) {
  ch.recv_into_buffer();
  return decode_held_msg(ch);
}

std::variant<Msg, BlobChunkView> recv_msg_held(Channel& ch) {
  ch.recv_into_buffer();
  // A text that peek_blob_chunk recognises is returned as views, without a full parse; any other
  // text goes through decode_held_msg.
  if (auto v = peek_blob_chunk(ch.held_text())) return *v;
  return decode_held_msg(ch);
}

}  // namespace lark::mobile
