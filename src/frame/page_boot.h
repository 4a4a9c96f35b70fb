// Why the page boots, and what it must be told then.
//
// The page's web process is renewed at each lock, restore and erase (so no
// password typed into it outlives them), and may crash; each time the page
// boots again. A boot is not a program start: only the first page of the run
// may open the vault with the saved sign-in by itself. A message the old page
// had not shown (the end of a restore) is held here until the new page has
// shown it and it was closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lark::frame {

enum class BootReason { Start, Reload, Lock, Restore, Erase, Crash };

std::string_view boot_reason_name(BootReason reason);

// A page that crashes this many times in a row without showing a screen is
// not loaded again; the window says so instead.
inline constexpr int kCrashReloads = 3;

class PageBoots {
 public:
  // What the booting page is told: {"reason": ..., "message": <held or null>}.
  // A boot the frame did not start (the page reloading itself) is a "reload".
  core::Json take_boot();
  // The frame ends the page's process for `why`; the next boot says so.
  void renewing(BootReason why) { next_ = why; }
  // The page's process ended by itself. True: load the page again. False: it
  // crashed kCrashReloads times in a row without showing a screen.
  bool crashed();
  // A page showed its first screen: the crash count starts again.
  void shown() { crashes_in_a_row_ = 0; }
  void hold_message(core::Json message) { message_ = std::move(message); }
  void message_seen() { message_.reset(); }
  bool holds_message() const { return message_.has_value(); }

 private:
  BootReason next_ = BootReason::Start;
  std::optional<core::Json> message_;
  int crashes_in_a_row_ = 0;
};

// What "plugin:page|renew" asks: why ("restore" or "erase"; a lock renews
// the page on its own) and the message to hold (an object, or null for none).
struct RenewRequest {
  BootReason reason;
  std::optional<core::Json> message;
};
RenewRequest read_renew_request(std::string_view command, std::string_view body);

// The state the page reports with "plugin:page|shown": "setup", "locked",
// "unlocked" or "error".
std::string read_shown_state(std::string_view command, std::string_view body);

}  // namespace lark::frame
