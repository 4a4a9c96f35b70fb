// The command table: every command the page (or another caller) can call, with
// its mode, vault policy and lock discipline. Bodies live with their subsystems.
#pragma once

#include <vector>

#include "core/command.h"

namespace lark::shell {

std::vector<core::CommandSpec> command_table();

}  // namespace lark::shell
