// The frame's ports for the rest of the program: the application handle (exit,
// work posted to the main thread) and the sink that sends events to the page.
// Both may be used from any thread; they post to the GTK main loop, and after
// detach() their work finds no frame and does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <glib.h>

#include "frame/gtk/frame.h"
#include "platform/platform.h"

namespace lark::frame {

class GtkAppHandle final : public platform::AppHandle {
 public:
  explicit GtkAppHandle(Frame* frame) : frame_(frame), main_thread_(std::this_thread::get_id()) {}

  // Posted behind pending work, so a reply already on its way is written first.
  void request_exit(int code) override {
    post(G_PRIORITY_LOW, [this, code] {
      if (frame_) frame_->quit(code);
    });
  }

  void run_on_main(std::function<void()> fn) override {
    if (std::this_thread::get_id() == main_thread_) {
      fn();
      return;
    }
    post(G_PRIORITY_DEFAULT, std::move(fn));
  }

  // Called once the loop has ended: later requests find no frame.
  void detach() { frame_ = nullptr; }

 private:
  // Posted to the default main context; when the loop has already ended the
  // task never runs.
  static void post(int priority, std::function<void()> fn) {
    auto* box = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        priority,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  Frame* frame_;
  std::thread::id main_thread_;
};

class PageEventSink final : public platform::EventSink {
 public:
  PageEventSink(Frame* frame, std::shared_ptr<GtkAppHandle> handle) : frame_(frame), handle_(std::move(handle)) {}

  void emit(std::string name, std::string payload_json) override {
    handle_->run_on_main([this, name = std::move(name), payload = std::move(payload_json)] {
      if (frame_) frame_->emit_now(name, payload);
    });
  }

  void detach() { frame_ = nullptr; }

 private:
  Frame* frame_;
  std::shared_ptr<GtkAppHandle> handle_;
};

}  // namespace lark::frame
