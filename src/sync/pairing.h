// Pairing a phone: the listener, the Noise XX handshake as responder, the QR
// payload and the six-digit code, and the "sync-phone" events.
//
// start_pairing opens a TCP listener on every IPv4 interface, learns the address
// that faces the network, and starts one listener thread that accepts exactly
// one connection (the listening socket closes as soon as it has), runs the
// handshake with a deadline on every frame, and on success stores the session as
// pending and emits {"stage":"sas","sas":"123456"}; a failure emits
// {"stage":"error","message":…}. A start that is cancelled or superseded, even
// in the middle of a handshake, ends its thread at once, stores nothing and
// emits nothing.
//
// Failures of start_pairing throw mobile::SyncError with the texts "noise
// params", "keygen: …", "Could not open a port: …", the bare cause of a failed
// switch to non-blocking, or "QR: …".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/platform.h"
#include "sync/state.h"

namespace lark::sync {

inline constexpr char SYNC_PHONE_EVENT[] = "sync-phone";
inline constexpr int ACCEPT_POLL_MS = 200;
inline constexpr int HANDSHAKE_TIMEOUT_SECS = 10;
inline constexpr int SESSION_TIMEOUT_SECS = 60;
inline constexpr int LISTEN_BACKLOG = 128;
// The largest handshake payload a phone may send; payloads are read and ignored.
inline constexpr std::size_t HANDSHAKE_PAYLOAD_MAX = 1024;

// The result of a start, and of "sync_phone_start".
struct PairingInfo {
  std::string qr_svg;
  std::string host;
  std::uint16_t port = 0;

  // {"qrSvg":…,"host":…,"port":…}
  core::Json to_json() const;
};

// {"v":1,"host":…,"port":…,"pk_hex":…}, compact: the text inside the QR code.
std::string pairing_payload(const std::string& host, std::uint16_t port, const mobile::PublicKey& public_key);

// Stops any earlier listener, drops any pending session, and starts listening.
// `events` may be null (nothing is emitted then).
PairingInfo start_pairing(SyncPhoneState& state, std::shared_ptr<platform::EventSink> events);

// Stops the listener (waiting for its thread), drops the pending session and
// ends a running exchange. Never fails.
void cancel_pairing(SyncPhoneState& state);

// Ends the exchange a confirm is running, if any, at once: it fails with
// "sync cancelled" and the vault is left as its current step leaves it
// (untouched unless its merge had already committed). Never blocks on the
// network or the vault; safe from any thread.
void cancel_running_sync(SyncPhoneState& state);

// Takes the pending session out of the state, but only the one that belongs to
// the current start; any other is dropped (its connection closes unanswered).
std::unique_ptr<PendingSession> take_pending_session(SyncPhoneState& state);

// The address this machine uses towards the network, as dotted IPv4 text, or
// "127.0.0.1" when none can be learnt. Connecting a datagram socket sends
// nothing; it only makes the system choose the route.
std::string probe_lan_address(const std::string& probe_host, std::uint16_t probe_port);

// Sets the socket's receive and then its send time-out; "socket: " + cause.
void set_socket_timeouts(int fd, int seconds);

}  // namespace lark::sync
