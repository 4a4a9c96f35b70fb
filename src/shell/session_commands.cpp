// Session and desktop commands: lock, quit, status, settings, service periods, reveal, badge, open files.
#include "core/command.h"

namespace lark::shell {

void register_session_commands(core::Registry& reg) { (void)reg; }

}  // namespace lark::shell
