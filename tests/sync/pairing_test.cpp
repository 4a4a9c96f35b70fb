// Pairing over loopback with the test phone: the QR payload and its image, the
// code on both sides, one handshake per start, and cancel or a new start at
// every point of a pairing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "core/hex.h"
#include "mobile/error.h"
#include "platform/fake/fake_events.h"
#include "support/temp_dir.h"
#include "support/test_phone.h"
#include "support/waits.h"
#include "sync/pairing.h"
#include "sync/qr.h"

namespace lark::sync {
namespace {

using namespace std::chrono_literals;
using testing::ScannedPayload;
using testing::TestPhone;

// Runs the command through the shell with popen and returns everything it wrote to standard
// output. It returns an empty string if popen fails, and it ignores the exit status, so a failed
// tool shows up only as empty or partial text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Trailing newline and carriage-return characters are dropped, so a tool's final "\n" doesn't
  // stop the output comparing equal to the payload text.
  return out;
}

// What a phone's camera reads from the SVG: rasterised, then decoded by zbar.
std::string scan_svg(const std::string& svg) {
  // The SVG and the PNG made from it live in a temporary folder that belongs to this one call.
  testing::TempDir dir;
  const auto svg_path = dir.path() / "qr.svg", png_path = dir.path() / "qr.png";
  std::ofstream(svg_path) << svg;
  // The paths are single-quoted so that spaces in the temporary path survive the shell. If
  // rasterising fails there is no PNG, and the zbarimg call below then returns empty text.
  run("rsvg-convert -o '" + png_path.string() + "' '" + svg_path.string() + "' 2>&1");
  // With --raw, zbarimg prints only the decoded data, with no symbol-type prefix. That lets the
  // result be compared byte for byte with the payload.
  return run("zbarimg --raw -q '" + png_path.string() + "' 2>/dev/null");
}

// Each test gets a fresh SyncPhoneState and a fresh recording sink, so events and pending sessions
// never carry over from one test to the next.
class Pairing : public ::testing::Test {
 protected:
  Pairing() {
    // These short limits make failing or abandoned handshakes end quickly. Tests that must hold a
    // handshake open raise handshake_timeout themselves.
    state.options.handshake_timeout = 2s;
    state.options.session_timeout = 2s;
  }

  // The payload as the phone learns it: by scanning the QR code.
  ScannedPayload start() {
    PairingInfo info = start_pairing(state, events);
    // The payload is parsed from the scanned image rather than taken from PairingInfo's fields, so
    // every start also exercises QR encoding and rendering.
    return ScannedPayload::parse(scan_svg(info.qr_svg));
  }

  // The sync-phone events so far, as JSON texts.
  std::vector<std::string> sync_events() const {
    std::vector<std::string> out;
    // If an event has the wrong name, EXPECT_EQ reports it but the loop still collects its text,
    // so later comparisons show the whole sequence.
    for (const auto& e : events->events()) {
      EXPECT_EQ(e.first, "sync-phone");
      out.push_back(e.second);
    }
    return out;
  }

  bool pending_is_empty() {
    // pending is read under pending_mu, the lock that guards it.
    std::lock_guard lock(state.pending_mu);
    return state.pending == nullptr;
  }

  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  SyncPhoneState state;
};

// The expected text is built as a string, so comparisons also fix the key order: "stage" first,
// then "sas".
std::string sas_event(const std::string& code) { return R"({"stage":"sas","sas":")" + code + R"("})"; }

TEST_F(Pairing, PhoneAndDesktopShowTheSameCodeAndTalk) {
  PairingInfo info = start_pairing(state, events);
  ASSERT_GT(info.port, 0);
  const std::string scanned = scan_svg(info.qr_svg);
  mobile::PublicKey key;
  {
    // The key is read under keypair_mu, the lock that guards static_keypair.
    std::lock_guard lock(state.keypair_mu);
    key = state.static_keypair->public_key;
  }
  // The QR image must decode to exactly this text, built from the host, port and key the desktop
  // really holds.
  const std::string expected_payload = pairing_payload(info.host, info.port, key);
  ASSERT_EQ(scanned, expected_payload) << "the QR image decodes to the payload";
  const ScannedPayload payload = ScannedPayload::parse(scanned);
  EXPECT_EQ(payload.v, 1);
  EXPECT_EQ(payload.host, info.host);
  EXPECT_EQ(info.to_json().dump(), core::dump_compact(info.to_json()));

  TestPhone phone;
  phone.pair(payload);
  // The single event waited for is the SAS event, which here appears once the handshake completes.
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  EXPECT_EQ(sync_events(), std::vector<std::string>{sas_event(phone.code())});

  auto session = take_pending_session(state);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->sas, phone.code());
  EXPECT_EQ(core::hex_encode(session->peer_static_key), core::hex_encode(phone.keypair().public_key));
  // The first take moved the session out; the second finds nothing.
  EXPECT_EQ(take_pending_session(state), nullptr) << "a session is taken once";

