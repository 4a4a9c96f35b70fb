// "sync_phone_start" and "sync_phone_cancel" through the real dispatcher.
#include <gtest/gtest.h>

#include "core/hex.h"
#include "mobile/error.h"
#include "platform/fake/fake_events.h"
#include "support/test_phone.h"
#include "support/test_vault.h"
#include "support/waits.h"
#include "sync/pairing.h"
#include "vault/session.h"

namespace lark::sync {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Each test gets an open vault whose platform events go to a recording sink, so it can wait for
// what pairing reports.
class SyncCommands : public ::testing::Test {
 protected:
  SyncCommands() { v.services.platform.events = events; }

  // Reads the desktop's static public key as hex under its mutex; the phone's scanned payload must
  // carry this key to pair.
  std::string pk_hex() {
    std::lock_guard lock(v.services.sync.keypair_mu);
    return core::hex_encode(v.services.sync.static_keypair->public_key);
  }

  testing::OpenVault v;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
};

TEST_F(SyncCommands, StartAnswersTheCodeToShowAndThePhonePairs) {
  const Json info = v.ok("sync_phone_start");
  ASSERT_TRUE(info.is_object());
  std::vector<std::string> keys;
  // Collects the keys in iteration order, so the comparison checks both which fields the answer
  // has and their order.
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"qrSvg", "host", "port"}));
  EXPECT_TRUE(info["qrSvg"].get<std::string>().starts_with("<?xml"));

  testing::TestPhone phone;
  phone.pair(testing::ScannedPayload{1, info["host"], info["port"].get<std::uint16_t>(), pk_hex()});
  // Blocks until pairing reports its first event, for at most kStateWait, so a stalled pairing
  // fails the test instead of hanging it.
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  EXPECT_EQ(events->events()[0].first, "sync-phone");
  // The desktop's event must carry the same code the phone computed, so a user can compare the
  // two.
  EXPECT_EQ(events->events()[0].second, R"({"stage":"sas","sas":")" + phone.code() + R"("})");

  // Cancel drops the pending session and closes the phone's channel, so the phone's next receive
  // throws.
  EXPECT_EQ(v.ok("sync_phone_cancel"), Json(nullptr));
  EXPECT_EQ(take_pending_session(v.services.sync), nullptr);
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError);
  EXPECT_EQ(v.ok("sync_phone_cancel"), Json(nullptr)) << "cancel with nothing to cancel";
}

TEST_F(SyncCommands, StartWorksWithTheVaultLockedAndTwiceInARow) {
  {
    // The vault is locked while holding the state mutex.
    std::lock_guard g(v.services.state.mu);
    vault::lock_vault(v.session());
  }
  const Json first = v.ok("sync_phone_start");
  const std::string key = pk_hex();
  const Json second = v.ok("sync_phone_start");
  // A second start listens on a new port, keeps the same key and closes the first port.
  EXPECT_NE(first["port"], second["port"]);
  EXPECT_EQ(pk_hex(), key);
  EXPECT_THROW(testing::connect_loopback(first["port"].get<std::uint16_t>()), std::runtime_error);
  testing::TestPhone phone;
  phone.pair(testing::ScannedPayload{1, second["host"], second["port"].get<std::uint16_t>(), key});
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  auto session = take_pending_session(v.services.sync);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->sas, phone.code());
}

TEST_F(SyncCommands, LockDropsAPairedPhone) {
  const Json info = v.ok("sync_phone_start");
  testing::TestPhone phone;
  phone.pair(testing::ScannedPayload{1, info["host"], info["port"].get<std::uint16_t>(), pk_hex()});
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));
  // Locking the vault drops a phone that has paired but not been confirmed.
  EXPECT_EQ(v.ok("lock"), Json(nullptr));
  EXPECT_EQ(take_pending_session(v.services.sync), nullptr);
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError);
}

}  // namespace
}  // namespace lark::sync
