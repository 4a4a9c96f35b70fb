// Vault commands: creation and unlock here; backups and the saved sign-in
// register from their own files. (Password change and erase register here as
// they are built.)
#include "core/command.h"
#include "core/secure_bytes.h"
#include "vault/session.h"
#include "vault/state.h"

namespace lark::vault {

namespace {

// Runs `fn` and cleanses the password afterwards, on every path.
template <class F>
core::Value with_password(std::string& password, F&& fn) {
  try {
    fn();
  } catch (...) {
    core::cleanse_string(password);
    throw;
  }
  core::cleanse_string(password);
  return core::null_value();
}

}  // namespace

void register_backup_commands(core::Registry& reg);

void register_commands(core::Registry& reg) {
  register_backup_commands(reg);

  reg.implement("setup", [](const core::Args& a) {
    std::string password = a.text("password");
    auto data_dir = a.opt_text("dataDir");
    return core::Body([password = std::move(password), data_dir](core::Ctx& ctx) mutable -> core::Value {
      return with_password(password, [&] { setup_vault(ctx.state, password, data_dir); });
    });
  });
  reg.implement("unlock", [](const core::Args& a) {
    std::string password = a.text("password");
    return core::Body([password = std::move(password)](core::Ctx& ctx) mutable -> core::Value {
      return with_password(password, [&] { unlock_with_password(ctx.state, password); });
    });
  });
}

}  // namespace lark::vault
