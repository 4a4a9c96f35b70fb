// Document commands: catalogue, listing, tags, featured, page text, file commands.
#include "core/command.h"

namespace lark::documents {

void register_commands(core::Registry& reg) { (void)reg; }

}  // namespace lark::documents
