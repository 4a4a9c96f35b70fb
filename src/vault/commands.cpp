// Vault commands: setup, unlock, saved sign-in, backups, password change, erase.
#include "core/command.h"

namespace lark::vault {

void register_commands(core::Registry& reg) { (void)reg; }

}  // namespace lark::vault
