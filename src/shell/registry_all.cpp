// Collects the command bodies of every subsystem into one registry. Each
// subsystem registers its own commands from the file that owns their bodies.
#include "core/command.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"

namespace lark::vault {
void register_commands(core::Registry& reg);
void register_operation_commands(core::Registry& reg);
}
namespace lark::documents {
void register_commands(core::Registry& reg);
}
namespace lark::claims {
void register_figure_commands(core::Registry& reg);
void register_record_commands(core::Registry& reg);
}
namespace lark::sync {
void register_commands(core::Registry& reg);
}

namespace lark::shell {

void register_session_commands(core::Registry& reg);

core::Registry build_registry() {
  core::Registry reg(command_table());
  vault::register_commands(reg);
  vault::register_operation_commands(reg);
  register_session_commands(reg);
  documents::register_commands(reg);
  claims::register_figure_commands(reg);
  claims::register_record_commands(reg);
  sync::register_commands(reg);
  return reg;
}

}  // namespace lark::shell
