// Rate tables and rates packs, with a key pair made for each test: the built-in
// table, strict reading, the signature check, every validation message, the
// date rule, storage, and what the next unlock loads.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "claims/rates.h"
#include "core/error.h"
#include "core/hex.h"
#include "support/test_vault.h"
#include "vault/hooks.h"
#include "vault/schema.h"

namespace lark::claims {
namespace {

using core::Bytes;
using core::Json;

// An Ed25519 key pair that exists only for the test run.
class KeyPair {
 public:
  // Each KeyPair generates a fresh Ed25519 key, so every fixture instance and every extra KeyPair
  // holds a key unlike any other.
  KeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~KeyPair() { EVP_PKEY_free(key_); }
  // Copying is deleted because two copies would free the same EVP_PKEY twice.
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  // The raw Ed25519 public key is 32 bytes. `len` goes in as the buffer size and comes back as the
  // written size. If the call fails, the EXPECT records it and a zero-filled array is returned.
  std::array<std::uint8_t, 32> public_key() const {
    std::array<std::uint8_t, 32> out{};
    std::size_t len = out.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_, out.data(), &len), 1);
    return out;
  }
  // Ed25519 signs the whole message in one shot, so no digest is given to the init call. The
  // signature is always 64 bytes and covers exactly the bytes of `doc`.
  Bytes sign(std::string_view doc) const {
    Bytes sig(64);
    std::size_t len = sig.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_), 1);
    EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()), 1);
    EVP_MD_CTX_free(md);
    return sig;
  }

 private:
  EVP_PKEY* key_;
};

// The command takes its arguments as arrays of byte values. Going through unsigned char keeps
// bytes at or above 0x80 as 128–255 rather than negative numbers.
Json byte_array(std::string_view s) {
  Json a = Json::array();
  for (unsigned char c : s) a.push_back(c);
  return a;
}
Json byte_array(const Bytes& b) {
  Json a = Json::array();
  for (auto c : b) a.push_back(c);
  return a;
}

// The built-in table as an editable pack.
Json base_pack(std::string_view date = "2026-12-01", std::string_view label = "December 1, 2026") {
  // Only the date and label change, so every amount still equals the built-in table. The default
  // date is later than the built-in 2025-12-01, which makes the pack count as newer.
  Json p = Json::parse(builtin_rates_pack());
  p["effectiveDate"] = date;
  p["effectiveLabel"] = label;
  return p;
}

// SetUp makes the app verify packs against this fixture's key, and TearDown restores the real key
// with nullopt. Signatures made with `keys` therefore verify only inside one test.
class RatesPackTest : public ::testing::Test {
 protected:
  void SetUp() override { override_rates_public_key(keys.public_key()); }
  void TearDown() override { override_rates_public_key(std::nullopt); }

  // Signs `doc` and applies it.
  shell::Reply apply(const std::string& doc) { return apply_signed(doc, keys.sign(doc)); }
  // The pack is dumped once and that exact text is both signed and sent, so the signature matches
  // the bytes the command receives.
  shell::Reply apply(const Json& pack) { return apply(core::dump_compact(pack)); }
  // Sends the document and the signature separately. Tests can then pair a document with a
  // signature made for other bytes, another key, or a wrong length.
  shell::Reply apply_signed(std::string_view doc, const Bytes& sig) {
    return v.call("apply_rates_pack", {{"json", byte_array(doc)}, {"sig", byte_array(sig)}});
  }
  Json status() { return v.ok("get_rates_status"); }
  // The stored value is the hex signature, a line feed, then the document exactly as sent (see the
  // NewerPack test). The result is nullopt when nothing has been applied.
  std::optional<std::string> stored() { return vault::get_meta(v.db(), "rates_va"); }
  // An error reply's JSON is an object with "kind" and "message". ASSERT_FALSE ends only this
  // helper on an unexpected success, and the reply text is printed.
  void expect_refused(const shell::Reply& r, std::string_view kind, std::string_view message) {
    ASSERT_FALSE(r.ok) << r.json;
    Json e = Json::parse(r.json);
    EXPECT_EQ(e["kind"], kind);
    EXPECT_EQ(e["message"], message);
  }

  // `keys` is declared before `v`, so the key exists before the vault fixture is built and SetUp
  // can install it.
  KeyPair keys;
  testing::OpenVault v;
};

