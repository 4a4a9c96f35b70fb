// Linked into every benchmark: LARK_BENCH_HEAP_WIPING=off runs the benchmark
// with the wiping of freed memory switched off, to measure what it costs.
#include <cstdlib>
#include <string_view>

#include "core/wiping_heap.h"

namespace {
[[maybe_unused]] const bool g_switched = [] {
  const char* v = std::getenv("LARK_BENCH_HEAP_WIPING");
  if (v && std::string_view(v) == "off") lark::core::set_heap_wiping(false);
  return true;
}();
}  // namespace
