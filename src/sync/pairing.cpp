// Pairing a phone: see pairing.h.
#include "sync/pairing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/hex.h"
#include "mobile/error.h"
#include "mobile/frame.h"
#include "mobile/pairing_code.h"
#include "sync/qr.h"

namespace lark::sync {

using mobile::Socket;
using mobile::SyncError;

// Stops one start's listener thread: sets the flag, wakes the accept poll and
// shuts down a connection in its handshake, then (in join) waits for the thread.
class ListenerControl {
 public:
  // The wake descriptor is an eventfd whose counter starts at zero and is closed on exec. If
  // eventfd fails, the descriptor is unusable. request_stop then skips the write, and accept_one
  // polls the listener alone, so a stop is seen only when the ACCEPT_POLL_MS timeout runs out.
  explicit ListenerControl(std::uint64_t start_id) : start_id_(start_id), wake_(::eventfd(0, EFD_CLOEXEC)) {}
  // When the listener thread itself drops the last reference, join detaches instead of joining,
  // because a thread cannot join itself.
  ~ListenerControl() { join(); }

  std::uint64_t start_id() const { return start_id_; }
  // The acquire load pairs with the release store in request_stop, so a thread that sees the flag
  // also sees what the stopper wrote before setting it.
  bool stopped() const { return stop_.load(std::memory_order_acquire); }
  int wake_fd() const { return wake_.fd(); }

  // The order matters: the flag first, then the wake, then the shutdown under mu_. Since
  // attach_connection checks the flag under the same mutex, a connection is either refused or
  // registered before this lock is taken and shut down here; none escapes a stop.
  void request_stop() {
    stop_.store(true, std::memory_order_release);
    if (wake_.valid()) {
      const std::uint64_t one = 1;
      // Writing 1 makes the eventfd readable so the poll returns. The counter is never read back,
      // so every later poll returns at once too, which is harmless because the flag is checked
      // after each poll.
      [[maybe_unused]] auto n = ::write(wake_.fd(), &one, sizeof one);
    }
    std::lock_guard lock(mu_);
    // This is shutdown, not close: the thread's Socket still owns the descriptor. Shutdown only
    // makes its blocked receive or send in the handshake fail, so the thread ends and closes the
    // descriptor itself.
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
  }

  // The thread registers its accepted connection so a stop can wake it. False
  // when the start was already stopped.
  bool attach_connection(int fd) {
    std::lock_guard lock(mu_);
    // Checked under mu_, so a stop cannot slip between this check and the registration.
    if (stopped()) return false;
    conn_fd_ = fd;
    return true;
  }
  void detach_connection() {
    std::lock_guard lock(mu_);
    // Cleared before the connection is closed or handed to a session, so a later request_stop
    // never shuts down a descriptor this control no longer owns.
    conn_fd_ = -1;
  }

  void set_thread(std::thread t) { thread_ = std::move(t); }
  void join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the thread dropped the last reference itself; it is ending
    } else {
      thread_.join();
    }
  }

 private:
  const std::uint64_t start_id_;
  std::atomic<bool> stop_{false};
  Socket wake_;
  std::mutex mu_;
  // -1 means no connection is in its handshake.
  int conn_fd_ = -1;
  std::thread thread_;
};

SyncPhoneState::SyncPhoneState() = default;

// The listener thread holds a reference to this state, so cancel_pairing stops and joins it before
// the state's members go.
SyncPhoneState::~SyncPhoneState() { cancel_pairing(*this); }

namespace {

// The payload is sent compact; a null sink or a throwing emit just drops the event.
void emit_event(const std::shared_ptr<platform::EventSink>& events, core::Json payload) {
  if (!events) return;
  try {
    events->emit(SYNC_PHONE_EVENT, core::dump_compact(payload));
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

void emit_error(const std::shared_ptr<platform::EventSink>& events, const std::string& text) {
  core::Json p = core::Json::object();
  p["stage"] = "error";
  p["message"] = text;
  emit_event(events, std::move(p));
}

std::uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // 0 when the address cannot be read or is not IPv4.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return 0;
  return ntohs(addr.sin_port);
}

void set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
    throw SyncError(mobile::os_error_text(errno));
  }
}

