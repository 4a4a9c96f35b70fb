// Shorthands for registering the many commands that take one record id and
// change the open vault's database (the dispatcher holds the AppState lock).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/command.h"
#include "vault/state.h"

namespace lark::vault {

// Registers `name`: reads the required integer "id", runs `action(db, id)` on the
// open vault's connection and answers null.
template <class Action>
void implement_id_action(core::Registry& reg, std::string_view name, Action action) {
  reg.implement(name, [action](const core::Args& a) {
    auto id = a.i64("id");
    return core::Body([id, action](core::Ctx& ctx) -> core::Value {
      action(ctx.vault().db(), id);
      return core::null_value();
    });
  });
}

}  // namespace lark::vault
