// Messages over an encrypted channel: the 49000-byte sending limit, the
// 65535-byte decryption limit, tampering, and the decode failures.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "mobile/channel.h"
#include "mobile/error.h"
#include "mobile/frame.h"
#include "mobile_core/support.h"

namespace lark::mobile {
namespace {

using namespace std::chrono_literals;
using testing::ChannelPair;
using testing::failure_of;

// A Row whose JSON text is exactly `size` bytes.
Row row_of_size(std::size_t size) {
  Row r;
  r.table = "t";
  r.cols["x"] = "";
  const std::size_t base = encode_msg(r).size();
  r.cols["x"] = std::string(size - base, 'a');
  return r;
}

// FIONREAD reports how many bytes are waiting unread on the socket. The tests use it to show that
// a refused send wrote nothing at all.
int pending_bytes(int fd) {
  int n = 0;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

TEST(Channel, MessagesFlowBothWays) {
  ChannelPair p;
  // Sends go both ways over one pair, phone to desktop and then desktop to phone, to show each
  // side can both send and receive.
  send_msg(*p.phone, Want{{{"conditions", {"u"}}}});
  EXPECT_EQ(recv_msg(*p.desktop), Msg(Want{{{"conditions", {"u"}}}}));
  // Both messages are queued before either is read, so the receiver must hand them back in the
  // order they were sent.
  send_msg(*p.desktop, DoneSending{});
  send_msg(*p.desktop, BlobChunk{"blobs/a", "QQ==", true});
  EXPECT_EQ(recv_msg(*p.phone), Msg(DoneSending{}));
  EXPECT_EQ(recv_msg(*p.phone), Msg(BlobChunk{"blobs/a", "QQ==", true}));
}

TEST(Channel, LargestMessageFitsAndOneByteMoreIsRefusedUnsent) {
  ChannelPair p;
  const Row fits = row_of_size(49000);
  ASSERT_EQ(encode_msg(fits).size(), 49000u);
  // A frame this large may not fit in the socket buffer, and the write could block until the
  // desktop reads. The send therefore runs on its own thread while this thread receives.
  std::thread sender([&] { send_msg(*p.phone, fits); });
  const Bytes frame = p.desktop->recv_raw_frame();
  sender.join();
  // The frame is 16 bytes longer than the 49000 bytes of JSON. The refused cases below treat 15
  // bytes as shorter than the tag.
  EXPECT_EQ(frame.size(), 49016u);

  // One byte over the limit must be refused before anything is written. The next two checks
  // confirm that the socket is empty and the channel still works.
  EXPECT_EQ(failure_of([&] { send_msg(*p.phone, row_of_size(49001)); }), "message too large for one frame");
  EXPECT_EQ(pending_bytes(p.desktop->fd()), 0) << "nothing was written";
  EXPECT_FALSE(p.phone->broken()) << "a refused message leaves the channel usable";
}

TEST(Channel, UndecryptableFramesAreRefused) {
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes& genuine)> make;
  } cases[] = {
      {"empty frame", [](const Bytes&) { return Bytes{}; }},
      {"shorter than the tag", [](const Bytes&) { return Bytes(15, 1); }},
      {"one flipped bit", [](const Bytes& g) { Bytes b = g; b[3] ^= 0x10; return b; }},
      {"flipped tag", [](const Bytes& g) { Bytes b = g; b.back() ^= 1; return b; }},
      {"65536 bytes", [](const Bytes&) { return Bytes(65536, 0); }},
      {"70000 bytes", [](const Bytes&) { return Bytes(70000, 0); }},
  };
  // Each case gets a fresh pair, because a failed decrypt marks the desktop's channel broken for
  // any later use.
  for (const auto& c : cases) {
    ChannelPair p;
    const std::string json = encode_msg(DoneSending{});
    // A real ciphertext from the phone's own transport is the starting point, so the tamper cases
    // differ from a valid frame by a single bit.
    const Bytes genuine = p.phone->transport().encrypt(Bytes(json.begin(), json.end()));
    const Bytes payload = c.make(genuine);
    // The sender has its own thread because the 65536- and 70000-byte payloads may not fit in the
    // socket buffer.
    std::thread sender([&] { p.phone->send_raw_frame(payload); });
    EXPECT_EQ(failure_of([&] { recv_msg(*p.desktop); }), "decrypt failed (tampered or wrong peer)") << c.name;
    sender.join();
    EXPECT_TRUE(p.desktop->broken()) << c.name;
  }
}

TEST(Channel, DecodeFailuresCarryTheReadersText) {
  struct Case {
    const char* json;
    const char* failure;
  } cases[] = {
      {R"({"Row":{"table":"t"}})", "decode: missing field `cols`"},
      {R"({"row":{}})", "decode: unknown variant `row`"},
      {R"("DoneSending",)", "decode: "},
  };
  for (const auto& c : cases) {
    ChannelPair p;
    const std::string json = c.json;
    // Each text is encrypted properly, so decryption succeeds and the failure comes from decoding
    // the JSON. Only the "decode: " prefix is fixed; the rest is the reader's own text. The third
    // case ends in a trailing comma.
    p.phone->send_raw_frame(p.phone->transport().encrypt(Bytes(json.begin(), json.end())));
    EXPECT_TRUE(failure_of([&] { recv_msg(*p.desktop); }).starts_with(c.failure)) << c.json;
  }
}

TEST(Channel, StreamEndingMidFrameAndAfterwards) {
  ChannelPair p;
  // The header announces a 100-byte payload in little-endian order, but only 3 payload bytes
  // follow.
  const std::uint8_t partial[] = {100, 0, 0, 0, 1, 2, 3};
  ASSERT_EQ(::write(p.phone->fd(), partial, sizeof partial), 7);
  // Closing the phone's end makes the desktop reach end of stream partway through the frame.
  p.phone.reset();
  EXPECT_TRUE(failure_of([&] { recv_msg(*p.desktop); }).starts_with("recv: "));
  EXPECT_TRUE(p.desktop->broken());
  // After a receive failure, a send on the same channel fails too and is reported with the "send:
  // " prefix.
  EXPECT_TRUE(failure_of([&] { send_msg(*p.desktop, DoneSending{}); }).starts_with("send: ")) << "no reuse after a failure";
}

TEST(Channel, EncodeFailureIsReported) {
  ChannelPair p;
  Row bad;
  bad.table = "t";
  // The byte 0xC3 starts a two-byte UTF-8 sequence but has nothing after it, so encoding the text
  // fails.
  bad.cols["x"] = "\xc3";
  EXPECT_TRUE(failure_of([&] { send_msg(*p.phone, bad); }).starts_with("encode: "));
}

}  // namespace
}  // namespace lark::mobile
