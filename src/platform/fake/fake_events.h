// An EventSink that records every event, for tests. Safe from any thread.
#pragma once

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
    std::lock_guard g(mu_);
    events_.emplace_back(std::move(name), std::move(payload_json));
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

 private:
  mutable std::mutex mu_;
  Events events_;
};

}  // namespace lark::platform
