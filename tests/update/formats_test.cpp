// Semantic versions, minisign keys and signatures, and the update manifest.
#include <gtest/gtest.h>

#include "support/files.h"
#include "update/error_of.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"
#include "update/error.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace lark::update {
namespace {

using testing::MinisignKeyPair;

// Accepted forms may carry a leading "v", a pre-release and build metadata. Refused forms include
// missing or extra parts, leading zeros in numeric parts or numeric pre-release identifiers, empty
// identifiers or suffixes, '_', surrounding spaces, non-digits, and a major number too large for
// an integer.
TEST(Semver, ParsesValidAndRefusesMalformed) {
  for (const char* ok : {"0.90.13", "v1.2.3", "1.0.0-rc.1", "1.0.0-alpha-x.7+build.001", "10.20.30+meta"})
    EXPECT_TRUE(parse_version(ok)) << ok;
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.x", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Semver, PrecedenceFollowsTheRules) {
  // Each one lower than the next.
  const char* ordered[] = {"0.9.99",         "0.90.13",      "0.91.0-alpha",  "0.91.0-alpha.1", "0.91.0-alpha.beta",
                           "0.91.0-beta",    "0.91.0-beta.2", "0.91.0-beta.11", "0.91.0-rc.1",    "0.91.0",
                           "0.91.1",         "1.0.0",         "2.0.0",          "10.0.0"};
  // Each adjacent pair is checked both ways. 0.9.99 < 0.90.13 shows numeric order (9 < 90).
  // Pre-releases sit below their release. beta.2 < beta.11 compares numbers as numbers, alpha <
  // alpha.1 puts the shorter list first, and alpha.1 < alpha.beta puts numeric identifiers below
  // text.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = parse_version(ordered[i]), b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  // Build metadata and the leading "v" play no part in precedence, so these two compare equal.
  EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("v1.0.0+b")), 0);
}

// Each test gets a fresh temporary folder and a newly made key pair; write stores content as
// file.bin in that folder and returns its path.
class Minisign : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& content) {
    const auto p = dir_ / "file.bin";
    testing::spill(p, content);
    return p;
  }
  testing::TempDir dir_;
  MinisignKeyPair pair_;
};

// The base64-wrapped key, the bare key line and a commented two-line text with CRLF endings all
// give the same key bytes and the pair's id. Text that is not a key, or a too-short key, throws a
// Signature failure.
TEST_F(Minisign, KeyFormsAllParseToTheSameKey) {
  const MinisignKey wrapped = parse_minisign_key(pair_.public_key_base64());
  const MinisignKey bare = parse_minisign_key(pair_.key_line());
  const MinisignKey two_lines = parse_minisign_key("untrusted comment: k\r\n" + pair_.key_line() + "\r\n");
  EXPECT_EQ(wrapped.key, bare.key);
  EXPECT_EQ(wrapped.key, two_lines.key);
  EXPECT_EQ(wrapped.key_id, pair_.id());
  EXPECT_EQ(failure_of([] { parse_minisign_key("not a key"); }), UpdateFailure::Signature);
  EXPECT_EQ(failure_of([] { parse_minisign_key("RWQ="); }), UpdateFailure::Signature);
}