// Amounts are in cents. Row i holds rating 30 + 10·i, from 30% to 100%. Rows not compared whole
// are spot-checked one field at a time.
TEST(BuiltinRates, TableAsPublished) {
  Rates r = builtin_rates();
  EXPECT_EQ(r.effective_label, "December 1, 2025");
  EXPECT_EQ(r.effective_date, "2025-12-01");
  EXPECT_EQ(builtin_effective_date(), "2025-12-01");
  EXPECT_EQ(r.r10, 18042);
  EXPECT_EQ(r.r20, 35666);
  EXPECT_EQ(r.smc_k, 13987);
  EXPECT_EQ(r.rows[0], (RateRow{55247, 61747, 59647, 66647, 5200, 3200, 10500, 6100}));
  EXPECT_EQ(r.rows[3], (RateRow{143502, 156602, 152302, 166302, 10500, 6500, 21100, 12100}));
  EXPECT_EQ(r.rows[6], (RateRow{236230, 255930, 249430, 270430, 15800, 9800, 31700, 18100}));
  EXPECT_EQ(r.rows[7], (RateRow{393858, 415817, 408543, 431899, 17624, 10911, 35245, 20141}));
  EXPECT_EQ(r.rows[4].child_spouse, 207445);
  EXPECT_EQ(r.rows[5].addl_child_school, 28100);
  EXPECT_EQ(r.rows[1].spouse_aa, 8100);
  EXPECT_EQ(r.rows[2].parent_add, 8800);

  // Each entry is code, cents and whether smcK may be added (k_ok). The order matters because the
  // table is compared index by index.
  const std::vector<std::tuple<std::string, std::int64_t, bool>> levels = {
      {"L", 490083, true},      {"L 1/2", 515400, true}, {"M", 540855, true},    {"M 1/2", 578000, true},
      {"N", 615264, true},      {"N 1/2", 651400, true}, {"O/P", 687712, false}, {"R.1", 982688, false},
      {"R.2/T", 1127167, false}, {"S", 440853, true}};
  // ASSERT rather than EXPECT, so the loop below never indexes past a shorter table.
  ASSERT_EQ(r.smc_levels.size(), levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(r.smc_levels[i].code, std::get<0>(levels[i]));
    EXPECT_EQ(r.smc_levels[i].cents, std::get<1>(levels[i]));
    EXPECT_EQ(r.smc_levels[i].k_ok, std::get<2>(levels[i]));
  }
}

TEST_F(RatesPackTest, BuiltinTableIsAValidPackOfTheSameDate) {
  // The compiled-in table passes every check a downloaded pack must pass; being
  // no newer than the built-in set, it is not applied.
  auto r = apply(std::string(builtin_rates_pack()));
  ASSERT_TRUE(r.ok) << r.json;
  // The reply carries the pack's own label and date even when it is not applied.
  EXPECT_EQ(r.json, R"({"applied":false,"effectiveLabel":"December 1, 2025","effectiveDate":"2025-12-01"})");
  EXPECT_EQ(core::dump_compact(status()),
            R"({"source":"builtin","effectiveLabel":"December 1, 2025","effectiveDate":"2025-12-01"})");
  // Nothing is stored because the pack was not applied.
  EXPECT_FALSE(stored());
}