// Binds every IPv4 interface with port 0, so the system picks a free port; start_pairing reads the
// port back with local_port.
Socket open_listener() {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) throw SyncError("Could not open a port: " + mobile::os_error_text(errno));
  const int one = 1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::listen(s.fd(), LISTEN_BACKLOG) != 0) {
    throw SyncError("Could not open a port: " + mobile::os_error_text(errno));
  }
  // Non-blocking, so an accept after a readiness that has vanished (for example an aborted
  // connection) fails with EAGAIN and loops back to poll, where a stop can reach it, instead of
  // blocking.
  set_nonblocking(s.fd(), true);  // failure: the bare cause; the socket closes
  return s;
}

// Waits for one connection. Empty when the start was stopped meanwhile.
std::optional<Socket> accept_one(const Socket& listener, ListenerControl& ctl) {
  for (;;) {
    if (ctl.stopped()) return std::nullopt;
    pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {ctl.wake_fd(), POLLIN, 0}};
    // Both the listener and the wake descriptor are watched; without a wake descriptor, only the
    // listener. The timeout bounds how long a stop can go unseen.
    const int r = ::poll(fds, ctl.wake_fd() >= 0 ? 2 : 1, ACCEPT_POLL_MS);
    // Checked again after the poll, so a stop wins even when a connection arrived in the same
    // poll.
    if (ctl.stopped()) return std::nullopt;
    if (r < 0 && errno != EINTR) throw SyncError("listener: " + mobile::os_error_text(errno));
    // A timeout, EINTR, or a readiness on the wake descriptor alone goes round again.
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    // These errors are transient: the peer gave up or nothing was pending after all, so the loop
    // waits on.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
    throw SyncError("listener: " + mobile::os_error_text(errno));
  }
}

mobile::Bytes read_handshake(mobile::HandshakeState& hs, std::span<const std::uint8_t> frame) {
  try {
    mobile::Bytes payload = hs.read_message(frame);
    // An oversized payload is turned into the same failure as a bad message, so every handshake
    // fault surfaces as the bare "handshake" text.
    if (payload.size() > HANDSHAKE_PAYLOAD_MAX) throw mobile::NoiseError("payload too long");
    return payload;
  } catch (const mobile::NoiseError&) {
    throw SyncError("handshake");
  }
}

// Runs the responder's side of the handshake on an accepted connection.
std::unique_ptr<PendingSession> handshake(Socket conn, const mobile::Keypair& keypair, const PairingOptions& opt,
                                          std::uint64_t start_id) {
  try {
    // The handshake relies on blocking calls bounded by timeouts. A failure here gets the "socket:
    // " prefix.
    set_nonblocking(conn.fd(), false);
  } catch (const SyncError& e) {
    throw SyncError(std::string("socket: ") + e.what());
  }
  // Two bounds apply: the socket timeout for each single call, and a frame deadline drawn from
  // opt.handshake_timeout.
  set_socket_timeouts(conn.fd(), HANDSHAKE_TIMEOUT_SECS);
  // Evaluated anew for each frame, so each of the three frames gets the full timeout, not the
  // handshake as a whole.
  auto frame_deadline = [&] { return mobile::FrameClock::now() + opt.handshake_timeout; };

  std::optional<mobile::HandshakeState> hs;
  try {
    // Responder role with an empty prologue. It sits in an optional only so a constructor failure
    // can be rethrown as a SyncError.
    hs.emplace(mobile::Role::Responder, keypair, std::span<const std::uint8_t>{});
  } catch (const mobile::NoiseError& e) {
    throw SyncError(std::string("noise: ") + e.what());
  }
  // -> e
  read_handshake(*hs, mobile::recv_frame(conn.fd(), frame_deadline()));
  // <- e, ee, s, es
  mobile::Bytes m2;
  try {
    // The second message carries no payload.
    m2 = hs->write_message({});
  } catch (const mobile::NoiseError&) {
    throw SyncError("handshake");
  }
  mobile::send_frame(conn.fd(), m2, frame_deadline());
  // -> s, se
  read_handshake(*hs, mobile::recv_frame(conn.fd(), frame_deadline()));

  // Without the initiator's static key there is no identity to pair with, so the handshake is
  // refused.
  if (!hs->remote_static()) throw SyncError("no remote key");
  // Both sides derive the code from the same handshake hash, so the user can compare it on the two
  // screens.
  std::string sas = mobile::derive_pairing_code(hs->handshake_hash());
  const mobile::PublicKey peer = *hs->remote_static();
  mobile::TransportState transport;
  try {
    transport = hs->into_transport();
  } catch (const mobile::NoiseError& e) {
    throw SyncError(std::string("noise: ") + e.what());
  }
  // Past the handshake, the socket timeouts switch to the session's longer bound.
  set_socket_timeouts(conn.fd(), SESSION_TIMEOUT_SECS);
  // The session keeps its start id, so take_pending_session can reject one from a start that is no
  // longer current.
  auto session = std::unique_ptr<PendingSession>(new PendingSession{
      start_id, std::move(sas), peer, mobile::Channel(std::move(conn), std::move(transport), opt.session_timeout)});
  return session;
}

