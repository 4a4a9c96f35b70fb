// Frames over a socket pair: the size limits, a truncated stream, and the
// per-frame deadline against a peer that trickles bytes, and against a clock
// the caller moves.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "mobile/error.h"
#include "mobile/frame.h"
#include "mobile_core/support.h"
#include "support/threads.h"

namespace lark::mobile {
namespace {

using namespace std::chrono_literals;
using testing::failure_of;
using testing::stream_pair;

// The default 2-second deadline is a limit for the test, not a time it is expected to wait.
FrameClock::time_point soon(std::chrono::milliseconds d = 2s) { return FrameClock::now() + d; }

void write_raw(int fd, const std::vector<std::uint8_t>& bytes) {
  // An ASSERT in a void helper returns only from the helper, not from the test.
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The header is four bytes, least significant first. For example, 70001 is 0x00011171 and is
// written as 0x71, 0x11, 0x01, 0x00.
std::vector<std::uint8_t> header(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

TEST(Frame, RoundTripsAtTheLimits) {
  // The sizes are an empty frame, one byte, the largest frame the channel sends, and 70000, which
  // is accepted while 70001 is refused below.
  for (std::size_t n : {0u, 1u, 49016u, 70000u}) {
    auto [a, b] = stream_pair();
    std::vector<std::uint8_t> payload(n);
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    // The writer runs on its own thread because a 70000-byte frame can block until the reader
    // drains the socket.
    std::thread writer([&, fd = a.fd()] { send_frame(fd, payload, soon()); });
    EXPECT_EQ(recv_frame(b.fd(), soon()), payload) << n;
    writer.join();
  }
}

TEST(Frame, HeaderIsLittleEndian) {
  auto [a, b] = stream_pair();
  send_frame(a.fd(), std::vector<std::uint8_t>{9, 8, 7}, soon());
  std::uint8_t raw[7] = {};
  ASSERT_EQ(::read(b.fd(), raw, sizeof raw), 7);
  // The length 3 comes first in little-endian order, followed by the payload unchanged.
  EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + 7), (std::vector<std::uint8_t>{3, 0, 0, 0, 9, 8, 7}));
}

TEST(Frame, OversizedAnnouncementIsRefusedWithoutReadingFurther) {
  auto [a, b] = stream_pair();
  // The announced length is one byte past the 70000 accepted above. The extra 0xAB byte shows the
  // reader stops at the header.
  auto bytes = header(70001);
  bytes.push_back(0xAB);
  write_raw(a.fd(), bytes);
  EXPECT_EQ(failure_of([&] { recv_frame(b.fd(), soon()); }), "oversized frame");
  int left = 0;
  ASSERT_EQ(::ioctl(b.fd(), FIONREAD, &left), 0);
  EXPECT_EQ(left, 1) << "the payload byte stays unread";

  auto [c, d] = stream_pair();
  // The largest value the header can hold must also be refused.
  write_raw(c.fd(), header(0xFFFFFFFF));
  EXPECT_EQ(failure_of([&] { recv_frame(d.fd(), soon()); }), "oversized frame");
}

TEST(Frame, TruncatedStreamFailsWithRecv) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"nothing", {}},
      {"half a header", {5, 0}},
      {"short payload", {5, 0, 0, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    auto [a, b] = stream_pair();
    if (!c.bytes.empty()) write_raw(a.fd(), c.bytes);
    // Closing the writing end gives the reader end of stream: before a header, inside one, or
    // inside a payload.
    a.reset();
    EXPECT_TRUE(failure_of([&] { recv_frame(b.fd(), soon()); }).starts_with("recv: ")) << c.name;
  }
}

TEST(Frame, TricklingPeerIsCutAtTheFrameDeadline) {
  auto [a, b] = stream_pair();
  std::atomic<bool> stop{false};
  // One byte every 20 ms: each single read would succeed, the frame never ends in time.
  std::thread trickler([&, fd = a.fd()] {
    // A 1000-byte payload makes 1004 bytes in all. At 20 ms per byte that takes about 20 seconds,
    // far past the 300 ms deadline.
    auto bytes = header(1000);
    bytes.resize(1004, 0);
    for (auto byte : bytes) {
      if (stop) return;
      if (::write(fd, &byte, 1) != 1) return;
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto t0 = FrameClock::now();
  const std::string text = failure_of([&] { recv_frame(b.fd(), FrameClock::now() + 300ms); });
  const auto took = FrameClock::now() - t0;
  // The trickler checks `stop` before each byte, so it returns after at most one more write and
  // can then be joined.
  stop = true;
  trickler.join();
  EXPECT_TRUE(text.starts_with("recv: Connection timed out")) << text;
  // Three seconds is a generous bound compared with the 300 ms deadline.
  EXPECT_LT(took, 3s);
}

TEST(Frame, AWaitEndsOnceTheCallersClockPassesTheDeadline) {
  auto [a, b] = stream_pair();
  std::atomic<std::int64_t> lead{0};
  std::atomic<int> reads{0};
  // Each call counts the read and returns the real time shifted by `lead`. This lets the test move
  // the reader's clock forward without waiting.
  const FrameNow now = [&] {
    ++reads;
    return FrameClock::now() + std::chrono::nanoseconds(lead.load());
  };
  const auto deadline = FrameClock::now() + 1h;
  auto read = std::async(std::launch::async, [&] { return failure_of([&] { recv_frame(b.fd(), deadline, now); }); });
  // Once the read has looked at the clock it waits with an hour left; then
  // two hours pass.
  const auto bound = FrameClock::now() + 60s;  // only ends a hang
  while (reads.load() == 0 && FrameClock::now() < bound) std::this_thread::yield();
  // Moving the clock two hours ahead puts it past the one-hour deadline. The read must notice this
  // on a later check, not only when the hour runs out.
  lead = std::chrono::nanoseconds(2h).count();
  // Within a slice, not at the end of the hour.
  const bool ended = read.wait_for(60s) == std::future_status::ready;
  // If the read is still waiting, shutting the socket down wakes it, so read.get() below does not
  // hang.
  if (!ended) ::shutdown(b.fd(), SHUT_RDWR);
  EXPECT_TRUE(ended) << "the wait reads the moved clock again";
  EXPECT_TRUE(read.get().starts_with("recv: Connection timed out"));
}

TEST(Frame, SendToAClosedPeerFailsWithoutSignal) {
  auto [a, b] = stream_pair();
  // Closing the peer first means the send writes into a socket whose other end is gone. The
  // process must get an error, not be killed by a signal.
  b.reset();
  EXPECT_TRUE(failure_of([&] { send_frame(a.fd(), std::vector<std::uint8_t>(10), soon()); }).starts_with("send: "));
}

TEST(Frame, ShutdownWakesABlockedRead) {
  auto [a, b] = stream_pair();
  const pid_t reader = lark::testing::this_thread_id();
  std::thread waker([&] {
    // The waker waits until the reader thread is asleep, so the shutdown hits a read that is
    // really blocked.
    EXPECT_TRUE(lark::testing::wait_until_asleep(reader));  // blocked in the read
    b.shutdown_both();
  });
  const auto t0 = FrameClock::now();
  // The 30-second deadline is far longer than the 5 seconds allowed. Only the shutdown can end the
  // read in time.
  EXPECT_TRUE(failure_of([&] { recv_frame(b.fd(), soon(30s)); }).starts_with("recv: "));
  EXPECT_LT(FrameClock::now() - t0, 5s);
  waker.join();
}

}  // namespace
}  // namespace lark::mobile
