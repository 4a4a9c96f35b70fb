// Gives the store the settle functions of the whole-vault operations built on
// it (erase, restore), so that a start after a crash finishes or undoes them
// (vault/pending_operation.h). Called once at start-up by
// register_operation_commands; test programs that unlock or set up a vault
// without the commands call it themselves.
#pragma once

namespace lark::vault {

void install_operation_settlers();

}  // namespace lark::vault
