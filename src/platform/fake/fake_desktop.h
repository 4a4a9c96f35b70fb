// A Desktop that records every call, for tests; can be told to fail.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace lark::platform {

class FakeDesktop : public Desktop {
 public:
  void reveal(const std::filesystem::path& folder) override {
    std::lock_guard g(mu);
    if (fail_with) throw std::runtime_error(*fail_with);
    revealed.push_back(folder);
  }
  void set_badge(std::optional<std::int64_t> count) override {
    std::lock_guard g(mu);
    if (fail_with) throw std::runtime_error(*fail_with);
    badges.push_back(count);
  }

  std::mutex mu;
  std::vector<std::filesystem::path> revealed;          // folders, in call order
  std::vector<std::optional<std::int64_t>> badges;      // badge calls; none = cleared
  std::optional<std::string> fail_with;                 // when set, every call throws this text
};

}  // namespace lark::platform
