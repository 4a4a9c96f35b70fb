// How long a test waits for a state it needs (an event, a reply, a call that
// must not block) before it fails. The bound only ends a hang: a machine with
// every core busy takes seconds where an idle one takes milliseconds, so it
// sits far above that.
#pragma once

#include <chrono>

namespace lark::testing {

inline constexpr std::chrono::seconds kStateWait{120};

}  // namespace lark::testing
