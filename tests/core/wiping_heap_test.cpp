// Wiping freed heap blocks, also large ones written only in part.
#include "core/wiping_heap.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lark::core {
namespace {

// A large block written here and there, at its edges and in the middle, is
// zero everywhere after the wipe; small blocks too.
TEST(WipingHeap, EveryWrittenByteOfABlockIsWiped) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t size : {std::size_t{100}, std::size_t{1} << 20, (std::size_t{64} << 20) + 123}) {
    SCOPED_TRACE(size);
    auto* p = static_cast<unsigned char*>(std::malloc(size));
    ASSERT_NE(p, nullptr);
    const std::size_t usable = ::malloc_usable_size(p);
    // The first and last bytes, one byte in every 7th page, a run across a page boundary.
    p[0] = 0xA5;
    p[usable - 1] = 0xA5;
    for (std::size_t at = page / 2; at < usable; at += 7 * page) p[at] = 0xA5;
    const std::size_t run = std::min(usable / 2, usable - 2 * page);
    std::memset(p + run, 0xA5, std::min(2 * page, usable - run));
    wipe_heap_block(p);
    EXPECT_TRUE(std::all_of(p, p + usable, [](unsigned char b) { return b == 0; }));
    std::free(p);
  }
}

}  // namespace
}  // namespace lark::core
