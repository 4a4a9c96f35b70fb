// Freed memory is wiped: every block the program's C++ code gives back (every
// std::string, vector and JSON value, ours and the libraries') is overwritten
// with zeros before it returns to the allocator, so document text, notes,
// replies and request bodies leave no copy in freed memory once they are done
// with. The vault database's own allocations are wiped the same way (see
// vault/db.h). Memory freed by C libraries with free() is not covered; code
// that hands such buffers around wipes them itself.
//
// The replacement operator new and delete live in wiping_heap.cpp; every
// program that links lark_core links them (the library asks the linker for
// the file). Thread-safe.
#pragma once

#include <cstddef>

namespace lark::core {

// Overwrites `n` bytes at `p` with zeros in a way the compiler cannot drop.
void wipe_bytes(void* p, std::size_t n) noexcept;

// Overwrites the whole of a heap block from malloc/new (its usable size)
// with zeros; nothing for a null pointer. In a large block, pages that were
// never written (neither in memory nor swapped out: they hold nothing) are
// left as they are rather than faulted in.
void wipe_heap_block(void* p) noexcept;

// Whether freed blocks are wiped: on from the start. Benchmarks turn it off to
// measure what the wiping costs; nothing else does.
bool heap_wiping() noexcept;
void set_heap_wiping(bool on) noexcept;

}  // namespace lark::core