  // One message each way over the paired channel shows that both ends' transport keys agree.
  mobile::send_msg(phone.channel(), mobile::Want{{{"conditions", {"u1"}}}});
  EXPECT_EQ(mobile::recv_msg(session->channel), mobile::Msg(mobile::Want{{{"conditions", {"u1"}}}}));
  mobile::send_msg(session->channel, mobile::DoneSending{});
  EXPECT_EQ(mobile::recv_msg(phone.channel()), mobile::Msg(mobile::DoneSending{}));
}

TEST_F(Pairing, KeyStaysForTheRunAndASecondStartClosesTheFirstPort) {
  const ScannedPayload first = start();
  const ScannedPayload second = start();
  EXPECT_EQ(first.pk_hex, second.pk_hex);
  // 32 key bytes give 64 hex characters.
  EXPECT_EQ(first.pk_hex.size(), 64u);
  // The system may hand the freed port to the second listener; two listening
  // sockets can't hold one port at once, so that too shows the first is closed.
  if (first.port != second.port) {
    EXPECT_THROW(testing::connect_loopback(first.port), std::runtime_error) << "the first listener's port refuses";
  }

  TestPhone phone;
  phone.pair(second);
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  EXPECT_EQ(sync_events(), std::vector<std::string>{sas_event(phone.code())});

  // A separate SyncPhoneState stands for another process. Its start, with no event sink, must make
  // a key of its own.
  SyncPhoneState other_run;
  PairingInfo other = start_pairing(other_run, nullptr);
  std::lock_guard lock(other_run.keypair_mu);
  EXPECT_NE(core::hex_encode(other_run.static_keypair->public_key), first.pk_hex) << "a new process has a new key";
  EXPECT_GT(other.port, 0);
}

