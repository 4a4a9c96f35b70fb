// The process-wide replacement of operator new and delete that wipes each
// block before freeing it. new allocates with malloc, delete wipes the block's
// usable size (malloc_usable_size, which the sanitizers' allocator answers
// too) and frees it. The aligned forms are left to the library: they pair
// with each other, and nothing that holds text is over-aligned.
#include "core/wiping_heap.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace lark::core {

namespace {
std::atomic<bool> g_wiping{true};
}  // namespace

void wipe_bytes(void* p, std::size_t n) noexcept {
  if (p && n) ::explicit_bzero(p, n);
}

void wipe_heap_block(void* p) noexcept {
  if (p) ::explicit_bzero(p, ::malloc_usable_size(p));
}

bool heap_wiping() noexcept { return g_wiping.load(std::memory_order_relaxed); }
void set_heap_wiping(bool on) noexcept { g_wiping.store(on, std::memory_order_relaxed); }

}  // namespace lark::core

namespace {

void* allocate(std::size_t n) {
  for (;;) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}

void* allocate_nothrow(std::size_t n) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}

void release(void* p) noexcept {
  if (!p) return;
  if (lark::core::heap_wiping()) lark::core::wipe_heap_block(p);
  std::free(p);
}

}  // namespace

// The linker is asked for this symbol (see CMakeLists.txt), which brings the
// replacements below into every program that links lark_core, also when a
// runtime linked before it (a sanitizer's) defines operator new itself.
extern "C" void lark_wiping_heap_linked() {}

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
