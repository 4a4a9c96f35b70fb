// The process-wide replacement of operator new and delete that wipes each
// block before freeing it. new allocates with malloc, delete wipes the block's
// usable size (malloc_usable_size, which the sanitizers' allocator answers
// too) and frees it; in blocks of 32 MiB and more, pages never written are
// left out (see wipe_written_pages). The aligned forms are left to the library: they pair
// with each other, and nothing that holds text is over-aligned.
#include "core/wiping_heap.h"

#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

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

namespace {

// Blocks at least this large are wiped page by page, skipping pages never written.
constexpr std::size_t kPageCheckedWipe = 32u << 20;

// Wipes [p, p + n), leaving out whole pages that have never been written: a
// page neither in memory nor swapped out holds nothing (it reads as zeros),
// and writing zeros to it would only fault it in. A large buffer freed
// before it was filled (a document read that a lock ended) is then wiped in
// the time its written part takes. Wipes everything when the page map cannot
// be read.
void wipe_written_pages(unsigned char* p, std::size_t n) noexcept {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p), end = start + n;
  const std::uintptr_t first = (start + page - 1) & ~(page - 1), last = end & ~(page - 1);
  const int fd = first < last ? ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    ::explicit_bzero(p, n);
    return;
  }
  ::explicit_bzero(p, first - start);
  ::explicit_bzero(reinterpret_cast<void*>(last), end - last);
  constexpr std::uint64_t kPresent = 1ull << 63, kSwapped = 1ull << 62;
  std::uint64_t entries[512];
  for (std::uintptr_t at = first; at < last;) {
    const std::size_t count = std::min<std::size_t>(std::size(entries), (last - at) / page);
    const ssize_t got = ::pread(fd, entries, count * sizeof entries[0], static_cast<off_t>(at / page * sizeof entries[0]));
    if (got != static_cast<ssize_t>(count * sizeof entries[0])) {
      ::explicit_bzero(reinterpret_cast<void*>(at), last - at);
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (entries[i] & (kPresent | kSwapped)) ::explicit_bzero(reinterpret_cast<void*>(at + i * page), page);
    }
    at += count * page;
  }
  ::close(fd);
}

}  // namespace

void wipe_heap_block(void* p) noexcept {
  if (!p) return;
  const std::size_t n = ::malloc_usable_size(p);
  if (n >= kPageCheckedWipe) {
    wipe_written_pages(static_cast<unsigned char*>(p), n);
  } else {
    ::explicit_bzero(p, n);
  }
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