// Signatures of both kinds must verify, whether given as text or as base64 of that text. The
// prehashed flag is taken from the signature itself.
TEST_F(Minisign, VerifiesBothFormsAndRefusesEveryMismatch) {
  const std::string content = "release bytes\n" + std::string(100000, 'x');
  const auto file = write(content);
  const MinisignKey key = parse_minisign_key(pair_.public_key_base64());
  for (bool prehashed : {true, false}) {
    const std::string text = pair_.sign(content, prehashed);
    // As text and wrapped in base64, as a manifest carries it.
    EXPECT_NO_THROW(verify_minisign_file(key, parse_minisign_signature(text), file));
    const auto wrapped = core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_NO_THROW(verify_minisign_file(key, parse_minisign_signature(wrapped), file));
    EXPECT_EQ(parse_minisign_signature(text).prehashed, prehashed);
  }

  const MinisignSignature good = parse_minisign_signature(pair_.sign(content));
  // The file changed by one byte.
  const auto tampered = dir_ / "tampered.bin";
  testing::spill(tampered, content.substr(0, content.size() - 1) + "y");
  EXPECT_EQ(failure_of([&] { verify_minisign_file(key, good, tampered); }), UpdateFailure::Signature);
  // Another key id in the signature.
  MinisignSignature other_id = good;
  // Flipping one bit of the key id is enough to make it name another key.
  other_id.key_id[0] ^= 1;
  EXPECT_EQ(failure_of([&] { verify_minisign_file(key, other_id, file); }), UpdateFailure::Signature);
  // The right key id but another key.
  MinisignKeyPair impostor;
  // This pair takes our key id, so only the key bytes differ and verification must fail on the
  // signature itself.
  impostor.set_id(pair_.id());
  const MinisignSignature forged = parse_minisign_signature(impostor.sign(content));
  EXPECT_EQ(failure_of([&] { verify_minisign_file(key, forged, file); }), UpdateFailure::Signature);
  // The trusted comment edited after signing.
  MinisignSignature edited = good;
  // The trusted comment is covered by the signature, so any change to it must fail.
  edited.trusted_comment += " (edited)";
  EXPECT_EQ(failure_of([&] { verify_minisign_file(key, edited, file); }), UpdateFailure::Signature);
  // A missing file is a disk failure, not a signature failure.
  EXPECT_EQ(failure_of([&] { verify_minisign_file(key, good, dir_ / "absent"); }), UpdateFailure::Io);
}

// Refused here are an empty text, plain words, a signature cut before its trusted-comment line,
// and a well-formed layout with too-short payloads.
TEST_F(Minisign, MalformedSignaturesAreRefused) {
  const std::string text = pair_.sign("x");
  for (const std::string& bad : {std::string(), std::string("hello"), text.substr(0, text.find("trusted")),
                                 std::string("untrusted comment: a\nRWQ=\ntrusted comment: b\nAAAA\n")})
    EXPECT_EQ(failure_of([&] { parse_minisign_signature(bad); }), UpdateFailure::Signature) << bad;
}

// parse_manifest picks the platform entry named by the target and fills the version, url,
// signature, notes and publication time.
TEST(Manifest, ReadsTheEntryForThisTarget) {
  const std::string text = testing::make_manifest("0.91.0", "linux-x86_64", "https://h/x.tar.gz", "SIG");
  const Release r = parse_manifest(text, "linux-x86_64");
  EXPECT_EQ(r.version, "0.91.0");
  EXPECT_EQ(r.url, "https://h/x.tar.gz");
  EXPECT_EQ(r.signature, "SIG");
  EXPECT_EQ(r.notes, "Fixes and improvements.");
  EXPECT_EQ(r.pub_date, "2026-12-01T12:00:00Z");
  // On this build the running machine's target is a "linux-" one.
  EXPECT_TRUE(current_target().starts_with("linux-"));
}

// Each pair is a manifest text and the target asked for, and every case must throw a Manifest
// failure. The cases are: not JSON, not an object, no entry for the target, a two-part version, a
// plain-http url, a repeated "version" key, no platforms, an entry without a signature, and a
// version that is not a string.
TEST(Manifest, RefusesDocumentsThatCannotBeTrusted) {
  const std::string good = testing::make_manifest("0.91.0", "linux-x86_64", "https://h/x", "S");
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "linux-x86_64"},
      {"[]", "linux-x86_64"},
      {good, "linux-aarch64"},  // nothing for this machine
      {testing::make_manifest("0.91", "linux-x86_64", "https://h/x", "S"), "linux-x86_64"},
      {testing::make_manifest("0.91.0", "linux-x86_64", "http://h/x", "S"), "linux-x86_64"},
      {R"({"version":"0.91.0","version":"9.0.0","platforms":{}})", "linux-x86_64"},
      {R"({"version":"0.91.0"})", "linux-x86_64"},
      {R"({"version":"0.91.0","platforms":{"linux-x86_64":{"url":"https://h/x"}}})", "linux-x86_64"},
      {R"({"version":7,"platforms":{}})", "linux-x86_64"},
  };
  for (const auto& [text, target] : cases)
    EXPECT_EQ(failure_of([&] { parse_manifest(text, target); }), UpdateFailure::Manifest) << text;
}

}  // namespace
}  // namespace lark::update
