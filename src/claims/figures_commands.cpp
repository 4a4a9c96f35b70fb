// Claim figure commands: conditions, combined rating, rates, monthly pay, stored trackers.
#include "core/command.h"

namespace lark::claims {

void register_figure_commands(core::Registry& reg) { (void)reg; }

}  // namespace lark::claims