// The body of one start's listener thread: at most one connection.
void run_pairing_listener(SyncPhoneState& state, Socket listener, mobile::Keypair keypair, PairingOptions opt,
                          std::shared_ptr<platform::EventSink> events, std::shared_ptr<ListenerControl> ctl) {
  std::optional<Socket> conn;
  try {
    conn = accept_one(listener, *ctl);
  } catch (const SyncError& e) {
    // An error after a stop is expected fallout of the stop, so it is not reported.
    if (!ctl->stopped()) emit_error(events, e.what());
    return;
  }
  // One start, one handshake: later connections to this port are refused.
  listener.reset();
  // The accept is empty when the start was stopped. attach fails when the stop came after the
  // accept. Either way the connection closes as the optional goes.
  if (!conn || !ctl->attach_connection(conn->fd())) return;

  std::unique_ptr<PendingSession> session;
  try {
    session = handshake(std::move(*conn), keypair, opt, ctl->start_id());
  } catch (const SyncError& e) {
    // Detached before returning, so the control no longer refers to a descriptor that closes with
    // the moved socket.
    ctl->detach_connection();
    if (!ctl->stopped()) emit_error(events, e.what());
    return;
  } catch (const std::exception& e) {  // out of memory and the like: end this pairing, not the process
    ctl->detach_connection();
    if (!ctl->stopped()) emit_error(events, std::string("handshake: ") + e.what());
    return;
  }
  // From here the socket belongs to the session; a stop no longer reaches it
  // through the control but through dropping the pending session.
  ctl->detach_connection();

  std::lock_guard lock(state.pending_mu);
  // Checked under the pending lock: a cancel or a new start sets the flag before
  // it clears the slot, so a session of a stopped start is never seen there.
  if (ctl->stopped()) return;
  // Copied before the session is moved into the slot.
  const std::string sas = session->sas;
  state.pending = std::move(session);
  core::Json p = core::Json::object();
  p["stage"] = "sas";
  p["sas"] = sas;
  emit_event(events, std::move(p));
}

// Takes the current listener out of its slot, stops it and waits for its thread.
void stop_listener(SyncPhoneState& state) {
  // The control is taken out under the lock but stopped and joined outside it, so callers of
  // listener_mu are not held up while the thread finishes its handshake.
  std::shared_ptr<ListenerControl> old;
  {
    std::lock_guard lock(state.listener_mu);
    old = std::move(state.listener);
  }
  if (old) {
    old->request_stop();
    old->join();
  }
}

// The session is moved out under the lock, so its connection is closed without holding pending_mu.
void drop_pending(SyncPhoneState& state) {
  std::unique_ptr<PendingSession> old;
  {
    std::lock_guard lock(state.pending_mu);
    old = std::move(state.pending);
  }
  // `old` closes its connection here, outside the lock.
}

}  // namespace

core::Json PairingInfo::to_json() const {
  core::Json j = core::Json::object();
  j["qrSvg"] = qr_svg;
  j["host"] = host;
  j["port"] = port;
  return j;
}

