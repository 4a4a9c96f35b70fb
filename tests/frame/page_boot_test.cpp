// Why the page boots, the held message and the crash count.
#include "frame/page_boot.h"

#include <gtest/gtest.h>

#include "core/args.h"

namespace lark::frame {
namespace {

using core::Json;

TEST(PageBoots, OnlyTheFirstBootIsAStartAndARenewalSaysWhy) {
  PageBoots boots;
  // dump_compact gives a fixed key order and spacing, so this compares the whole boot object, the
  // null message included, in one string.
  EXPECT_EQ(core::dump_compact(boots.take_boot()), R"({"reason":"start","message":null})");
  // The page reloading itself is not a start.
  EXPECT_EQ(boots.take_boot()["reason"], "reload");
  // Each renewal reason is reported once, under the name boot_reason_name gives it, and the
  // take_boot after that falls back to "reload".
  for (BootReason why : {BootReason::Lock, BootReason::Restore, BootReason::Erase}) {
    boots.renewing(why);
    EXPECT_EQ(boots.take_boot()["reason"], std::string(boot_reason_name(why)));
    EXPECT_EQ(boots.take_boot()["reason"], "reload");
  }
}

// A held message is part of every boot, across a renewal and a crash, until message_seen drops it.
TEST(PageBoots, TheMessageOutlivesBootsUntilSeen) {
  PageBoots boots;
  boots.hold_message(Json{{"kind", "restored"}, {"keptAt", "/v/pre-restore-1"}});
  boots.renewing(BootReason::Restore);
  EXPECT_EQ(boots.take_boot()["message"]["keptAt"], "/v/pre-restore-1");
  // The new page crashed before it was closed: the next one shows it again.
  EXPECT_TRUE(boots.crashed());
  // After crashed() has returned true, the next take_boot reports "crash" rather than "reload" and
  // still carries the held message.
  const Json again = boots.take_boot();
  EXPECT_EQ(again["reason"], "crash");
  EXPECT_EQ(again["message"]["kind"], "restored");
  boots.message_seen();
  EXPECT_TRUE(boots.take_boot()["message"].is_null());
}

// crashed() answers true while the run of crashes without a shown() stays within kCrashReloads,
// and shown() starts the count again from zero.
TEST(PageBoots, CrashesInARowStopTheReloadsAndAShownPageResetsTheCount) {
  PageBoots boots;
  // Far more crashes than the limit, each followed by a page that came back.
  for (int i = 0; i < 3 * kCrashReloads; ++i) {
    EXPECT_TRUE(boots.crashed()) << i;
    boots.shown();
  }
  // With no shown() in between, the first kCrashReloads crashes answer true and the next answers
  // false.
  for (int i = 0; i < kCrashReloads; ++i) EXPECT_TRUE(boots.crashed()) << i;
  EXPECT_FALSE(boots.crashed());
  boots.shown();
  EXPECT_TRUE(boots.crashed());
}

// read_renew_request accepts only the renewal reasons, takes a message that is an object or null,
// and refuses bodies over 16 KiB with an ArgError whose text names the problem.
TEST(PageBoots, RenewRequests) {
  const RenewRequest r = read_renew_request("plugin:page|renew", R"({"reason":"restore","message":{"kind":"restored","keptAt":null}})");
  EXPECT_EQ(r.reason, BootReason::Restore);
  ASSERT_TRUE(r.message.has_value());
  EXPECT_EQ((*r.message)["kind"], "restored");
  EXPECT_FALSE(read_renew_request("plugin:page|renew", R"({"reason":"erase","message":null})").message.has_value());
  struct Bad {
    const char* body;
    const char* text;
  };
  // 17 KiB of 'x' inside the message pushes the body past the 16 KiB limit on its own.
  const std::string big(17 * 1024, 'x');
  const std::string too_big = R"({"reason":"restore","message":{"kind":")" + big + R"("}})";
  for (const Bad& b : {
           Bad{R"({"reason":"start"})", "unknown variant `start`"},
           Bad{R"({"reason":"lock"})", "unknown variant `lock`"},
           Bad{R"({"reason":"restore","message":"text"})", "expected a map"},
           Bad{R"({})", "missing required key reason"},
           Bad{too_big.c_str(), "more than 16 KiB"},
       }) {
    // Returning without a throw is a failure, and a throw must carry the expected phrase in its
    // text.
    try {
      (void)read_renew_request("plugin:page|renew", b.body);
      ADD_FAILURE() << b.body;
    } catch (const core::ArgError& e) {
      EXPECT_NE(e.text.find(b.text), std::string::npos) << e.text;
    }
  }
}

// Only these four state names come back unchanged, and any other name is an ArgError.
TEST(PageBoots, ShownStates) {
  for (const char* state : {"setup", "locked", "unlocked", "error"})
    EXPECT_EQ(read_shown_state("plugin:page|shown", std::string(R"({"state":")") + state + "\"}"), state);
  EXPECT_THROW((void)read_shown_state("plugin:page|shown", R"({"state":"loading"})"), core::ArgError);
}

}  // namespace
}  // namespace lark::frame
