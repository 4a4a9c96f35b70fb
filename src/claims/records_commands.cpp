// Claim record commands: symptom journal, deadlines, records requests, appointments, calendar export.
#include "core/command.h"

namespace lark::claims {

void register_record_commands(core::Registry& reg) { (void)reg; }

}  // namespace lark::claims
