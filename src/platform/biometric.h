// The quick-unlock check port: asks the desktop to confirm that the person at
// the keyboard is the logged-in user (a fingerprint where the system has one
// set up, else the login password). On Linux this is a polkit authorisation of
// an action of ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lark::platform {

enum class BiometricOutcome {
  Confirmed,    // the user proved who they are
  Denied,       // the check failed or was refused
  Cancelled,    // the user dismissed the prompt
  Unavailable,  // no authority answers, or our action is not installed
  TimedOut,     // no answer within the wait
};

struct BiometricResult {
  BiometricOutcome outcome = BiometricOutcome::Unavailable;
  std::string detail;  // the system's text, when it gave one
};

class Biometric {
 public:
  virtual ~Biometric() = default;
  // The kind of check on offer ("fingerprint"), or none when unavailable.
  // Never shows anything.
  virtual std::optional<std::string> kind() = 0;
  // Shows the system's prompt with `reason` and waits for the answer, at most
  // `timeout_seconds`. Runs on a worker thread, never the UI thread.
  virtual BiometricResult confirm(std::string_view reason, int timeout_seconds) = 0;
};

}  // namespace lark::platform