TEST(RatesPackReader, IsStrict) {
  const std::string good = core::dump_compact(base_pack());
  // Replaces the first occurrence of `from` in the good text. The EXPECT names any pattern that no
  // longer occurs in the dump.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // Json objects cannot hold duplicate keys, so duplicates are spliced into the text (or written
  // out by hand for the level case). Amounts must be integer literals within i64 and schema must
  // fit u32. A row in array form starts with its rating, so dropping "30," leaves a row one
  // element short. kOk must be a JSON boolean.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"member twice", with(R"("schema":1,)", R"("schema":1,"schema":1,)")},
      {"unknown member twice", with(R"("schema":1,)", R"("x":1,"x":2,"schema":1,)")},
      {"member twice in a level", R"({"schema":1,"kind":"va-compensation","effectiveDate":"2026-12-01","effectiveLabel":"x",)"
                                  R"("r10":1,"r20":1,"smcK":1,"rows":[],"smcLevels":[{"code":"L","code":"L","cents":1,"kOk":true}]})"},
      {"missing member", with(R"("smcK":13987,)", "")},
      {"fractional amount", with("18042", "18042.5")},
      {"integral float amount", with("18042", "18042.0")},
      {"exponent amount", with("18042", "1e4")},
      {"amount beyond i64", with("18042", "9223372036854775808")},
      {"negative schema", with(R"("schema":1)", R"("schema":-1)")},
      {"schema beyond u32", with(R"("schema":1)", R"("schema":4294967296)")},
      {"text amount", with("18042", "\"18042\"")},
      {"short row", with("[30,55247,", "[55247,")},
      {"kOk as a number", with(R"(["L",490083,true])", R"(["L",490083,1])")},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"trailing text", good + "x"},
      {"not an object", "[]"},
      {"empty", ""},
  };
  for (const auto& [name, doc] : refused) {
    SCOPED_TRACE(name);
    // Every malformed text must throw, and the exception must derive from std::runtime_error.
    EXPECT_THROW(read_rates_pack(doc), std::runtime_error);
  }

  // Unknown members are ignored; objects and array forms read alike.
  RatesPack a = read_rates_pack(with(R"("schema":1,)", R"("schema":1,"note":{"a":[1.5]},)"));
  // The array form is the values of the pack's members, taken in the order the Json object
  // iterates them.
  Json as_array = Json::array();
  const Json base = base_pack();
  for (const auto& member : base) as_array.push_back(member);
  Json objects = base_pack();
  // The first row and first level are given in object form, with an unknown "extra" member that
  // must be skipped. The values equal the built-in row 0.
  objects["rows"][0] = {{"rating", 30},       {"alone", 55247},       {"spouse", 61747},
                        {"childAlone", 59647}, {"childSpouse", 66647}, {"parentAdd", 5200},
                        {"addlChildU18", 3200}, {"addlChildSchool", 10500}, {"spouseAa", 6100}, {"extra", 1}};
  objects["smcLevels"][0] = {{"code", "L"}, {"cents", 490083}, {"kOk", true}};
  // Array form, object form, and the good text with leading space and a trailing line feed must
  // all read the same as `a`. Surrounding whitespace is allowed, unlike a byte-order mark or
  // trailing text. `a` itself shows that an unknown member holding a fractional number is skipped,
  // not refused.
  for (const auto& doc : {core::dump_compact(as_array), core::dump_compact(objects), std::string(" ") + good + "\n"}) {
    RatesPack b = read_rates_pack(doc);
    EXPECT_EQ(b.effective_date, a.effective_date);
    EXPECT_EQ(b.rows[0].amounts, a.rows[0].amounts);
    EXPECT_EQ(b.smc_levels[0].cents, a.smc_levels[0].cents);
  }
  // Eight rows, ending at rating 100.
  EXPECT_EQ(a.rows.size(), 8u);
  EXPECT_EQ(a.rows[7].rating, 100u);
  EXPECT_EQ(a.r10, 18042);
}

TEST_F(RatesPackTest, SignatureCheck) {
  const std::string doc = core::dump_compact(base_pack());
  Bytes sig = keys.sign(doc);

  std::string changed = doc;
  // The first "55247" becomes "65247". The length is the same and the JSON stays valid, so only
  // the signature check can refuse it.
  changed[changed.find("55247")] = '6';
  expect_refused(apply_signed(changed, sig), "validation", "Rate pack failed its signature check.");

  KeyPair other;
  // A valid Ed25519 signature, but from a key other than the one installed.
  expect_refused(apply_signed(doc, other.sign(doc)), "validation", "Rate pack failed its signature check.");

  Bytes flipped = sig;
  // One bit flipped in byte 10 of an otherwise correct signature.
  flipped[10] ^= 1;
  expect_refused(apply_signed(doc, flipped), "validation", "Rate pack failed its signature check.");

  // The length is checked before any JSON is read.
  expect_refused(apply_signed("not json", Bytes(sig.begin(), sig.begin() + 63)), "validation",
                 "Malformed rate-pack signature.");
  // 65 bytes is refused as malformed, the same as 63 bytes or an empty signature; only exactly 64
  // bytes is allowed.
  Bytes longer = sig;
  longer.push_back(0);
  expect_refused(apply_signed(doc, longer), "validation", "Malformed rate-pack signature.");
  expect_refused(apply_signed(doc, {}), "validation", "Malformed rate-pack signature.");

  // A key that is no curve point (y = 2) is a crypto failure; y = 3 is a point.
  std::array<std::uint8_t, 32> not_a_point{2};
  override_rates_public_key(not_a_point);
  // An unusable public key is reported with kind "crypto", not "validation".
  expect_refused(apply_signed(doc, sig), "crypto", "Invalid rates public key.");
  std::array<std::uint8_t, 32> a_point{3};
  override_rates_public_key(a_point);
  // A key that decodes but did not sign the pack gives the ordinary signature failure.
  expect_refused(apply_signed(doc, sig), "validation", "Rate pack failed its signature check.");

  // None of the refusals stored anything.
  EXPECT_FALSE(stored());
}

