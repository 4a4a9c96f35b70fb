// After "setup", "unlock" and "lock" through the dispatcher, no copy of the
// master password is left anywhere in the process's readable memory: not in
// the request text, the parsed arguments, the command's captures, freed heap
// blocks or the stacks the command ran on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "core/secure_bytes.h"
#include "shell/dispatcher.h"
#include "support/app_env.h"

namespace lark::shell {
namespace {

constexpr std::uint8_t kMask = 0x5A;

// The password, masked, so that the test itself never holds it in plain form.
std::vector<std::uint8_t> masked_password() {
  // "tatsta-find-me-1234567", each byte XOR 0x5A.
  const char* masked = "\x2e\x3b\x2e\x29\x2e\x3b\x77\x3c\x33\x34\x3e\x77\x37\x3f\x77\x6b\x68\x69\x6e\x6f\x6c\x6d";
  std::vector<std::uint8_t> out;
  for (const char* p = masked; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p));
  return out;
}

// A request body with the password in it, built in one reserved buffer.
std::string body_with_password(std::string_view key) {
  std::string body;
  body.reserve(128);
  body += "{\"";
  body += key;
  body += "\":\"";
  for (auto b : masked_password()) body += static_cast<char>(b ^ kMask);
  body += "\"}";
  return body;
}

// Every place in readable memory where the password occurs.
std::vector<std::string> find_password() {
  const auto needle = masked_password();
  std::vector<std::string> found;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) {
    ADD_FAILURE() << "cannot read this process's memory";
    return found;
  }
  char line[512];
  std::vector<std::uint8_t> buf(1 << 20);
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
    if (hi - lo > (1ul << 32)) continue;  // sanitizer shadow: reserved, never data
    std::string name = line;
    if (name.find("[vvar") != std::string::npos || name.find("[vsyscall]") != std::string::npos) continue;
    for (unsigned long at = lo; at < hi;) {
      std::size_t want = std::min<unsigned long>(buf.size(), hi - at);
      ssize_t got = ::pread(mem, buf.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      const auto n = static_cast<std::size_t>(got);
      const auto first = static_cast<std::uint8_t>(needle[0] ^ kMask);
      for (std::size_t i = 0; i + needle.size() <= n; ++i) {
        const void* hit = std::memchr(buf.data() + i, first, n - needle.size() + 1 - i);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf.data());
        std::size_t k = 1;
        while (k < needle.size() && (buf[i + k] ^ kMask) == needle[k]) ++k;
        if (k == needle.size()) {
          std::ostringstream where;
          where << std::hex << (at + i) << " in " << name.substr(0, name.size() - 1);
          found.push_back(where.str());
        }
      }
      // Overlap so a copy across two reads is still seen.
      at += n > needle.size() ? n - needle.size() + 1 : n;
    }
  }
  std::fclose(maps);
  ::close(mem);
  return found;
}

TEST(PasswordMemory, NoCopyAfterSetupUnlockAndLock) {
  testing::AppFolderEnv env;  // the real Argon2id: its own buffers are checked too
  Services services;
  Dispatcher dispatcher(build_registry(), services);
  auto run = [&](const char* name, std::string body) {
    std::promise<Reply> done;
    auto reply = done.get_future();
    dispatcher.dispatch(name, CallBody::json_text(std::move(body)), [&](Reply r) { done.set_value(std::move(r)); });
    return reply.get();
  };
  // The scan itself works: a live copy is found.
  {
    std::string live = body_with_password("password");
    EXPECT_EQ(find_password().size(), 1u);
    core::cleanse_string(live);
  }
  EXPECT_EQ(run("setup", body_with_password("password")).json, "null");
  EXPECT_EQ(run("lock", "{}").json, "null");
  EXPECT_EQ(run("unlock", body_with_password("password")).json, "null");
  EXPECT_EQ(run("lock", "{}").json, "null");
  dispatcher.drain();
  auto found = find_password();
  EXPECT_TRUE(found.empty()) << found.size() << " copies, the first at " << found.front();
}

}  // namespace
}  // namespace lark::shell
