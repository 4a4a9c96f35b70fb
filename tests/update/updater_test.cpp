// The updater against a loopback HTTPS feed with a test certificate authority
// and a signing key pair made at run time: checks, downloads with progress,
// installs into a temporary prefix, and every refusal leaves nothing installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/files.h"
#include "update/error_of.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"
#include "update/error.h"
#include "update/updater.h"

namespace fs = std::filesystem;

namespace lark::update {
namespace {

using testing::CannedAnswer;

// The manifest carries signatures base64-wrapped, so published signatures pass through this.
std::string b64(const std::string& s) {
  return core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// One set of test certificates serves the whole suite. Each test gets its own HTTPS server,
// temporary folder, signing key pair and config.
class UpdaterFeed : public ::testing::Test {
 protected:
  // certs_ is made once, before the first test of the suite, and deleted after the last.
  static void SetUpTestSuite() { certs_ = new testing::TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // The config trusts only the CA written to ca.pem, claims version 0.90.13 on target
  // "linux-test", and puts the prefix and the system root inside the temporary folder.
  void SetUp() override {
    server_ = std::make_unique<testing::TestHttpsServer>(certs_->server_pem);
    testing::spill(dir_ / "ca.pem", certs_->ca_pem);
    config_.endpoint = server_->url("/tamrick/latest.json");
    config_.public_key = key_.public_key_base64();
    config_.current_version = "0.90.13";
    config_.target = "linux-test";
    config_.prefix = dir_ / "prefix";
    config_.executable = dir_ / "build" / "larkspindle";  // a build tree: not in any prefix
    config_.system.root = dir_ / "root";
    config_.https.ca_file = dir_ / "ca.pem";
    config_.https.timeout_seconds = 5;
  }

  // Publishes `archive` as `version`, signed with `signature` (default: ours).
  void publish(const std::string& version, const std::string& archive, std::optional<std::string> signature = {},
               bool chunked = false) {
    // The archive path names the version, so a later publish of another version adds a path rather
    // than replacing one; the manifest path is replaced on every call.
    const std::string path = "/files/larkspindle-" + version + ".tar.gz";
    server_->answer(path, CannedAnswer{200, archive, "application/gzip", chunked, ""});
    // With no signature given, the archive is signed with the fixture key, so only the tests that
    // pass one expect a signature failure.
    const std::string sig = signature ? *signature : key_.sign(archive);
    server_->answer("/tamrick/latest.json",
                    CannedAnswer{200, testing::make_manifest(version, "linux-test", server_->url(path), b64(sig)),
                                 "application/json", false, ""});
  }

  // check gives an empty optional when nothing newer is offered; throwing here makes that case
  // fail the calling test.
  Release checked() {
    auto r = Updater(config_).check();
    if (!r) throw std::runtime_error("no update offered");
    return *r;
  }

  // Nothing was installed and no download was left behind.
  void expect_nothing_installed() {
    // The error_code overloads keep a missing prefix from throwing, so a prefix that was never
    // created counts as nothing installed.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(config_.prefix / "current", ec));
    EXPECT_TRUE(!fs::exists(config_.prefix / "versions", ec) || fs::is_empty(config_.prefix / "versions", ec));
    EXPECT_TRUE(!fs::exists(config_.prefix / "downloads", ec) || fs::is_empty(config_.prefix / "downloads", ec));
  }

  static testing::TestCertificates* certs_;
  testing::TempDir dir_;
  testing::MinisignKeyPair key_;
  std::unique_ptr<testing::TestHttpsServer> server_;
  UpdaterConfig config_;
};

// certs_ stays null outside the suite's run.
testing::TestCertificates* UpdaterFeed::certs_ = nullptr;

TEST_F(UpdaterFeed, FindsDownloadsWithProgressAndInstalls) {
  const std::string archive = testing::make_release("0.91.0");
  publish("0.91.0", archive);
  const Release r = checked();
  EXPECT_EQ(r.version, "0.91.0");
  EXPECT_EQ(r.notes, "Fixes and improvements.");

  // The first callback must run once with the announced length. The second receives chunk sizes
  // that must add up to the archive size.
  std::optional<std::uint64_t> announced;
  int started = 0;
  std::uint64_t received = 0;
  const Updater u(config_);
  const fs::path file = u.download(r, {[&](std::optional<std::uint64_t> n) {
                                         ++started;
                                         announced = n;
                                       },
                                       [&](std::uint64_t n) { received += n; }});
  EXPECT_EQ(started, 1);
  EXPECT_EQ(announced, archive.size());
  EXPECT_EQ(received, archive.size());
  EXPECT_EQ(file.filename(), "larkspindle-0.91.0.tar.gz");
  EXPECT_EQ(testing::slurp(file), archive);
  // The finished download keeps no ".part" file beside it.
  EXPECT_FALSE(fs::exists(file.string() + ".part"));

  const InstalledRelease done = u.install(r, file);
  // The current link is relative (versions/0.91.0), and the launcher is reached through it.
  EXPECT_EQ(fs::read_symlink(config_.prefix / "current"), fs::path("versions/0.91.0"));
  EXPECT_EQ(done.launcher, config_.prefix / "current/bin/larkspindle");
  EXPECT_EQ(testing::slurp(done.launcher), "#!/bin/sh\necho 0.91.0\n");
  EXPECT_EQ(::access(done.launcher.c_str(), X_OK), 0);
  EXPECT_EQ(testing::slurp(config_.prefix / "current/share/larkspindle/notes.txt"), "release 0.91.0\n");
  // Installing removes the downloaded archive from downloads.
  EXPECT_FALSE(fs::exists(config_.prefix / "downloads" / "larkspindle-0.91.0.tar.gz"));
}

// A chunked answer has no Content-Length, so the first callback gets nullopt. announced starts at
// 1 to prove the callback overwrote it.
TEST_F(UpdaterFeed, AnswerWithoutLengthStartsWithNoneAndStillInstalls) {
  const std::string archive = testing::make_release("0.91.0");
  publish("0.91.0", archive, std::nullopt, /*chunked=*/true);
  const Release r = checked();
  std::optional<std::uint64_t> announced = 1;
  std::uint64_t received = 0;
  const Updater u(config_);
  const fs::path file =
      u.download(r, {[&](std::optional<std::uint64_t> n) { announced = n; }, [&](std::uint64_t n) { received += n; }});
  EXPECT_EQ(announced, std::nullopt);
  EXPECT_EQ(received, archive.size());
  u.install(r, file);
  EXPECT_TRUE(fs::exists(config_.prefix / "current/bin/larkspindle"));
}

TEST_F(UpdaterFeed, SameOrOlderVersionIsNoUpdateAndIsNeverInstalled) {
  // Cases are the same version, a lower patch, a pre-release of the current version (0.90.13-rc.1
  // < 0.90.13), and 0.9.99, which is lower because 9 < 90.
  for (const char* v : {"0.90.13", "0.90.12", "0.90.13-rc.1", "0.9.99"}) {
    publish(v, testing::make_release(v));
    EXPECT_FALSE(Updater(config_).check()) << v;
  }
  // Even when asked directly, an older release is refused before any download.
  publish("0.91.0", testing::make_release("0.91.0"));
  // The Release is edited to claim an older version after a genuine check, so the refusal must
  // come from download itself, before the server sees any request for the archive.
  Release older = checked();
  older.version = "0.90.12";
  older.parsed = *parse_version("0.90.12");
  EXPECT_EQ(error_of([&] { Updater(config_).download(older); }).failure, UpdateFailure::Refused);
  EXPECT_EQ(server_->hits("/files/larkspindle-0.91.0.tar.gz"), 0);
  expect_nothing_installed();
}

// tampered differs from the signed archive in the low bit of its middle byte.
TEST_F(UpdaterFeed, BadSignaturesAreRefusedWithNothingInstalled) {
  const std::string archive = testing::make_release("0.91.0");
  std::string tampered = archive;
  tampered[tampered.size() / 2] ^= 0x01;
  testing::MinisignKeyPair other_id_pair;  // another key id and another key
  testing::MinisignKeyPair same_id_pair;   // our key id, another key
  same_id_pair.set_id(key_.id());

  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  } cases[] = {
      {"tampered file", tampered, key_.sign(archive)},
      {"wrong key id", archive, other_id_pair.sign(archive)},
      {"wrong key", archive, same_id_pair.sign(archive)},
      {"not a signature", archive, "hello"},
  };
  // Each publish replaces the manifest, so every case checks against its own signature. Each case
  // must fail before install with nothing left in the prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.91.0", c.served, c.signature);
    const Release r = checked();
    const UpdateError e = error_of([&] { Updater(config_).download(r); });
    EXPECT_EQ(e.failure, UpdateFailure::Signature) << e.what();
    expect_nothing_installed();
  }
}

// The archive's own version file disagrees with the manifest. The signature still verifies, so
// download succeeds and only install refuses it, leaving versions empty.
TEST_F(UpdaterFeed, ArchiveOfAnotherVersionIsRefused) {
  // A correctly signed old release presented as a new one.
  publish("0.91.0", testing::make_release("0.90.1"));
  const Release r = checked();
  const Updater u(config_);
  const fs::path file = u.download(r);
  const UpdateError e = error_of([&] { u.install(r, file); });
  EXPECT_EQ(e.failure, UpdateFailure::Refused) << e.what();
  EXPECT_FALSE(fs::exists(config_.prefix / "current"));
  EXPECT_TRUE(fs::is_empty(config_.prefix / "versions"));
}

TEST_F(UpdaterFeed, ServerProblemsAreNetworkFailures) {
  // Down.
  config_.endpoint = "https://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/tamrick/latest.json";
  EXPECT_EQ(error_of([&] { Updater(config_).check(); }).failure, UpdateFailure::Network);
  // Not found.
  config_.endpoint = server_->url("/nothing-here.json");
  EXPECT_EQ(error_of([&] { Updater(config_).check(); }).failure, UpdateFailure::Network);
  // A certificate the system does not trust.
  publish("0.91.0", testing::make_release("0.91.0"));
  config_.endpoint = server_->url("/tamrick/latest.json");
  // Without the test CA the handshake fails before any request is sent, so the server records no
  // hit.
  config_.https.ca_file.reset();
  const UpdateError untrusted = error_of([&] { Updater(config_).check(); });
  EXPECT_EQ(untrusted.failure, UpdateFailure::Network);
  EXPECT_EQ(server_->hits("/tamrick/latest.json"), 0) << untrusted.what();
  // Plain http is never spoken.
  config_.endpoint = "http://127.0.0.1:" + std::to_string(server_->port()) + "/tamrick/latest.json";
  const UpdateError plain = error_of([&] { Updater(config_).check(); });
  EXPECT_EQ(plain.failure, UpdateFailure::Network);
  EXPECT_NE(std::string(plain.what()).find("not https"), std::string::npos) << plain.what();
  // A manifest larger than any manifest.
  config_.https.ca_file = dir_ / "ca.pem";
  // A 100000-byte manifest is refused with a "too much" message.
  config_.endpoint = server_->url("/big.json");
  server_->answer("/big.json", CannedAnswer{200, std::string(100000, ' '), "application/json", false, ""});
  const UpdateError big = error_of([&] { Updater(config_).check(); });
  EXPECT_EQ(big.failure, UpdateFailure::Network);
  EXPECT_NE(std::string(big.what()).find("too much"), std::string::npos) << big.what();
}

TEST_F(UpdaterFeed, CancelEndsACheckWaitingForASilentServer) {
  // The extra last field of CannedAnswer makes this answer one that never arrives, so check waits
  // until cancelled.
  server_->answer("/tamrick/latest.json", CannedAnswer{200, "", "application/json", false, "", true});
  const Updater u(config_);
  // The closer spins until the server has counted the request, so cancel lands while check is
  // waiting rather than before it starts.
  std::thread closer([&] {
    while (server_->hits("/tamrick/latest.json") == 0) std::this_thread::yield();
    u.cancel();
  });
  const UpdateError e = error_of([&] { u.check(); });
  closer.join();
  EXPECT_STREQ(e.what(), "The update was cancelled.");
  // And nothing starts afterwards.
  EXPECT_STREQ(error_of([&] { u.check(); }).what(), "The update was cancelled.");
}

TEST_F(UpdaterFeed, DownloadThatFailsLeavesNothing) {
  publish("0.91.0", testing::make_release("0.91.0"));
  Release r = checked();
  // Cancelled part-way (the program is closing).
  const Updater closing(config_);
  // The progress callback cancels on the first chunk. A cancelled download reports a Network
  // failure with the cancellation message.
  const UpdateError cancelled = error_of([&] { closing.download(r, {{}, [&](std::uint64_t) { closing.cancel(); }}); });
  EXPECT_EQ(cancelled.failure, UpdateFailure::Network);
  EXPECT_STREQ(cancelled.what(), "The update was cancelled.");
  expect_nothing_installed();
  // The archive is missing on the server.
  r.url = server_->url("/files/missing.tar.gz");
  // An archive path the server does not know also fails as Network and leaves nothing behind.
  EXPECT_EQ(error_of([&] { Updater(config_).download(r); }).failure, UpdateFailure::Network);
  expect_nothing_installed();
}

TEST_F(UpdaterFeed, PackageManagerInstallIsRefusedWithItsWay) {
  publish("0.91.0", testing::make_release("0.91.0"));
  const Release r = checked();
  // dpkg lists the program.
  fs::create_directories(config_.system.root / "var/lib/dpkg/info");
  // A dpkg file list under the system root that names the executable path marks the program as
  // package-managed. download refuses before fetching the archive and names the apt command.
  testing::spill(config_.system.root / "var/lib/dpkg/info/larkspindle.list", "/.\n/usr\n/usr/bin/larkspindle\n");
  config_.executable = "/usr/bin/larkspindle";
  const UpdateError e = error_of([&] { Updater(config_).download(r); });
  EXPECT_EQ(e.failure, UpdateFailure::PackageManager);
  EXPECT_NE(std::string(e.what()).find("sudo apt update && sudo apt upgrade"), std::string::npos) << e.what();
  EXPECT_EQ(server_->hits("/files/larkspindle-0.91.0.tar.gz"), 0);
  // Flatpak.
  testing::spill(config_.system.root / ".flatpak-info", "[Application]\n");
  EXPECT_NE(std::string(error_of([&] { Updater(config_).download(r); }).what()).find("flatpak update"),
            std::string::npos);
  expect_nothing_installed();
}

TEST_F(UpdaterFeed, InstalledCopyUpdatesItselfAndKeepsThePreviousRelease) {
  // The first install runs from the build tree, outside any prefix, and fills the prefix.
  const Updater first(config_);
  publish("0.91.0", testing::make_release("0.91.0"));
  Release r = checked();
  first.install(r, first.download(r));

  // Now running from the prefix.
  config_.executable = config_.prefix / "versions/0.91.0/bin/larkspindle";
  config_.current_version = "0.91.0";
  EXPECT_EQ(Updater(config_).origin().kind, InstallOrigin::Kind::UserPrefix);
  EXPECT_EQ(prefix_of(config_.executable), config_.prefix);
  for (const char* v : {"0.92.0", "0.93.0"}) {
    publish(v, testing::make_release(v));
    const Updater u(config_);
    r = checked();
    u.install(r, u.download(r));
    // current_version follows each install, so the next check sees the next version as newer.
    config_.current_version = v;
  }
  // After three installs the current link points at 0.93.0, 0.92.0 is kept as the previous release
  // and 0.91.0 is removed.
  EXPECT_EQ(fs::read_symlink(config_.prefix / "current"), fs::path("versions/0.93.0"));
  EXPECT_TRUE(fs::exists(config_.prefix / "versions/0.92.0"));   // the one before
  EXPECT_FALSE(fs::exists(config_.prefix / "versions/0.91.0"));  // older: removed
}

TEST_F(UpdaterFeed, ArchivesThatCouldEscapeOrLackTheProgramAreRefused) {
  using testing::ArchiveEntry;
  // Cases by index: a "../" entry, an absolute path, no program, a program without execute bits,
  // no version file, and a symlink to /etc followed by an entry written through it.
  const std::vector<std::vector<ArchiveEntry>> bad = {
      {{"version", "0.91.0"}, {"bin/larkspindle", "x", 0755}, {"../escape", "x"}},
      {{"version", "0.91.0"}, {"bin/larkspindle", "x", 0755}, {"/tmp/absolute", "x"}},
      {{"version", "0.91.0"}, {"share/readme", "x"}},                       // no program
      {{"version", "0.91.0"}, {"bin/larkspindle", "x", 0644}},              // not executable
      {{"bin/larkspindle", "x", 0755}},                                     // no version file
      {{"version", "0.91.0"}, {"link", "/etc", 0777, AE_IFLNK}, {"link/passwd", "x"}, {"bin/larkspindle", "x", 0755}},
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    const auto archive = dir_ / ("bad" + std::to_string(i) + ".tar.gz");
    testing::spill(archive, testing::make_tar_gz(bad[i]));
    EXPECT_THROW(install_release(archive, "0.91.0", config_.prefix), UpdateError);
    EXPECT_FALSE(fs::exists(config_.prefix / "current"));
    EXPECT_TRUE(fs::is_empty(config_.prefix / "versions"));
  }
  // The escape attempts must not have written outside the prefix.
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  EXPECT_FALSE(fs::exists("/tmp/absolute"));
}

TEST_F(UpdaterFeed, SecondInstallAtOnceIsBusy) {
  // Holding the prefix lock in this test makes the updater's download fail with Busy.
  PrefixLock held(config_.prefix);
  publish("0.91.0", testing::make_release("0.91.0"));
  const Release r = checked();
  EXPECT_EQ(error_of([&] { Updater(config_).download(r); }).failure, UpdateFailure::Busy);
}

}  // namespace
}  // namespace lark::update