TEST_F(RatesPackTest, EachRefusalInOrderAndChangesNothing) {
  // Applies `f` to a fresh built-in pack and returns the compact text, so each case starts from a
  // valid pack with exactly one edit.
  auto edit = [](auto f) {
    Json p = base_pack();
    f(p);
    return core::dump_compact(p);
  };
  const std::string good = core::dump_compact(base_pack());
  // The cases follow the order in which the checks run. Where a case carries two faults, the
  // expected message shows which check comes first. A fraction inside a row fails while reading,
  // so it is reported as malformed JSON. The date must be exactly four, two and two digits joined
  // by hyphens, with nothing after. SMC levels are checked by their codes, and "S" is the tenth
  // entry.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"schema":1,"schema":1})", "Malformed rate-pack JSON."},
      {good.substr(0, good.size() - 1), "Malformed rate-pack JSON."},
      {edit([](Json& p) { p.erase("smcLevels"); }), "Malformed rate-pack JSON."},
      {edit([](Json& p) { p["rows"][3][2] = 1.5; }), "Malformed rate-pack JSON."},
      {edit([](Json& p) { p["schema"] = 2; }), "Unsupported rate-pack schema."},
      {edit([](Json& p) { p["kind"] = "va-pension"; }), "Unrecognized rate-pack kind."},
      {edit([](Json& p) { p["effectiveDate"] = "2026-1-01"; }), "Rate pack has a malformed effective date."},
      {edit([](Json& p) { p["effectiveDate"] = "2026/12/01"; }), "Rate pack has a malformed effective date."},
      {edit([](Json& p) { p["effectiveDate"] = "2026-12-01 "; }), "Rate pack has a malformed effective date."},
      {edit([](Json& p) { p["effectiveDate"] = "2026-12-0x"; }), "Rate pack has a malformed effective date."},
      {edit([](Json& p) { p["rows"].erase(7); }), "Rate pack must have exactly 8 rows (30%–100%)."},
      {edit([](Json& p) { p["rows"].push_back(p["rows"][7]); }), "Rate pack must have exactly 8 rows (30%–100%)."},
      {edit([](Json& p) { std::reverse(p["rows"].begin(), p["rows"].end()); }), "Rate pack rows are out of order."},
      {edit([](Json& p) {
         // A rating of 55 between 40 and 60 breaks the ascending order. The negative amount in row
         // 5 is not reported, so the order check runs first.
         p["rows"][2][0] = 55;
         p["rows"][5][3] = -1;
       }),
       "Rate pack rows are out of order."},
      {edit([](Json& p) { p["rows"][5][8] = -1; }), "Rate pack has a negative amount."},
      {edit([](Json& p) {
         // A negative row amount and a negative r10 together give the row message, so row amounts
         // are checked before the base amounts.
         p["rows"][7][1] = -1;
         p["r10"] = -1;
       }),
       "Rate pack has a negative amount."},
      {edit([](Json& p) { p["r20"] = -1; }), "Rate pack has a negative base amount."},
      {edit([](Json& p) { p["smcK"] = -1; }), "Rate pack has a negative base amount."},
      // Amounts above 10^10 cents: a total could otherwise overflow 64 bits.
      {edit([](Json& p) { p["rows"][7][8] = 10'000'000'001LL; }), "Rate pack has an amount that is too large."},
      {edit([](Json& p) { p["rows"][0][1] = 4'611'686'018'427'387'904LL; }), "Rate pack has an amount that is too large."},
      {edit([](Json& p) { p["smcK"] = 9'223'372'036'854'775'807LL; }), "Rate pack has an amount that is too large."},
      {edit([](Json& p) { p["r10"] = 10'000'000'001LL; }), "Rate pack has an amount that is too large."},
      {edit([](Json& p) { p["smcLevels"][3][1] = 10'000'000'001LL; }), "Rate pack has an amount that is too large."},
      {edit([](Json& p) { p["smcLevels"] = Json::array(); }), "Rate pack has invalid SMC levels."},
      {edit([](Json& p) { p["smcLevels"][9][1] = -5; }), "Rate pack has invalid SMC levels."},
      {edit([](Json& p) { p["smcLevels"][1][0] = "L1/2"; }), "Rate pack is missing an SMC level the app requires."},
      {edit([](Json& p) { p["smcLevels"].erase(9); }), "Rate pack is missing an SMC level the app requires."},
  };
  // apply() signs every document with the test key, so each one passes the signature check and the
  // refusal comes from reading or validation.
  for (const auto& [doc, message] : cases) {
    SCOPED_TRACE(doc.substr(0, 60) + " -> " + message);
    expect_refused(apply(doc), "validation", message);
  }
  EXPECT_FALSE(stored());
  // A refused pack leaves the session without pack rates; status still reports the built-in
  // source.
  EXPECT_EQ(v.session().rates, nullptr);
  EXPECT_EQ(status()["source"], "builtin");
}

TEST_F(RatesPackTest, NewerPackIsStoredAndInForceUntilANewerOne) {
  Json pack = base_pack("2026-12-01", "December 1, 2026");
  // r10 is raised from 18042 so the pay calculation shows whether the pack is in force.
  pack["r10"] = 19000;
  // "Q" is not in the built-in set; it is given in the array form of code, cents, kOk.
  pack["smcLevels"].push_back(Json::array({"Q", 123456, false}));
  const std::string doc = core::dump_pretty(pack);  // stored as sent, line breaks included
  const Bytes sig = keys.sign(doc);

  auto r = apply_signed(doc, sig);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"applied":true,"effectiveLabel":"December 1, 2026","effectiveDate":"2026-12-01"})");
  // The stored value is the lowercase-or-not hex text of the signature as hex_encode gives it, a
  // line feed, then the pretty-printed document byte for byte.
  EXPECT_EQ(stored(), core::hex_encode(sig) + "\n" + doc);
  EXPECT_EQ(core::dump_compact(status()),
            R"({"source":"pack","effectiveLabel":"December 1, 2026","effectiveDate":"2026-12-01"})");
  // With combined 10 and no dependents or additions, the pay is r10 alone: 19000 from the pack
  // rather than 18042.
  Json pay_input = {{"combined", 10},      {"spouse", false},       {"spouseAa", false}, {"childrenUnder18", 0},
                    {"childrenSchool", 0}, {"dependentParents", 0}, {"smcK", 0}};
  EXPECT_EQ(v.ok("monthly_pay", {{"input", pay_input}})["monthlyCents"], 19000);
  pay_input["smcLevel"] = "Q";  // extra levels are kept
  // With level Q the result is that level's 123456 cents, not 19000 plus 123456.
  EXPECT_EQ(v.ok("monthly_pay", {{"input", pay_input}})["monthlyCents"], 123456);

  // The same pack again, or an older one, is not applied and changes nothing.
  r = apply_signed(doc, sig);
  // A pack whose date equals the one in force is not applied.
  EXPECT_EQ(r.json, R"({"applied":false,"effectiveLabel":"December 1, 2026","effectiveDate":"2026-12-01"})");
  // June 2026 is newer than the built-in set but older than the stored December 2026 pack, so the
  // comparison is against the pack in force.
  r = apply(base_pack("2026-06-01", "June 1, 2026"));
  EXPECT_EQ(r.json, R"({"applied":false,"effectiveLabel":"June 1, 2026","effectiveDate":"2026-06-01"})");
  EXPECT_EQ(stored(), core::hex_encode(sig) + "\n" + doc);
  EXPECT_EQ(status()["effectiveDate"], "2026-12-01");

  // The form check does not range-check month or day.
  r = apply(base_pack("2026-13-45", "Later"));
  // "2026-13-45" passes the form check and counts as later than 2026-12-01, so it is applied and
  // stored.
  EXPECT_EQ(r.json, R"({"applied":true,"effectiveLabel":"Later","effectiveDate":"2026-13-45"})");
  EXPECT_EQ(status()["effectiveDate"], "2026-13-45");
}

TEST_F(RatesPackTest, OlderOrEqualPackIsNotApplied) {
  // These cover a date equal to the built-in one, a day older, a malformed 9-character date and a
  // much older date.
  for (const char* date : {"2025-12-01", "2025-11-30", "2025-12-0", "1999-01-01"}) {
    SCOPED_TRACE(date);
    auto r = apply(base_pack(date, "old"));
    // The 9-character date is refused outright instead of being reported as not applied.
    if (std::string_view(date).size() != 10) {
      expect_refused(r, "validation", "Rate pack has a malformed effective date.");
      continue;
    }
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(Json::parse(r.json)["applied"], false);
  }
  EXPECT_FALSE(stored());
  EXPECT_EQ(v.session().rates, nullptr);
  EXPECT_EQ(status()["source"], "builtin");
}

TEST_F(RatesPackTest, NextUnlockLoadsTheStoredPackOrSilentlyTheBuiltIn) {
  // vault::load_rates reads the stored value from the vault database.
  auto unlock = [&] { return vault::load_rates(v.db()); };  // what the session takes at unlock
  // With nothing stored, the loader returns the built-in set, not null.
  ASSERT_EQ(unlock()->effective_date, "2025-12-01");

  const std::string doc = core::dump_compact(base_pack());
  const Bytes sig = keys.sign(doc);
  ASSERT_TRUE(apply_signed(doc, sig).ok);
  auto loaded = unlock();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->effective_date, "2026-12-01");
  // base_pack changes only the date and label, so the loaded rows equal the built-in rows.
  EXPECT_EQ(loaded->rows[7], builtin_rates().rows[7]);
  // The good stored value is kept so it can be restored at the end of the test.
  const std::string good = *stored();

  // Builds a stored value with a valid signature over any text. Those cases get past the signature
  // and must fail a later check instead.
  auto signed_value = [&](const std::string& d) { return core::hex_encode(keys.sign(d)) + "\n" + d; };
  Json invalid = base_pack();
  invalid["rows"].erase(0);
  std::string tampered_sig = good;
  // Character 5 lies inside the 128-character hex signature. Swapping 'a' and 'b' keeps it valid
  // hex but changes the signature.
  tampered_sig[5] = tampered_sig[5] == 'a' ? 'b' : 'a';
  std::string tampered_doc = good;
  // Alters an amount in the document part while keeping the original signature.
  tampered_doc[tampered_doc.find("55247")] = '9';
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"signature line altered", tampered_sig},
      {"document altered", tampered_doc},
      {"signed but no longer valid", signed_value(core::dump_compact(invalid))},
      {"signed but not newer than the built-in set", signed_value(core::dump_compact(base_pack("2025-12-01")))},
      {"signed but not a pack", signed_value("{}")},
      {"no line feed", core::hex_encode(sig) + doc},
      {"signature not hex", std::string(128, 'z') + "\n" + doc},
      {"empty", ""},
  };
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(name);
    // Each bad value is written straight into the vault, bypassing apply. The loader must fall
    // back to the built-in set without failing and never return null.
    vault::set_meta(v.db(), "rates_va", value);
    auto r = unlock();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->effective_date, "2025-12-01");
    EXPECT_EQ(effective_rates_date(v.db()), "2025-12-01");
  }

  // With the stored pack no longer accepted, an older pack than it is newer than
  // the built-in set again and is applied over it.
  auto r = apply(base_pack("2026-06-01", "June 1, 2026"));
  // The loop left an empty stored value, so June 2026 is compared with the built-in set and
  // applied.
  EXPECT_EQ(Json::parse(r.json)["applied"], true);
  EXPECT_EQ(unlock()->effective_date, "2026-06-01");

  // Restoring the earlier value brings December 2026 back, because loading depends only on what is
  // stored.
  vault::set_meta(v.db(), "rates_va", good);
  EXPECT_EQ(unlock()->effective_date, "2026-12-01");
}

TEST_F(RatesPackTest, CommandsNeedAnOpenVault) {
  // Resetting the connection locks the vault; both commands then refuse with kind "locked".
  v.session().conn.reset();
  const std::string doc = core::dump_compact(base_pack());
  expect_refused(apply(doc), "locked", "The vault is locked.");
  expect_refused(v.call("get_rates_status"), "locked", "The vault is locked.");
  // Arguments are byte arrays.
  EXPECT_TRUE(Json::parse(v.call("apply_rates_pack", {{"json", "text"}, {"sig", Json::array()}}).json).is_string());
}

}  // namespace
}  // namespace lark::claims
