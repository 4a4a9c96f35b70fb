// An EventSink that records every event, for tests. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace lark::platform {

class RecordingEventSink : public EventSink {
 public:
  using Events = std::vector<std::pair<std::string, std::string>>;

  void emit(std::string name, std::string payload_json) override {
    {
      std::lock_guard g(mu_);
      events_.emplace_back(std::move(name), std::move(payload_json));
    }
    cv_.notify_all();
  }
  // The events so far: name and payload text, in the order sent.
  Events events() const {
    std::lock_guard g(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard g(mu_);
    events_.clear();
  }
  // Waits until at least `n` events were recorded; false at the time-out.
  bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, timeout, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Events events_;
};

}  // namespace lark::platform
