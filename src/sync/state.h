// The desktop side of phone sync: the managed SyncPhoneState.
#pragma once

#include <mutex>

namespace lark::sync {

struct SyncPhoneState {
  std::mutex mu;
};

}  // namespace lark::sync
