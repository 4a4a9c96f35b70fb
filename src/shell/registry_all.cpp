// Collects the command bodies of every subsystem into one registry. Each
// subsystem registers its own commands from the file that owns their bodies.
#include "core/command.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"

namespace lark::shell {

core::Registry build_registry() {
  core::Registry reg(command_table());
  return reg;
}

}  // namespace lark::shell