TEST_F(Pairing, EachStartAcceptsOneConnectionOnly) {
  const ScannedPayload payload = start();
  mobile::Socket first = testing::connect_loopback(payload.port);
  // Once the first connection is accepted, the port refuses every other.
  bool refused = false;
  // Up to 200 attempts 10 ms apart give the listener about two seconds to accept the first
  // connection and stop listening. Connections that still succeed are discarded at once.
  for (int i = 0; i < 200 && !refused; ++i) {
    try {
      testing::connect_loopback(payload.port);
      std::this_thread::sleep_for(10ms);
    } catch (const std::runtime_error&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  TestPhone phone;
  // The phone pairs over the socket accepted first, so the SAS event shows that this connection,
  // and no later one, was served.
  phone.pair_over(std::move(first), payload.pk_hex);
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  EXPECT_EQ(sync_events(), std::vector<std::string>{sas_event(phone.code())});
}

TEST_F(Pairing, CancelDuringTheHandshakeLeavesNothingAndSaysNothing) {
  state.options.handshake_timeout = 30s;  // the cancel, not a time-out, must end it
  const ScannedPayload payload = start();
  mobile::Socket sock = testing::connect_loopback(payload.port);
  // A hand-driven initiator with a fresh keypair stands in for a phone that stops after message 2.
  mobile::HandshakeState hs(mobile::Role::Initiator, mobile::Keypair::generate(), {});
  const auto deadline = [] { return mobile::FrameClock::now() + 5s; };
  mobile::send_frame(sock.fd(), hs.write_message({}), deadline());
  hs.read_message(mobile::recv_frame(sock.fd(), deadline()));  // the desktop now waits for message 3

  const auto t0 = std::chrono::steady_clock::now();
  cancel_pairing(state);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "cancel does not wait for the handshake";
  // The desktop may already have closed the socket, so sending message 3 may fail. Either way, the
  // receive that follows must report a closed connection.
  try {
    mobile::send_frame(sock.fd(), hs.write_message({}), deadline());
  } catch (const mobile::SyncError&) {
  }
  EXPECT_THROW(mobile::recv_frame(sock.fd(), deadline()), mobile::SyncError) << "the desktop closed the connection";
  // Cancelling leaves no pending session and emits no event, not even an error.
  EXPECT_TRUE(pending_is_empty());
  EXPECT_EQ(take_pending_session(state), nullptr);
  EXPECT_TRUE(sync_events().empty());
}

TEST_F(Pairing, ASessionFromASupersededStartIsNeverStoredOrShown) {
  state.options.handshake_timeout = 30s;
  const ScannedPayload first = start();
  // A phone (or an intruder) is half-way through the first start's handshake…
  mobile::Socket sock = testing::connect_loopback(first.port);
  mobile::HandshakeState hs(mobile::Role::Initiator, mobile::Keypair::generate(), {});
  const auto deadline = [] { return mobile::FrameClock::now() + 5s; };
  mobile::send_frame(sock.fd(), hs.write_message({}), deadline());
  hs.read_message(mobile::recv_frame(sock.fd(), deadline()));
  // …when the user starts again and pairs the real phone.
  const ScannedPayload second = start();
  // Completing the stale handshake must neither store a session nor emit a code; a failed send is
  // ignored.
  try {
    mobile::send_frame(sock.fd(), hs.write_message({}), deadline());
  } catch (const mobile::SyncError&) {
  }
  TestPhone phone;
  phone.pair(second);
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  // The session taken is the real phone's, as its matching code shows.
  auto session = take_pending_session(state);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->sas, phone.code());
  // Once the listeners have ended, nothing more can be said: one code was shown.
  cancel_pairing(state);
  EXPECT_EQ(sync_events(), std::vector<std::string>{sas_event(phone.code())});
}

TEST_F(Pairing, CancelAfterPairingDropsTheSession) {
  const ScannedPayload payload = start();
  TestPhone phone;
  phone.pair(payload);
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  cancel_pairing(state);
  EXPECT_EQ(take_pending_session(state), nullptr);
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError) << "the phone sees the connection close";
  cancel_pairing(state);  // nothing to cancel: no failure
}

TEST_F(Pairing, ANewStartDropsAPairedSession) {
  TestPhone phone;
  phone.pair(start());
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  const ScannedPayload again = start();
  EXPECT_EQ(take_pending_session(state), nullptr);
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError) << "the phone sees the connection close";
  TestPhone second;
  second.pair(again);
  // The count is 2 because the sink still holds the first phone's SAS event.
  ASSERT_TRUE(events->wait_for_count(2, testing::kStateWait));
  auto session = take_pending_session(state);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->sas, second.code());
}

