// The desktop side of phone sync: the managed SyncPhoneState.
//
// Four slots, each behind its own mutex, and no code holds two of them at once:
//   - the process's static Noise key pair, made by the first pairing start and
//     never written anywhere;
//   - at most one pending session: a phone that finished its handshake and waits
//     for the user to compare the six-digit code and confirm;
//   - the control of the current start's listener thread;
//   - the cancel handle of the exchange a confirm is running.
//
// Every start has its own id. A listener serves at most one connection; its
// session carries the start's id and the code that was shown, and is stored only
// while that start is still the current one. A start that was cancelled or
// superseded stores nothing and emits nothing, so "confirm" can only ever run
// with the phone whose code the user saw. The listener threads are owned here
// and joined when they are stopped, so none outlives the state.
//
// Thread-safe: the functions of sync/pairing.h may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mobile/channel.h"
#include "mobile/noise.h"
#include "sync/exchange.h"

namespace lark::sync {

// Time limits and the route probe, fixed in production; tests shorten them.
struct PairingOptions {
  // Each handshake frame must arrive whole within this time.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
  // Each frame of the exchange must arrive whole within this time.
  std::chrono::milliseconds session_timeout{std::chrono::seconds(60)};
  // The address the local-address probe routes towards (nothing is sent).
  std::string probe_host = "192.0.2.1";
  std::uint16_t probe_port = 9;
  // The bounds and the overall deadline of a confirmed exchange.
  ExchangeLimits exchange;
};

// A phone that finished the handshake and waits for confirmation. Dropping it
// closes the connection and releases its keys.
struct PendingSession {
  std::uint64_t start_id = 0;  // the start whose listener accepted it
  std::string sas;             // the six-digit code shown for it
  mobile::PublicKey peer_static_key{};
  mobile::Channel channel;     // socket, transport state, per-frame deadline
};

class ListenerControl;

struct SyncPhoneState {
  SyncPhoneState();
  ~SyncPhoneState();  // stops the listener and waits for its thread
  SyncPhoneState(const SyncPhoneState&) = delete;
  SyncPhoneState& operator=(const SyncPhoneState&) = delete;

  PairingOptions options;

  std::mutex keypair_mu;
  std::optional<mobile::Keypair> static_keypair;

  std::mutex pending_mu;
  std::unique_ptr<PendingSession> pending;

  std::mutex listener_mu;
  std::shared_ptr<ListenerControl> listener;  // of the current start, once started

  std::atomic<std::uint64_t> next_start_id{1};

  // The exchange that "sync_phone_confirm" is running, so that "lock", a
  // cancel or quitting can end it at once (see cancel_running_sync).
  std::mutex run_mu;
  std::shared_ptr<ExchangeCancel> running;
};

}  // namespace lark::sync
