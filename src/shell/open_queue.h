// Paths the desktop asked the application to open, waiting for the page.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lark::shell {

struct OpenQueue {
  std::mutex mu;
  std::vector<std::string> paths;

  void push(std::vector<std::string> more) {
    std::lock_guard g(mu);
    for (auto& p : more) paths.push_back(std::move(p));
  }
  std::vector<std::string> take() {
    std::lock_guard g(mu);
    std::vector<std::string> out;
    out.swap(paths);
    return out;
  }
};

}  // namespace lark::shell