TEST_F(Pairing, HandshakeFailuresAreReportedAndStoreNothing) {
  // 300 ms lets the silent-phone case reach its receive time-out quickly.
  state.options.handshake_timeout = 300ms;
  struct Case {
    const char* name;
    std::function<void(mobile::Socket&)> phone;
    const char* message_prefix;
  } cases[] = {
      {"silent phone", [](mobile::Socket&) {}, "recv: Connection timed out"},
      {"oversized frame",
       [](mobile::Socket& s) {
         // The little-endian length prefix 0x01·65536 + 0x11·256 + 0x71 gives 70001, which the
         // desktop refuses as an oversized frame before any body arrives.
         const std::uint8_t h[4] = {0x71, 0x11, 0x01, 0x00};  // 70001
         ASSERT_EQ(::write(s.fd(), h, 4), 4);
       },
       "oversized frame"},
      {"closed mid-frame",
       [](mobile::Socket& s) {
         // The header announces 32 bytes, but only 2 follow before the socket is dropped, so the
         // desktop's receive ends part-way through the frame.
         const std::uint8_t h[6] = {32, 0, 0, 0, 1, 2};
         ASSERT_EQ(::write(s.fd(), h, 6), 6);
         s.reset();
       },
       "recv: "},
      {"short first message",
       [](mobile::Socket& s) { mobile::send_frame(s.fd(), mobile::Bytes(10, 1), mobile::FrameClock::now() + 1s); },
       "handshake"},
      {"zero ephemeral key",
       [](mobile::Socket& s) { mobile::send_frame(s.fd(), mobile::Bytes(32, 0), mobile::FrameClock::now() + 1s); },
       "handshake"},
      {"payload over 1024 bytes",
       [](mobile::Socket& s) {
         mobile::HandshakeState hs(mobile::Role::Initiator, mobile::Keypair::generate(), {});
         // The payload is 1025 bytes, one more than the 1024 the case name allows.
         mobile::send_frame(s.fd(), hs.write_message(mobile::Bytes(1025, 'x')), mobile::FrameClock::now() + 1s);
       },
       "handshake"},
      {"tampered third message",
       [](mobile::Socket& s) {
         mobile::HandshakeState hs(mobile::Role::Initiator, mobile::Keypair::generate(), {});
         const auto dl = [] { return mobile::FrameClock::now() + 1s; };
         mobile::send_frame(s.fd(), hs.write_message({}), dl());
         hs.read_message(mobile::recv_frame(s.fd(), dl()));
         mobile::Bytes m3 = hs.write_message({});
         // Flipping one bit of message 3 makes the desktop's check of it fail, which is reported
         // with the "handshake" prefix.
         m3[10] ^= 1;
         mobile::send_frame(s.fd(), m3, dl());
       },
       "handshake"},
  };
  // All cases share one state, and each start_pairing supersedes the previous case's listener.
  for (const auto& c : cases) {
    // A new sink per case means that event 0 is this case's error, not a leftover.
    events = std::make_shared<platform::RecordingEventSink>();
    mobile::Socket sock = testing::connect_loopback(start_pairing(state, events).port);
    c.phone(sock);
    ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait)) << c.name;
    const auto e = nlohmann::json::parse(events->events().at(0).second);
    EXPECT_EQ(e.at("stage"), "error") << c.name;
    EXPECT_TRUE(e.at("message").get<std::string>().starts_with(c.message_prefix)) << c.name << ": " << e.dump();
    // Position 1 means the text begins {"stage":"error","message": right after the opening brace.
    EXPECT_EQ(events->events().at(0).second.find("\"stage\":\"error\",\"message\":"), 1u) << "key order";
    EXPECT_TRUE(pending_is_empty()) << c.name;
  }
}

TEST_F(Pairing, PhoneRefusesADesktopWhoseKeyIsNotInTheCode) {
  const ScannedPayload payload = start();
  TestPhone phone;
  // The phone is given a key other than the desktop's, so pair_over must throw rather than
  // complete.
  EXPECT_THROW(phone.pair_over(testing::connect_loopback(payload.port), std::string(64, '0')), std::runtime_error);
}

