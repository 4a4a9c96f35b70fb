// Vault commands: creation and unlock here; backups and the saved sign-in
// register from their own files. (Password change and erase register here as
// they are built.)
#include "core/command.h"
#include "core/secure_bytes.h"
#include "vault/session.h"
#include "vault/state.h"

namespace lark::vault {

void register_backup_commands(core::Registry& reg);
void register_signin_commands(core::Registry& reg);

void register_commands(core::Registry& reg) {
  register_backup_commands(reg);
  register_signin_commands(reg);

  // The password lives in a SecretText taken out of the request text by the
  // dispatcher; it is overwritten as soon as the body is done with it.
  reg.implement("setup", [](const core::Args& a) {
    auto password = std::make_shared<core::SecretText>(a.secret_text("password"));
    auto data_dir = a.opt_text("dataDir");
    return core::Body([password, data_dir](core::Ctx& ctx) -> core::Value {
      core::ClearOnExit wipe(*password);
      setup_vault(ctx.state, password->str(), data_dir);
      return core::null_value();
    });
  });
  reg.implement("unlock", [](const core::Args& a) {
    auto password = std::make_shared<core::SecretText>(a.secret_text("password"));
    return core::Body([password](core::Ctx& ctx) -> core::Value {
      core::ClearOnExit wipe(*password);
      unlock_with_password(ctx.state, password->str());
      return core::null_value();
    });
  });
}

}  // namespace lark::vault
