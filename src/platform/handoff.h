// The ports that hand a document's staged copy to the desktop (preview, share,
// drag-out) and the one that prints the page's print view to a PDF file.
//
// The command bodies call them from the command worker. Implementations that
// need GTK post their work to the main context and wait for it over a
// one-message channel (core/one_shot.h), never holding the AppState lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lark::platform {

// The desktop's previewer. May be called from any thread.
class Previewer {
 public:
  virtual ~Previewer() = default;
  // Shows the file without waiting for the previewer to open. Throws
  // std::runtime_error with the system's text when nothing could be started.
  virtual void show(const std::filesystem::path& file, const std::string& title) = 0;
  // Whether anything can show a file of this name now (the desktop's
  // previewer, or an application for the file's type); asked before a
  // decrypted copy is written for it. May wait briefly on the session bus.
  virtual bool available(const std::string& file_name) = 0;
  // Closes a preview this process opened; never fails.
  virtual void close() = 0;
};

// A rectangle of the web view in page coordinates (points, origin top left).
struct Anchor {
  double x = 0, y = 0, width = 0, height = 0;
};

// What a main-thread task answered: nothing (success) or an error text. None
// at all when the wait ran out.
using MainAnswer = std::optional<std::string>;

// The application chooser for sharing a file, shown next to a page button.
class SharePicker {
 public:
  virtual ~SharePicker() = default;
  // Shows the chooser for `file` pointing at `anchor`; answers success once it
  // is on screen, an error text when it cannot be shown, and none when the
  // main thread did not answer within `wait`. Throws std::runtime_error when
  // the work cannot be handed to the main thread.
  virtual std::optional<MainAnswer> show(const std::filesystem::path& file, Anchor anchor,
                                         std::chrono::milliseconds wait) = 0;
  // Takes down a chooser that is still open; never fails.
  virtual void dismiss() = 0;
};

// Turning a pointer drag begun on the page into a file drag.
class DragOut {
 public:
  virtual ~DragOut() = default;
  // Whether a pointer button is held down over the window right now: none
  // when the main thread did not answer within `wait`. Throws
  // std::runtime_error when the work cannot be handed over.
  virtual std::optional<bool> button_down(std::chrono::milliseconds wait) = 0;
  // Starts a copy drag of `file` under the pointer, as for SharePicker::show.
  virtual std::optional<MainAnswer> start(const std::filesystem::path& file, std::chrono::milliseconds wait) = 0;
};

// A page size in points.
struct PageSize {
  double width = 0, height = 0;
};

// Prints the window's current page to a PDF file.
class PdfPrinter {
 public:
  virtual ~PdfPrinter() = default;
  // Called exactly once with none when `out` holds the whole PDF, or with the
  // reason it failed. When the printer is dropped without calling it (the
  // main loop has ended) the callback object is destroyed uncalled.
  using Done = std::function<void(std::optional<std::string> failure)>;
  // Starts printing to the file `out` (which this call may create or
  // replace) and returns at once. `size`, when given, sizes every page.
  // Throws std::runtime_error when the work cannot be handed over.
  virtual void print(const std::filesystem::path& out, std::optional<PageSize> size, Done done) = 0;
};

}  // namespace lark::platform