TEST_F(Pairing, StateGoesAwayPromptlyWithAListenerRunning) {
  auto st = std::make_unique<SyncPhoneState>();
  start_pairing(*st, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  // Destroying the state must end a listener that has no connection within 2 s.
  st.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(PairingPayload, FixedForm) {
  mobile::PublicKey key{};
  // Key bytes 0 to 31 give the hex text 000102…1f, and the expected text fixes the key order v,
  // host, port, pk_hex.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(pairing_payload("192.168.1.20", 50123, key),
            R"({"v":1,"host":"192.168.1.20","port":50123,)"
            R"("pk_hex":"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"})");
  // The initialiser order is qr_svg, host, port; the JSON names are qrSvg, host and port in that
  // order.
  PairingInfo info{"<svg/>", "10.0.0.2", 7};
  EXPECT_EQ(core::dump_compact(info.to_json()), R"({"qrSvg":"<svg/>","host":"10.0.0.2","port":7})");
}

TEST(LanProbe, FallsBackToLoopbackWhenNoRouteIsLearnt) {
  // A datagram socket may not be connected to the broadcast address without
  // asking for it, so this probe fails as one without a network would.
  EXPECT_EQ(probe_lan_address("255.255.255.255", 9), "127.0.0.1");
  EXPECT_EQ(probe_lan_address("not an address", 9), "127.0.0.1");
  // Whatever route is learnt for this address, the result must be dotted IPv4 text that inet_pton
  // accepts.
  const std::string host = probe_lan_address("192.0.2.1", 9);
  in_addr parsed{};
  EXPECT_EQ(::inet_pton(AF_INET, host.c_str(), &parsed), 1) << host;
}

TEST(QrSvg, ModuleSizeAndImageSize) {
  // Every case fits image = (width + 8) × module, a margin of four modules on each side. For
  // example, 21 modules of 8 px give 29 × 8 = 232 px, and 177 of 2 px give 185 × 2 = 370 px.
  struct Case {
    int width, module_px, image_px;
  } cases[] = {{21, 8, 232}, {41, 5, 245}, {25, 7, 231}, {177, 2, 370}, {1, 25, 225}};
  for (const auto& c : cases) {
    QrMatrix m{c.width, std::vector<bool>(static_cast<std::size_t>(c.width) * c.width, false)};
    // Only the top-left module is dark, so the path is one square offset by the four-module
    // margin, at 4u, 4u.
    m.dark[0] = true;
    const std::string svg = render_qr_svg(m);
    const std::string size = std::to_string(c.image_px), u = std::to_string(c.module_px),
                      corner = std::to_string(4 * c.module_px);
    EXPECT_NE(svg.find("width=\"" + size + "\" height=\"" + size + "\" viewBox=\"0 0 " + size + " " + size + "\""),
              std::string::npos)
        << c.width;
    // The square is drawn from the margin corner: right u, down u, then back to x = corner and y =
    // corner.
    EXPECT_NE(svg.find("d=\"M" + corner + " " + corner + "h" + u + "v" + u + "H" + corner + "V" + corner + "\""),
              std::string::npos)
        << svg.substr(svg.find("<path"));
    EXPECT_GE(c.image_px, QR_MIN_SIZE_PX);
  }
  // Row-major order puts dark[1] at column 1 of row 0 and dark[2] at column 0 of row 1. With 22 px
  // modules and an 88 px margin, they become the squares at (110, 88) and (88, 110).
  QrMatrix two{2, {false, true, true, false}};
  EXPECT_EQ(render_qr_svg(two),
            R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" )"
            R"(width="220" height="220" viewBox="0 0 220 220" shape-rendering="crispEdges">)"
            R"(<rect x="0" y="0" width="220" height="220" fill="#fff"/>)"
            R"(<path fill="#000" d="M110 88h22v22H110V88M88 110h22v22H88V110"/></svg>)");
}

TEST(QrSvg, EncodesCaseSensitiveTextThatScansBack) {
  const std::string text = R"({"v":1,"host":"10.1.2.3","port":51000,"pk_hex":"AbCdEf"})";
  QrMatrix m = encode_qr(text);
  // QR symbol widths are 17 + 4 × version, so a width is always 1 modulo 4 and at least 21.
  EXPECT_EQ(m.width % 4, 1);
  EXPECT_GE(m.width, 21);
  // The mixed-case text must survive byte-mode encoding, scanning and decoding unchanged.
  EXPECT_EQ(scan_svg(render_qr_svg(m)), text);
  // 8000 bytes is more than any QR version holds in byte mode, so encoding fails with SyncError.
  EXPECT_THROW(encode_qr(std::string(8000, 'x')), mobile::SyncError);
}

}  // namespace
}  // namespace lark::sync
