// The phone-sync commands that need no vault: "sync_phone_start" opens a
// pairing and answers the QR code to show, "sync_phone_cancel" abandons it.
// Both work whether the vault is open, locked or not yet created.
#include "core/command.h"
#include "core/error.h"
#include "mobile/error.h"
#include "platform/platform.h"
#include "sync/pairing.h"
#include "vault/hooks.h"

namespace lark::sync {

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
  reg.implement("sync_phone_cancel", [](const core::Args&) {
    return core::Body([](core::Ctx& ctx) -> core::Value {
      cancel_pairing(ctx.sync);
      return core::null_value();
    });
  });
}

}  // namespace lark::sync
