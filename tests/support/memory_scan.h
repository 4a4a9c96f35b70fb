// Finds every copy of a byte string in this process's readable memory: heap
// (live and freed blocks alike), stacks, globals and mapped files, read
// through /proc/self/mem.
//
// The needle is given masked (each byte XOR `mask`), so the test that looks
// for a secret never holds it in plain form itself; the scan unmasks one byte
// at a time as it compares. The scan takes its buffers straight from the
// system (mmap), never from the heap, so it neither overwrites the freed
// blocks it is looking at nor leaves a copy of what it read there.
//
// With `min_run`, a run of at least that many bytes of the text counts too,
// not only the whole text: an allocator that reuses the first bytes of a
// freed block for its lists leaves the rest of a copy there, and that rest
// still gives the secret away.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lark::testing {

// A secret kept masked in the test's own memory.
struct MaskedText {
  std::vector<std::uint8_t> masked;
  std::uint8_t mask = 0x5A;

  // Appends the plain text to `out` (for building a request body).
  void append_to(std::string& out) const {
    for (auto b : masked) out += static_cast<char>(b ^ mask);
  }
  // Whether `text` holds the plain text somewhere.
  bool occurs_in(std::string_view text) const {
    if (masked.empty() || text.size() < masked.size()) return false;
    for (std::size_t i = 0; i + masked.size() <= text.size(); ++i) {
      std::size_t k = 0;
      while (k < masked.size() && (static_cast<std::uint8_t>(text[i + k]) ^ mask) == masked[k]) ++k;
      if (k == masked.size()) return true;
    }
    return false;
  }
};

namespace scan_detail {

// Anonymous memory outside the heap, wiped and returned when done.
struct Mapped {
  explicit Mapped(std::size_t n) : size(n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ~Mapped() {
    if (!data) return;
    std::memset(data, 0, size);
    ::munmap(data, size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

}  // namespace scan_detail

// Where the text occurs in readable memory: one "address in mapping" line per
// copy (with `min_run`, per run of at least that many bytes of the text,
// "address: N bytes in mapping"). Sanitizer shadow and reserved ranges (above 4 GiB in one mapping),
// the kernel's vvar/vsyscall pages and the scan's own buffers are skipped. On
// a process whose memory cannot be read, `error` is set.
//
// With `pid`, the memory of that process instead (a child this process
// started; reading it needs the right to trace it, which a process that made
// itself undumpable gives only to root).
inline std::vector<std::string> find_in_memory(const MaskedText& needle, std::string* error = nullptr,
                                               std::size_t min_run = 0, pid_t pid = 0) {
  std::vector<std::string> found;
  const auto& m = needle.masked;
  if (m.empty()) return found;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return found;
  };
  // The map of the process, read whole before anything is scanned.
  scan_detail::Mapped maps(16 << 20);
  const std::string proc = pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
  const int maps_fd = ::open((proc + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps.data || maps_fd < 0) {
    if (maps_fd >= 0) ::close(maps_fd);
    return fail("cannot read this process's memory map");
  }
  std::size_t maps_len = 0;
  for (;;) {
    const ssize_t r = ::read(maps_fd, maps.data + maps_len, maps.size - 1 - maps_len);
    if (r <= 0) break;
    maps_len += static_cast<std::size_t>(r);
  }
  ::close(maps_fd);
  maps.data[maps_len] = 0;

  scan_detail::Mapped buf(1 << 20);
  const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (!buf.data || mem < 0) {
    if (mem >= 0) ::close(mem);
    return fail("cannot read this process's memory");
  }
  const auto first = static_cast<std::uint8_t>(m[0] ^ needle.mask);
  // The scan's own buffers, skipped when this process is the one scanned.
  auto own_range = [&](const scan_detail::Mapped& area) {
    const auto lo = reinterpret_cast<unsigned long>(area.data);
    return pid == 0 ? std::pair<unsigned long, unsigned long>{lo, lo + area.size} : std::pair<unsigned long, unsigned long>{0, 0};
  };
  const std::pair<unsigned long, unsigned long> own[] = {own_range(maps), own_range(buf)};
  // Runs: every run of `run` bytes holds one of these anchors whole, the
  // `kAnchor` bytes of the text from each multiple of `step`; the C library's
  // memmem finds them fast even in an unoptimised build, and each hit is
  // widened to the whole run around it.
  const std::size_t run = min_run == 0 ? m.size() : std::min(min_run, m.size());
  constexpr std::size_t kAnchor = 4;
  const std::size_t anchor = std::min(kAnchor, run);
  const std::size_t step = run - anchor + 1;
  auto plain = [&](std::size_t k) { return static_cast<std::uint8_t>(m[k] ^ needle.mask); };
  std::set<unsigned long> run_starts;  // a run holding several anchors counts once
  auto find_runs = [&](std::size_t n, unsigned long at, std::string_view mapping) {
    for (std::size_t k = 0; k + anchor <= m.size(); k += step) {
      std::uint8_t bytes[kAnchor];
      for (std::size_t i = 0; i < anchor; ++i) bytes[i] = plain(k + i);
      const std::uint8_t* from = buf.data;
      while (const void* hit = ::memmem(from, static_cast<std::size_t>(buf.data + n - from), bytes, anchor)) {
        const auto p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf.data);
        std::size_t back = 0;
        while (back < k && back < p && buf.data[p - back - 1] == plain(k - back - 1)) ++back;
        std::size_t fwd = 0;
        while (k + fwd < m.size() && p + fwd < n && buf.data[p + fwd] == plain(k + fwd)) ++fwd;
        if (back + fwd >= run && run_starts.insert(at + p - back).second) {
          char where[80];
          std::snprintf(where, sizeof where, "%lx: %zu bytes in ", at + p - back, back + fwd);
          found.push_back(std::string(where) + std::string(mapping));
        }
        from = static_cast<const std::uint8_t*>(hit) + 1;
      }
    }
  };
  const std::string_view text(reinterpret_cast<const char*>(maps.data), maps_len);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.data(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
    if (hi - lo > (1ul << 32)) continue;  // sanitizer shadow: reserved, never data
    if (line.find("[vvar") != std::string_view::npos || line.find("[vsyscall]") != std::string_view::npos) continue;
    for (unsigned long at = lo; at < hi;) {
      bool skipped = false;
      std::size_t want = std::min<unsigned long>(buf.size, hi - at);
      for (const auto& [olo, ohi] : own) {
        if (at >= olo && at < ohi) {
          at = ohi;
          skipped = true;
          break;
        }
        if (at < olo && olo - at < want) want = olo - at;
      }
      if (skipped) continue;
      const ssize_t got = ::pread(mem, buf.data, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const auto n = static_cast<std::size_t>(got);
      if (run < m.size()) {
        find_runs(n, at, line);
      } else {
        for (std::size_t i = 0; i + m.size() <= n; ++i) {
          const void* hit = std::memchr(buf.data + i, first, n - m.size() + 1 - i);
          if (!hit) break;
          i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf.data);
          std::size_t k = 1;
          while (k < m.size() && (buf.data[i + k] ^ needle.mask) == m[k]) ++k;
          if (k == m.size()) {
            char where[64];
            std::snprintf(where, sizeof where, "%lx in ", at + i);
            found.push_back(std::string(where) + std::string(line));
          }
        }
      }
      // Overlap so a copy across two reads is still seen.
      at += n > m.size() ? n - m.size() + 1 : n;
    }
  }
  ::close(mem);
  return found;
}

}  // namespace lark::testing
