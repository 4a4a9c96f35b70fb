// Binds the window's exit paths to the session clean-up.
#include "frame/gtk/lifecycle_hooks.h"

namespace lark::frame {

LifecycleHooks lifecycle_hooks(shell::Services& services) {
  (void)services;
  // The session clean-up (automatic backup, staging removal) is not part of
  // this build yet: every exit path only closes or quits.
  return LifecycleHooks{};
}

}  // namespace lark::frame
