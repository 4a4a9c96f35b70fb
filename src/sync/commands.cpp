// The phone-sync commands: "sync_phone_start" opens a pairing and answers the
// QR code to show, "sync_phone_cancel" abandons it (both work whether the vault
// is open, locked or not yet created), and "sync_phone_confirm" runs the
// exchange with the phone whose code the user compared.
#include <memory>

#include "core/command.h"
#include "core/error.h"
#include "mobile/error.h"
#include "platform/platform.h"
#include "sync/exchange.h"
#include "sync/pairing.h"
#include "vault/hooks.h"
#include "vault/state.h"

namespace lark::sync {

namespace {

// Runs on the command worker, never the window's thread. Takes the pending
// session (only the one of the current start) before the AppState lock and
// never holds both; holds AppState for the whole exchange, which a "lock", a
// cancel or quitting can end at once through SyncPhoneState::running.
core::Json confirm(core::Ctx& ctx) {
  // A "lock" that arrived after this call ends the run, even one that came
  // while the call still waited its turn.
  auto cancel = std::make_shared<ExchangeCancel>(ctx.arrival);
  std::unique_ptr<PendingSession> session = take_pending_session(ctx.sync);
  if (!session) throw core::app_error(core::ErrorKind::Validation, "No phone is connected.");
  if (cancel->cancelled()) throw core::app_error(core::ErrorKind::Io, "sync cancelled");  // the session closes

  std::unique_lock lock(ctx.state.mu);
  auto& s = ctx.state.session;
  if (!s.is_open() || s.key.size() != 32 || !s.data_dir) {
    lock.unlock();
    session.reset();  // the phone must pair again
    throw core::app_error(core::ErrorKind::Validation, "Unlock your vault first.");
  }
  {
    std::lock_guard g(ctx.sync.run_mu);
    ctx.sync.running = cancel;
  }
  struct Unregister {
    SyncPhoneState& sync;
    ~Unregister() {
      std::lock_guard g(sync.run_mu);
      sync.running.reset();
    }
  } unregister{ctx.sync};

  MergeStats stats;
  try {
    stats = run_exchange(session->channel, s.db(), *s.data_dir, s.key.span(), ctx.sync.options.exchange, cancel.get());
  } catch (const mobile::SyncError& e) {
    lock.unlock();
    session.reset();
    throw core::app_error(core::ErrorKind::Io, e.what());
  }
  lock.unlock();
  session.reset();
  core::Json j = core::Json::object();
  j["inserted"] = stats.inserted;
  j["updated"] = stats.updated;
  j["deleted"] = stats.deleted;
  // The rows this exchange left out, one by one, so the rest could cross.
  if (!stats.refused.empty()) {
    core::Json refused = core::Json::array();
    for (const auto& r : stats.refused) {
      refused.push_back(core::Json{{"table", r.table}, {"uid", r.uid}, {"reason", r.reason}});
    }
    j["refused"] = std::move(refused);
  }
  return j;
}

}  // namespace

void register_commands(core::Registry& reg) {
  // Restore and erase end the pairing the same way "lock" does.
  vault::set_pending_sync_canceller([](SyncPhoneState& state) { cancel_pairing(state); });
  reg.implement("sync_phone_start", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      try {
        return start_pairing(ctx.sync, ctx.platform.events).to_json();
      } catch (const mobile::SyncError& e) {
        throw core::app_error(core::ErrorKind::Io, e.what());
      }
    });
  });
  reg.implement("sync_phone_confirm", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value { return confirm(ctx); });
  });
  reg.implement("sync_phone_cancel", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      cancel_pairing(ctx.sync);
      return core::null_value();
    });
  });
}

}  // namespace lark::sync
