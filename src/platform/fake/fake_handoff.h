// Fakes of the handoff ports that record their calls, for tests.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/handoff.h"

namespace lark::platform {

class FakePreviewer : public Previewer {
 public:
  void show(const std::filesystem::path& file, const std::string& title) override {
    std::lock_guard g(mu);
    if (fail_show) throw std::runtime_error(*fail_show);
    shown.emplace_back(file, title);
  }
  bool available(const std::string& file_name) override {
    std::lock_guard g(mu);
    asked.push_back(file_name);
    return can_show;
  }
  void close() override {
    std::lock_guard g(mu);
    ++closes;
  }
  std::mutex mu;
  std::vector<std::pair<std::filesystem::path, std::string>> shown;
  std::vector<std::string> asked;  // the names available() was asked about
  bool can_show = true;            // what available() answers
  std::optional<std::string> fail_show;  // when set, show() throws it
  int closes = 0;
};

class FakeSharePicker : public SharePicker {
 public:
  std::optional<MainAnswer> show(const std::filesystem::path& file, Anchor anchor,
                                 std::chrono::milliseconds) override {
    std::lock_guard g(mu);
    shown.emplace_back(file, anchor);
    return answer;
  }
  void dismiss() override {
    std::lock_guard g(mu);
    ++dismissals;
  }
  std::mutex mu;
  std::vector<std::pair<std::filesystem::path, Anchor>> shown;
  std::optional<MainAnswer> answer = MainAnswer{};  // what show() answers
  int dismissals = 0;
};

class FakeDragOut : public DragOut {
 public:
  std::optional<bool> button_down(std::chrono::milliseconds) override { return down; }
  std::optional<MainAnswer> start(const std::filesystem::path& file, std::chrono::milliseconds) override {
    std::lock_guard g(mu);
    started.push_back(file);
    return MainAnswer{};
  }
  std::mutex mu;
  std::optional<bool> down = true;  // none: the main thread did not answer
  std::vector<std::filesystem::path> started;
};

// Keeps each print's completion for the test to run, with whatever file it
// wants the print to have left.
class FakePdfPrinter : public PdfPrinter {
 public:
  struct Call {
    std::filesystem::path out;
    std::optional<PageSize> size;
    Done done;
  };
  void print(const std::filesystem::path& out, std::optional<PageSize> size, Done done) override {
    std::lock_guard g(mu);
    if (on_print) {
      on_print(out, size, std::move(done));
      return;
    }
    calls.push_back(Call{out, size, std::move(done)});
  }
  std::mutex mu;
  std::vector<Call> calls;
  // When set, runs in place of recording the call.
  std::function<void(const std::filesystem::path&, std::optional<PageSize>, Done)> on_print;
};

}  // namespace lark::platform
