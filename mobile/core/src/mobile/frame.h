// Length-prefixed frames on a stream socket.
//
// A frame is a 4-byte little-endian payload length N followed by N bytes; no
// other bytes ever pass over the connection. Frames of up to MAX_FRAME_BYTES are
// read; a longer announcement fails with "oversized frame" and nothing more is
// read. Each call has one deadline for the whole frame, so a peer that trickles
// bytes cannot keep a read open for longer than that.
//
// Failures throw SyncError: "recv: " or "send: " and the cause. After any
// failure the connection must not be used again (no frame is ever completed or
// resynchronised). Blocking or non-blocking sockets both work: every read and
// write waits with poll() first. Writes never raise SIGPIPE.
//
// Deadlines are read against the steady clock, or against a clock the caller
// passes (a test that moves time on instead of waiting). With a clock of the
// caller's a wait polls in short slices and reads that clock again after each,
// so moving it past the deadline ends the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace lark::mobile {

inline constexpr std::uint32_t MAX_FRAME_BYTES = 70000;

using FrameClock = std::chrono::steady_clock;
// A clock read in place of FrameClock::now(); empty: the steady clock itself.
using FrameNow = std::function<FrameClock::time_point()>;
// How long one poll waits at most when the caller's clock is read.
inline constexpr std::chrono::milliseconds FRAME_CLOCK_SLICE{10};

// Reads one frame's payload; the whole frame must arrive before `deadline`.
std::vector<std::uint8_t> recv_frame(int fd, FrameClock::time_point deadline, const FrameNow& now = {});
// The same into `buf` (at least MAX_FRAME_BYTES long); gives the payload's length.
std::size_t recv_frame_into(int fd, std::span<std::uint8_t> buf, FrameClock::time_point deadline,
                            const FrameNow& now = {});
// Writes one frame; the whole frame must be accepted before `deadline`.
void send_frame(int fd, std::span<const std::uint8_t> payload, FrameClock::time_point deadline,
                const FrameNow& now = {});
// Writes one frame whose payload follows 4 bytes of room for the header at the
// start of `frame` (which this fills in).
void send_framed(int fd, std::span<std::uint8_t> frame, FrameClock::time_point deadline, const FrameNow& now = {});

}  // namespace lark::mobile
