/*
 * Tries both protections, setrlimit even after prctl fails, and reports true only if both
 * succeeded.
 */
#include "core/process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace lark::core {

bool disable_core_dumps() {
  bool ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  struct rlimit none {0, 0};
  ok = ::setrlimit(RLIMIT_CORE, &none) == 0 && ok;
  return ok;
}

}  // namespace lark::core
