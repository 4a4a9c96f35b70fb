// After "setup", "unlock" and "lock" through the dispatcher, no copy of the
// master password is left anywhere in the process's readable memory: not in
// the request text, the parsed arguments, the command's captures, freed heap
// blocks or the stacks the command ran on.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "core/secure_bytes.h"
#include "shell/dispatcher.h"
#include "support/app_env.h"
#include "support/memory_scan.h"

namespace lark::shell {
namespace {

// The password, masked, so that the test itself never holds it in plain form:
// "tatsta-find-me-quietly-Okapi-Wren-9183-z", each byte XOR 0x5A. Long enough
// that a freed copy whose first bytes an allocator reuses for its own lists
// still leaves a run the scan finds.
testing::MaskedText password() {
  testing::MaskedText m;
  for (const char* p = "\x2e\x3b\x2e\x29\x2e\x3b\x77\x3c\x33\x34\x3e\x77\x37\x3f\x77\x2b\x2f\x33\x3f\x2e\x36\x23\x77\x15\x31\x3b\x2a\x33\x77\x0d\x28\x3f\x34\x77\x63\x6b\x62\x69\x77\x20"; *p; ++p)
    m.masked.push_back(static_cast<std::uint8_t>(*p));
  return m;
}

// Runs of this many bytes of the password count as a copy.
constexpr std::size_t kRun = 12;

// A request body with the password in it, built in one reserved buffer.
std::string body_with_password(std::string_view key) {
  std::string body;
  body.reserve(128);
  body += "{\"";
  body += key;
  body += "\":\"";
  password().append_to(body);
  body += "\"}";
  return body;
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
  // The scan itself works: a live copy is found, once, and a wiped one is not.
  {
    std::string live = body_with_password("password");
    EXPECT_EQ(testing::find_in_memory(password(), nullptr, kRun).size(), 1u);
    core::cleanse_string(live);
    EXPECT_EQ(testing::find_in_memory(password(), nullptr, kRun), std::vector<std::string>{});
  }
  EXPECT_EQ(run("setup", body_with_password("password")).json, "null");
  EXPECT_EQ(run("lock", "{}").json, "null");
  EXPECT_EQ(run("unlock", body_with_password("password")).json, "null");
  EXPECT_EQ(run("lock", "{}").json, "null");
  dispatcher.drain();
  EXPECT_EQ(testing::find_in_memory(password(), nullptr, kRun), std::vector<std::string>{});
}

}  // namespace
}  // namespace lark::shell
