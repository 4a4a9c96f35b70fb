// The window's side of handing documents to the desktop: the application
// chooser for sharing, file drags out of the window, and printing the page to a
// PDF file through WebKit's print operation and the GTK file printer.
//
// The ports are called from command workers. Each call posts its GTK work to
// the main context and, where it needs an answer, waits for it over a
// one-message channel with a bound; called on the main thread it runs at once.
// After detach() (the loop has ended) nothing can be handed over any more.
#pragma once

#include <atomic>
#include <memory>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "frame/gtk/ports.h"
#include "platform/handoff.h"

namespace lark::frame {

class GtkHandoff final : public platform::SharePicker,
                         public platform::DragOut,
                         public platform::PdfPrinter,
                         public std::enable_shared_from_this<GtkHandoff> {
 public:
  GtkHandoff(Frame* frame, std::shared_ptr<GtkAppHandle> handle);
  ~GtkHandoff() override;

  std::optional<platform::MainAnswer> show(const std::filesystem::path& file, platform::Anchor anchor,
                                           std::chrono::milliseconds wait) override;
  void dismiss() override;
  std::optional<bool> button_down(std::chrono::milliseconds wait) override;
  std::optional<platform::MainAnswer> start(const std::filesystem::path& file,
                                            std::chrono::milliseconds wait) override;
  void print(const std::filesystem::path& out, std::optional<platform::PageSize> size, Done done) override;

  // Main thread only: the frame is going away.
  void detach();

  // Used by the C callbacks (main thread).
  void on_chooser_closed(GtkPopover* popover);
  void print_with(const std::string& printer, const std::filesystem::path& out,
                  std::optional<platform::PageSize> size, Done done);

 private:
  void post(std::function<void()> fn);
  WebKitWebView* view() const;

  Frame* frame_;  // main thread only
  std::shared_ptr<GtkAppHandle> handle_;
  std::atomic<bool> detached_{false};
  GtkPopover* chooser_ = nullptr;  // the share chooser on screen, main thread only
  std::string file_printer_;       // found once, main thread only
};

}  // namespace lark::frame
