// The settle functions of the whole-vault operations, installed into the store.
#include "vault_operations/operation_settlers.h"

#include "vault_operations/backup.h"
#include "vault_operations/erase.h"
#include "vault/pending_operation.h"

namespace lark::vault {

void install_operation_settlers() {
  set_operation_settler("erase", settle_erase);
  set_operation_settler("restore", settle_restore);
}

}  // namespace lark::vault
