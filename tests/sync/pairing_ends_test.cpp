// A pairing never outlives the vault it was made against: restoring a backup
// and erasing everything end it the way "lock" does, through the real
// dispatcher, so a phone paired before can never confirm against what follows.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include "core/hex.h"
#include "mobile/error.h"
#include "platform/fake/fake_events.h"
#include "support/app_env.h"
#include "support/test_phone.h"
#include "support/test_vault.h"
#include "support/waits.h"
#include "sync/pairing.h"
#include "vault/meta.h"
#include "vault/session.h"

namespace lark::sync {
namespace {

using namespace std::chrono_literals;
using core::Json;
namespace fs = std::filesystem;

struct VaultChange {
  const char* command;
  // The arguments, given the scratch folder that holds the backup file.
  Json (*args)(const fs::path& scratch);
};

const VaultChange kChanges[] = {
    {"restore_backup", [](const fs::path& s) { return Json{{"archivePath", (s / "b.larkspindle").string()}}; }},
    {"erase_everything", [](const fs::path&) { return Json{{"alsoDelete", Json::array()}, {"uninstall", false}}; }},
};

class PairingEnds : public ::testing::TestWithParam<VaultChange> {
 protected:
  PairingEnds() {
    v.services.platform.events = events;
    std::uint8_t salt[16];
    RAND_bytes(salt, sizeof salt);
    vault::write_vault_meta(v.dir.path(), vault::new_vault_meta(core::hex_encode(salt), "2026-01-01T00:00:00Z"));
  }

  std::string pk_hex() {
    std::lock_guard lock(v.services.sync.keypair_mu);
    return core::hex_encode(v.services.sync.static_keypair->public_key);
  }

  // Every folder the commands look at lies under a scratch home.
  testing::TempDir scratch;
  testing::ScopedEnv home{"HOME", (scratch.path() / "home").string()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "home/.local/share").string()};
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (scratch.path() / "home/.cache").string()};
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (scratch.path() / "home/.config").string()};
  testing::StagingEnv staging;
  testing::OpenVault v;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
};

TEST_P(PairingEnds, APairedPhoneIsDroppedAndTheListenerStops) {
  const VaultChange& change = GetParam();
  fs::create_directories(scratch.path() / "home");
  v.ok("create_backup", Json{{"destPath", (scratch.path() / "b.larkspindle").string()}});

  const Json info = v.ok("sync_phone_start");
  testing::TestPhone phone;
  phone.pair(testing::ScannedPayload{1, info["host"], info["port"].get<std::uint16_t>(), pk_hex()});
  ASSERT_TRUE(events->wait_for_count(1, testing::kStateWait));

  v.ok(change.command, change.args(scratch.path()));
  EXPECT_EQ(take_pending_session(v.services.sync), nullptr);
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError) << "the phone's connection is closed";

  // A listener started before the change, with no phone yet, is gone too.
  const Json again = v.ok("sync_phone_start");
  v.ok(change.command, change.args(scratch.path()));
  EXPECT_THROW(testing::connect_loopback(again["port"].get<std::uint16_t>()), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(RestoreAndErase, PairingEnds, ::testing::ValuesIn(kChanges),
                         [](const auto& p) { return std::string(p.param.command); });

}  // namespace
}  // namespace lark::sync
