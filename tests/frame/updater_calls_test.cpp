// The page's updater calls against a loopback HTTPS feed: the answers' wire
// form, progress events, the restart after an install, and refusals answered
// as text with nothing installed.
#include <gtest/gtest.h>

#include <future>

#include "frame/updater_calls.h"
#include "platform/fake/fake_events.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

namespace fs = std::filesystem;
using lark::core::Json;
using lark::frame::FrameworkCall;
using lark::frame::UpdaterCalls;

namespace {

// Each test gets its own loopback HTTPS feed, test CA, signing key pair and temporary folder, and
// the updater's endpoint, key, prefix and CA file all point at them.
class UpdaterCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CA goes to a file because the HTTPS settings take a path.
    lark::testing::spill(dir_ / "ca.pem", certs_.ca_pem);
    lark::update::UpdaterConfig c;
    c.endpoint = server_.url("/latest.json");
    c.public_key = key_.public_key_base64();
    c.current_version = "0.90.13";
    c.target = "linux-test";
    c.prefix = dir_ / "prefix";
    c.executable = dir_ / "build/larkspindle";
    c.system.root = dir_ / "root";
    c.https.ca_file = dir_ / "ca.pem";
    c.https.timeout_seconds = 5;
    // The restart callback records the launcher and how many replies had been delivered at that
    // moment, under mu_, because the reply callbacks touch the same counter.
    calls_ = std::make_unique<UpdaterCalls>(lark::update::Updater(c), events_,
                                            [this](const fs::path& launcher) {
                                              std::lock_guard g(mu_);
                                              restarts_.push_back(launcher);
                                              replies_before_restart_ = replies_;
                                            });
  }

  // Serves the archive and a manifest naming the version, the linux-test target, the archive URL
  // and the signature.
  void publish(const std::string& version, const std::string& archive, const std::string& signature) {
    server_.answer("/r.tar.gz", {200, archive, "application/gzip", false, ""});
    server_.answer("/latest.json",
                   {200, lark::testing::make_manifest(version, "linux-test", server_.url("/r.tar.gz"), signature),
                    "application/json", false, ""});
  }

  // Makes the call and waits for its one reply.
  lark::shell::Reply call(const std::string& name, const std::string& body) {
    // The promise carries the one reply out of the callback, and get() blocks until it arrives.
    std::promise<lark::shell::Reply> done;
    auto f = done.get_future();
    calls_->call(lark::frame::classify_call(name), name, body, [&](lark::shell::Reply r) {
      {
        std::lock_guard g(mu_);
        // The count rises before set_value, so a restart that runs after this reply sees it
        // counted.
        ++replies_;
      }
      done.set_value(std::move(r));
    });
    return f.get();
  }

  // value expects a successful reply and parses its JSON, while error_text expects a failure whose
  // body is a JSON string.
  static Json value(const lark::shell::Reply& r) {
    EXPECT_TRUE(r.ok) << r.json;
    return Json::parse(r.json);
  }
  static std::string error_text(const lark::shell::Reply& r) {
    EXPECT_FALSE(r.ok) << r.json;
    return Json::parse(r.json).get<std::string>();
  }

  // Declaration order matters: server_ is built from certs_, and calls_ is declared last so it is
  // destroyed first, finishing its work before the server and folder go away.
  lark::testing::TestCertificates certs_;
  lark::testing::TestHttpsServer server_{certs_.server_pem};
  lark::testing::TempDir dir_;
  lark::testing::MinisignKeyPair key_;
  std::shared_ptr<lark::platform::RecordingEventSink> events_ = std::make_shared<lark::platform::RecordingEventSink>();
  std::mutex mu_;
  int replies_ = 0;
  int replies_before_restart_ = -1;
  std::vector<fs::path> restarts_;
  std::unique_ptr<UpdaterCalls> calls_;
};

