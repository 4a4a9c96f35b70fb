// The managed state and platform ports of one running application.
#pragma once

#include "platform/platform.h"
#include "shell/open_queue.h"
#include "sync/state.h"
#include "vault/state.h"

namespace lark::shell {

struct Services {
  vault::AppState state;
  OpenQueue queue;
  sync::SyncPhoneState sync;
  platform::Platform platform;
};

}  // namespace lark::shell
