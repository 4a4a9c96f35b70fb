// Installs the settle functions of the whole-vault operations before any test
// runs, as the program's start-up does (register_operation_commands), so that
// tests which unlock or set up a vault directly settle an erase or restore cut
// short as the program would. Linked into every test program that links the
// whole-vault operations.
#include "vault_operations/operation_settlers.h"

namespace {

[[maybe_unused]] const bool installed = (lark::vault::install_operation_settlers(), true);

}  // namespace
