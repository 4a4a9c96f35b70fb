// A quick-unlock check that answers as told and records its prompts, for tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/biometric.h"

namespace lark::platform {

// Each member locks `mu`, so a test changes `available` or `answer`, or reads `prompts`, under
// that same lock while another thread calls in.
class FakeBiometric : public Biometric {
 public:
  std::optional<std::string> kind() override {
    std::lock_guard g(mu);
    return available ? std::optional<std::string>("fingerprint") : std::nullopt;
  }
  BiometricResult confirm(std::string_view reason, int timeout_seconds) override {
    std::lock_guard g(mu);
    prompts.emplace_back(reason);
    last_timeout = timeout_seconds;
    // The answer always comes back with an empty detail, whatever was set.
    return BiometricResult{answer, {}};
  }

  std::mutex mu;
  bool available = true;
  BiometricOutcome answer = BiometricOutcome::Confirmed;
  std::vector<std::string> prompts;
  int last_timeout = 0;
};

}  // namespace lark::platform
