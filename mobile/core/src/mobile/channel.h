// One encrypted sync connection: a socket, the Noise transport state and the
// per-frame deadline (and an optional overall one), with the message
// operations over them.
//
// send_msg encodes a message, refuses a text above MAX_MSG_JSON_BYTES before
// anything is written, encrypts it as one transport message and writes it as one
// frame. recv_msg reads one frame, decrypts it and parses the message. Failures
// throw SyncError with the texts "encode: …", "message too large for one frame",
// "encrypt: …", "recv: …", "send: …", "oversized frame", "decrypt failed
// (tampered or wrong peer)" and "decode: …". After a failure that may have left
// a frame half-written or half-read the channel refuses further use.
//
// Not thread-safe, except abort(), which any thread may call to wake and end a
// read or write in progress (a cancel, or the application shutting down).
#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include "mobile/frame.h"
#include "mobile/msg.h"
#include "mobile/noise.h"
#include "mobile/socket.h"

namespace lark::mobile {

class Channel {
 public:
  Channel(Socket socket, TransportState transport, std::chrono::milliseconds frame_timeout)
      : socket_(std::move(socket)), transport_(std::move(transport)), frame_timeout_(frame_timeout) {}
  // Wipes the last message held in its buffers.
  ~Channel();
  Channel(Channel&&) = default;
  Channel& operator=(Channel&&) = default;

  int fd() const { return socket_.fd(); }
  std::chrono::milliseconds frame_timeout() const { return frame_timeout_; }
  void set_frame_timeout(std::chrono::milliseconds t) { frame_timeout_ = t; }
  // An overall deadline for the connection: no frame is waited for past it,
  // whatever the per-frame time-out leaves. None by default.
  void set_deadline(std::optional<FrameClock::time_point> deadline) { deadline_ = deadline; }
  std::optional<FrameClock::time_point> deadline() const { return deadline_; }
  // The clock the per-frame time-out and the overall deadline are read against
  // (see frame.h); the steady clock unless set.
  void set_clock(FrameNow now) { now_ = std::move(now); }
  FrameClock::time_point now() const { return now_ ? now_() : FrameClock::now(); }
  TransportState& transport() { return transport_; }
  // True after a failure that leaves the stream out of step.
  bool broken() const { return broken_; }
  // Wakes any thread blocked on this connection; every later use fails.
  void abort() const { socket_.shutdown_both(); }

  // The length of the text of the last message read.
  std::size_t last_text_size() const { return held_; }

  // After this side's last message: ends its sending and waits, at most
  // `wait` (and not past the overall deadline), for the peer to end the
  // connection. A peer that resets it instead (one that gave up on what it
  // was sent) fails with "recv: " and the cause; the end of the stream, a
  // wait that runs out, or bytes the peer still sends are no failure.
  void await_peer_close(std::chrono::milliseconds wait);

  // Sends one frame holding `payload` as it is (the transport is not used).
  void send_raw_frame(std::span<const std::uint8_t> payload);
  // Reads one frame as it is.
  Bytes recv_raw_frame();

 private:
  friend void send_msg(Channel&, const Msg&);
  friend void send_msg_text(Channel&, std::string_view);
  friend Msg recv_msg(Channel&);
  friend std::variant<Msg, BlobChunkView> recv_msg_held(Channel&);
  friend Msg decode_held_msg(Channel&);
  void check_usable(const char* context) const;
  // Reads and opens one frame into rx_; its plaintext is held_ bytes there.
  void recv_into_buffer();
  std::string_view held_text() const { return {reinterpret_cast<const char*>(rx_.data()), held_}; }

  Socket socket_;
  TransportState transport_;
  FrameClock::time_point frame_deadline() const;

  std::chrono::milliseconds frame_timeout_;
  std::optional<FrameClock::time_point> deadline_;
  FrameNow now_;
  bool broken_ = false;
  // Buffers reused from message to message: the frame read (opened in place),
  // and the frame being written.
  Bytes rx_;
  std::size_t held_ = 0;
  Bytes tx_;
};

void send_msg(Channel& channel, const Msg& msg);
// send_msg for a message already encoded: `json` is what encode_msg gave.
void send_msg_text(Channel& channel, std::string_view json);
Msg recv_msg(Channel& channel);

// Reads one message and keeps its text in the channel until the next read. A
// BlobChunk in the form send_msg writes comes back as views into that text,
// its data not yet checked (see peek_blob_chunk); any other message is parsed
// as recv_msg parses it. The views die with the next read from this channel.
std::variant<Msg, BlobChunkView> recv_msg_held(Channel& channel);
// The full reader on the text recv_msg_held kept: for a chunk whose data text
// its reader refused. Fails as recv_msg does ("decode: " and the reader's text).
Msg decode_held_msg(Channel& channel);

}  // namespace lark::mobile
