// The ports through which the application reaches the desktop.
//
// Each facility is an interface here, with a Linux implementation in
// platform/linux (or frame/ where it needs GTK) and a fake in platform/fake that
// tests drive. Platform bundles the ports one process uses; members that are not
// wired yet stay null and their callers fall back to "unavailable".
#pragma once

#include <functional>
#include <memory>

namespace lark::platform {

// The application as a whole: exit, and running work on the UI main thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Ends the process in an orderly way with the given exit code.
  virtual void request_exit(int code) = 0;
  // Runs `fn` on the main thread (at once when already there).
  virtual void run_on_main(std::function<void()> fn) = 0;
};

struct Platform {
  std::shared_ptr<AppHandle> app;
};

}  // namespace lark::platform
