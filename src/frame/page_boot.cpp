/*
 * Keeps the page's boot state: the reason the next boot will report, a held message, and a count
 * of crashes in a row. The frame sets the reason with renewing or crashed, and take_boot hands it
 * to the booting page and resets it to Reload. A held message is repeated at every boot until
 * message_seen clears it. read_renew_request and read_shown_state check the bodies of the two page
 * commands and report bad arguments through core::Args.
 */
#include "frame/page_boot.h"

#include "core/args.h"

namespace lark::frame {

namespace {

// A held message is a few lines of text and a path.
constexpr std::size_t kMaxMessageBytes = 16 * 1024;

}  // namespace

std::string_view boot_reason_name(BootReason reason) {
  switch (reason) {
    case BootReason::Start: return "start";
    case BootReason::Reload: return "reload";
    case BootReason::Lock: return "lock";
    case BootReason::Restore: return "restore";
    case BootReason::Erase: return "erase";
    case BootReason::Crash: return "crash";
  }
  // Reached only for a value outside the named enumerators, since each named one returns inside
  // the switch.
  return "reload";
}

core::Json PageBoots::take_boot() {
  core::Json out = core::Json::object();
  out["reason"] = std::string(boot_reason_name(next_));
  // The message is not cleared here, so a page that boots again before the message is closed is
  // told it again.
  out["message"] = message_ ? *message_ : core::Json(nullptr);
  // The reason is used once. A later boot that nobody announced reads as "reload".
  next_ = BootReason::Reload;
  return out;
}

bool PageBoots::crashed() {
  next_ = BootReason::Crash;
  // With kCrashReloads at 3, the first three crashes in a row return true and the fourth returns
  // false, until shown() resets the count.
  return ++crashes_in_a_row_ <= kCrashReloads;
}

RenewRequest read_renew_request(std::string_view command, std::string_view body) {
  core::Args a = core::Args::from_json_text(std::string(command), body);
  const std::string why = a.text("reason");
  // Restore is only the starting value. Every accepted reason overwrites it, and any other reason
  // goes to a.fail.
  RenewRequest r{BootReason::Restore, std::nullopt};
  if (why == "restore") r.reason = BootReason::Restore;
  else if (why == "erase") r.reason = BootReason::Erase;
  else a.fail("reason", "unknown variant `" + why + "`, expected `restore` or `erase`");
  const core::ParsedBody parsed = core::parse_body(body);
  // A missing or null "message" leaves r.message empty, which means no message is held.
  if (parsed.root.is_object() && parsed.root.contains("message")) {
    const core::Json& m = parsed.root["message"];
    if (!m.is_null()) {
      if (!m.is_object()) a.fail("message", "invalid type: " + core::describe_unexpected(m) + ", expected a map");
      // The limit is measured on the compact serialization, so whitespace in the request does not
      // count toward 16 KiB.
      if (core::dump_compact(m).size() > kMaxMessageBytes) a.fail("message", "invalid value: a message of more than 16 KiB");
      r.message = m;
    }
  }
  return r;
}

std::string read_shown_state(std::string_view command, std::string_view body) {
  core::Args a = core::Args::from_json_text(std::string(command), body);
  std::string state = a.text("state");
  if (state != "setup" && state != "locked" && state != "unlocked" && state != "error")
    a.fail("state", "unknown variant `" + state + "`, expected `setup`, `locked`, `unlocked` or `error`");
  return state;
}

}  // namespace lark::frame
