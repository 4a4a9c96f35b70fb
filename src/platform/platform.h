// The ports through which the application reaches the desktop.
//
// Each facility is an interface here, with a Linux implementation in
// platform/linux (or frame/ where it needs GTK) and a fake in platform/fake that
// tests drive. Platform bundles the ports one process uses; members that are not
// wired yet stay null and their callers fall back to "unavailable".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/biometric.h"
#include "platform/desktop.h"
#include "platform/handoff.h"
#include "platform/keyring.h"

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

// Named events to the page ("menu://lock", "open://files", "sync-phone", …).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `name` with `payload_json` (JSON text, "null" for no payload). Safe to
  // call from any thread; never waits for the page, and a page that is not
  // listening simply misses the event.
  virtual void emit(std::string name, std::string payload_json) = 0;
};

struct Platform {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Desktop> desktop;  // file manager and launcher badge
  std::shared_ptr<Keyring> keyring;  // the saved sign-in key
  std::shared_ptr<Biometric> biometric;  // the check before a saved sign-in is used
  std::shared_ptr<Previewer> previewer;  // a document's preview
  std::shared_ptr<SharePicker> share;    // the application chooser for sharing
  std::shared_ptr<DragOut> drag_out;     // file drags out of the window
  std::shared_ptr<PdfPrinter> pdf;       // the print view to a PDF file
};

}  // namespace lark::platform