// The QR payload: version 1, host, port, and the static public key in hex, serialized compact.
std::string pairing_payload(const std::string& host, std::uint16_t port, const mobile::PublicKey& public_key) {
  core::Json j = core::Json::object();
  j["v"] = 1;
  j["host"] = host;
  j["port"] = port;
  j["pk_hex"] = core::hex_encode(public_key);
  return core::dump_compact(j);
}

// The timeouts are whole seconds and apply to each receive or send call, not to a whole exchange.
void set_socket_timeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    throw SyncError("socket: " + mobile::os_error_text(errno));
  }
}

// Connecting a UDP socket sends nothing. It only makes the system choose the source address of the
// route toward the probe, and that address is returned. Any failure yields the loopback fallback.
std::string probe_lan_address(const std::string& probe_host, std::uint16_t probe_port) {
  const std::string fallback = "127.0.0.1";
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return fallback;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(probe_port);
  // The probe host must be a dotted IPv4 literal; a name fails here and gives the fallback.
  if (::inet_pton(AF_INET, probe_host.c_str(), &target.sin_addr) != 1) return fallback;
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return fallback;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
      local.sin_addr.s_addr == htonl(INADDR_ANY)) {
    return fallback;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fallback;
  return text;
}

// The previous listener and any pending session are cleared first, so at most one start is live at
// a time.
PairingInfo start_pairing(SyncPhoneState& state, std::shared_ptr<platform::EventSink> events) {
  stop_listener(state);
  drop_pending(state);

  mobile::Keypair keypair;
  {
    std::lock_guard lock(state.keypair_mu);
    // The static key pair is created once per state and reused by every later start; a copy is
    // taken under the lock.
    if (!state.static_keypair) {
      try {
        state.static_keypair = mobile::Keypair::generate();
      } catch (const mobile::NoiseError& e) {
        throw SyncError(std::string("keygen: ") + e.what());
      }
    }
    keypair = *state.static_keypair;
  }

  Socket listener = open_listener();
  PairingInfo info;
  // The port is read back because port 0 was bound; 0 if it cannot be read.
  info.port = local_port(listener.fd());
  info.host = probe_lan_address(state.options.probe_host, state.options.probe_port);
  info.qr_svg = render_qr_svg(encode_qr(pairing_payload(info.host, info.port, keypair.public_key)));

  // fetch_add gives each start its own id, which the session later carries.
  auto ctl = std::make_shared<ListenerControl>(state.next_start_id.fetch_add(1));
  // The thread gets the state by reference and its own copy of the control, so the control
  // outlives the slot's reference while the thread runs.
  ctl->set_thread(std::thread(run_pairing_listener, std::ref(state), std::move(listener), std::move(keypair),
                              state.options, std::move(events), ctl));
  std::shared_ptr<ListenerControl> displaced;
  {
    std::lock_guard lock(state.listener_mu);
    // A start that ran concurrently may have filled the slot since stop_listener at the top; that
    // start is displaced and stopped.
    displaced = std::exchange(state.listener, ctl);
  }
  if (displaced) {  // a start that raced with this one
    displaced->request_stop();
    displaced->join();
  }
  return info;
}

void cancel_pairing(SyncPhoneState& state) {
  stop_listener(state);
  drop_pending(state);
  cancel_running_sync(state);
}

// run_mu keeps the running sync from going away while it is cancelled.
void cancel_running_sync(SyncPhoneState& state) {
  std::lock_guard lock(state.run_mu);
  if (state.running) state.running->cancel();
}

// A pending session is returned only if its start id matches the current unstopped listener. For
// example, a session of start 5 found while the slot holds start 6, or a stopped control, is
// dropped and null is returned.
std::unique_ptr<PendingSession> take_pending_session(SyncPhoneState& state) {
  std::unique_ptr<PendingSession> session;
  {
    std::lock_guard lock(state.pending_mu);
    session = std::move(state.pending);
  }
  if (!session) return nullptr;
  std::uint64_t current = 0;
  {
    std::lock_guard lock(state.listener_mu);
    if (state.listener && !state.listener->stopped()) current = state.listener->start_id();
  }
  if (session->start_id != current) return nullptr;  // dropped: its connection closes unanswered
  return session;
}

}  // namespace lark::sync
