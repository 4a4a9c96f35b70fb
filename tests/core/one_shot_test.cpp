// The one-message channel: a value, a sender gone without one, a wait that
// runs out, and a send after the receiver gave up.
#include "core/one_shot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace lark::core {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, ValueDropAndTimeOut) {
  {
    // An empty optional is a value like any other (no converting assignment).
    OneShot<std::optional<std::string>> ch;
    std::thread([tx = ch.sender()] { tx.send(std::nullopt); }).join();
    std::optional<std::optional<std::string>> got;
    EXPECT_EQ(ch.wait_for(10s, got), OneShot<std::optional<std::string>>::Outcome::Received);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
  {
    OneShot<int> ch;
    { auto tx = ch.sender(); auto copy = tx; }  // every sender gone, nothing sent
    std::optional<int> got;
    EXPECT_EQ(ch.wait_for(10s, got), OneShot<int>::Outcome::Dropped);
    EXPECT_FALSE(got);
  }
  {
    OneShot<int> ch;
    auto tx = ch.sender();
    std::optional<int> got;
    EXPECT_EQ(ch.wait_for(20ms, got), OneShot<int>::Outcome::TimedOut);
    tx.send(7);  // too late: dropped
    EXPECT_EQ(ch.wait_for(0ms, got), OneShot<int>::Outcome::Dropped);
    EXPECT_FALSE(got);
  }
}

}  // namespace
}  // namespace lark::core