TEST_F(UpdaterCallsTest, CheckThenDownloadAndInstallReportsProgressAndRestarts) {
  const std::string archive = lark::testing::make_release("0.91.0");
  publish("0.91.0", archive, key_.sign(archive));

  const Json found = value(call("plugin:updater|check", "{}"));
  EXPECT_EQ(found["version"], "0.91.0");
  EXPECT_EQ(found["currentVersion"], "0.90.13");
  EXPECT_EQ(found["date"], "2026-12-01T12:00:00Z");
  EXPECT_EQ(found["body"], "Fixes and improvements.");
  // rid names the found update in the later download and install calls.
  const std::int64_t rid = found["rid"].get<std::int64_t>();

  const auto reply = call("plugin:updater|download_and_install", R"({"rid":)" + std::to_string(rid) + "}");
  EXPECT_EQ(value(reply), Json(nullptr));
  // Resetting calls_ waits for the worker, so both the events and the restart are complete
  // afterwards.
  calls_.reset();  // waits for the worker: the restart has run

  // Started with the length, pieces adding up to it, then Finished.
  const auto events = events_->events();
  // At least Started, one Progress and Finished are expected.
  ASSERT_GE(events.size(), 3u);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "updater://progress");
    const Json e = Json::parse(events[i].second);
    EXPECT_EQ(e["rid"], rid);
    if (i == 0) {
      EXPECT_EQ(e["event"], "Started");
      EXPECT_EQ(e["data"]["contentLength"], archive.size());
    } else if (i + 1 == events.size()) {
      EXPECT_EQ(e["event"], "Finished");
    } else {
      EXPECT_EQ(e["event"], "Progress");
      sum += e["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  // The Progress chunk lengths must add up to exactly the archive size announced in Started.
  EXPECT_EQ(sum, archive.size());
  ASSERT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(restarts_[0], dir_ / "prefix/current/bin/larkspindle");
  // The check and the install had both replied when the restart ran, so the install's answer
  // reached the page first.
  EXPECT_EQ(replies_before_restart_, 2);  // the install's answer went first
  EXPECT_TRUE(fs::exists(restarts_[0]));
}

// A manifest whose version equals the current version answers null.
TEST_F(UpdaterCallsTest, NoUpdateIsNull) {
  const std::string archive = lark::testing::make_release("0.90.13");
  publish("0.90.13", archive, key_.sign(archive));
  EXPECT_EQ(value(call("plugin:updater|check", "{}")), Json(nullptr));
}

// The archive is signed by a key the updater does not hold, so the download is refused after the
// check.
TEST_F(UpdaterCallsTest, RefusalsAreTextAndNothingRestarts) {
  const std::string archive = lark::testing::make_release("0.91.0");
  lark::testing::MinisignKeyPair stranger;
  publish("0.91.0", archive, stranger.sign(archive));
  const std::int64_t rid = value(call("plugin:updater|check", "{}"))["rid"].get<std::int64_t>();
  const std::string rid_body = R"({"rid":)" + std::to_string(rid) + "}";

  // Installing before downloading, an unknown rid, a bad argument.
  EXPECT_EQ(error_text(call("plugin:updater|install", rid_body)), "This update has not been downloaded yet.");
  // An rid the updater never handed out is refused with text that tells the page to check again.
  EXPECT_EQ(error_text(call("plugin:updater|download", R"({"rid":999})")),
            "This update is no longer known. Check for updates again.");
  // A rid given as text is an argument error whose message names rid.
  EXPECT_NE(error_text(call("plugin:updater|download", R"({"rid":"1"})")).find("rid"), std::string::npos);
  // A signature by another key.
  EXPECT_NE(error_text(call("plugin:updater|download_and_install", rid_body)).find("another key"),
            std::string::npos);
  calls_.reset();
  EXPECT_TRUE(restarts_.empty());
  // None of the refusals created the install folder or restarted.
  EXPECT_FALSE(fs::exists(dir_ / "prefix/current"));
}

}  // namespace
