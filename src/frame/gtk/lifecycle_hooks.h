// The exit paths of the window, bound to the session's clean-up functions.
#pragma once

#include "frame/gtk/frame.h"
#include "shell/services.h"

namespace lark::frame {

LifecycleHooks lifecycle_hooks(shell::Services& services);

}  // namespace lark::frame
