// For tests that must act while another thread of the process waits (on a
// lock, a condition, a read): they wait until the kernel reports that thread
// asleep, instead of pausing for a while and hoping it got there.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace lark::testing {

// The calling thread's id, as /proc/self/task names it.
inline pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits until thread `tid` of this process is asleep in the kernel; false
// when it is not within `bound`, which only ends a hang.
inline bool wait_until_asleep(pid_t tid, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    // "tid (name) S ...": the state follows the name, which may hold spaces.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size()) {
      const char state = stat[close + 2];
      if (state == 'S' || state == 'D') return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
}

}  // namespace lark::testing
