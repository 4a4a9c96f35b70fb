// Core dumps are off once disable_core_dumps has run (checked in a child, so
// the test runner itself keeps its settings).
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/process.h"

namespace lark::core {
namespace {

TEST(Process, CoreDumpsAreOff) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = disable_core_dumps();
    struct rlimit lim {};
    ::getrlimit(RLIMIT_CORE, &lim);
    ::_exit(ok && ::prctl(PR_GET_DUMPABLE) == 0 && lim.rlim_cur == 0 && lim.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace lark::core
