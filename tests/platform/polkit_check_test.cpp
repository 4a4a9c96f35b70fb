// The polkit check reports itself unavailable, and never prompts, when no
// authority answers on the system bus.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/linux/polkit_check.h"

namespace lark::platform {
namespace {

TEST(PolkitCheck, UnavailableWithoutASystemBus) {
  std::optional<std::string> old;
  if (const char* v = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old = v;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lark-test-bus", 1);
  auto check = make_polkit_check();
  EXPECT_EQ(check->kind(), std::nullopt);
  EXPECT_EQ(check->confirm("unlock your Larkspindle", 5).outcome, BiometricOutcome::Unavailable);
  if (old) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace lark::platform
