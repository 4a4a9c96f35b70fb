// Peak-memory helpers shared by the benchmarks: read a /proc/self/status
// field, and reset the peak resident set so the next peak is what the
// measured work needed.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace lark::bench {

// A "VmRSS"-style field of /proc/self/status in KiB; -1 when absent.
inline long proc_status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Hands freed heap memory back to the system and resets the peak resident set
// to the current one (Linux 4.0+).
inline void reset_peak_rss() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace lark::bench
