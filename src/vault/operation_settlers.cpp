// The settle functions of the whole-vault operations, installed into the store.
#include "vault/operation_settlers.h"

#include "vault/backup.h"
#include "vault/erase.h"
#include "vault/pending_operation.h"

namespace lark::vault {

void install_operation_settlers() {
  set_operation_settler("erase", settle_erase);
  set_operation_settler("restore", settle_restore);
}

}  // namespace lark::vault
