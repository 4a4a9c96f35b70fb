// The process entry of Larkspindle.
//
// Makes sure the standard descriptors exist, ignores SIGPIPE, names the main
// thread and hands over to run_app, which returns when the event loop ends.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/process.h"
#include "frame/gtk/run.h"
#include "shell/dispatcher.h"

#if defined(__SANITIZE_ADDRESS__)
// GTK, fontconfig and WebKit keep process-lifetime allocations they never free.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

// Opens "/dev/null" in place of each of the descriptors 0, 1 and 2 that is
// closed; aborts when that is impossible.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) < 0) std::abort();
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_descriptors();
  lark::core::disable_core_dumps();  // the master password and keys pass through this process
  std::signal(SIGPIPE, SIG_IGN);
  pthread_setname_np(pthread_self(), "main");
  const int status = lark::frame::run_app(argc, argv, [] { return lark::shell::build_registry(); });
  std::fflush(stdout);
  return status;
}
