// Housing allowance: the table parsers on a small fixture of our own, the
// lookup's refusals on fixture tables, the one-time build under concurrent
// first callers, and the shipped 2026 tables (their bytes, their consistency and
// the worked examples through the command).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "claims/bah.h"
#include "claims/bah_tables_text.h"
#include "core/hex.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "support/threads.h"

namespace lark::claims {
namespace {

using core::Json;

// The answer for a ZIP mapped to the no-locality area, shared by the fixture tests and the
// shipped-table tests.
const std::string kNoLocality =
    "That ZIP isn't assigned to a BAH locality (some territories and overseas areas use different allowances). "
    "Check the official DoD calculator at www.travel.dod.mil.";

// One refused lookup and the sentence it answers with.
struct Refusal {
  const char* zip;
  const char* grade;
  bool with_dependents;
  std::string message;
};

// 27 amounts "base.00", "base+1.00", ... as a rate-row tail.
std::string amounts(int base, int count = 27) {
  std::string s;
  // Each amount is led by its comma, so the result appends straight after a code: amounts(100, 2)
  // is ",100.00,101.00".
  for (int i = 0; i < count; ++i) s += "," + std::to_string(base + i) + ".00";
  return s;
}

// The row that parsing amounts(base) should give, in cents: row_from(700) holds 70000, 70100 and
// so on, up to 72600 at index 26.
BahRow row_from(int base) {
  BahRow r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = (base + static_cast<std::int64_t>(i)) * 100;
  return r;
}

// parse_cents takes digits, a point and exactly two digits, with surrounding blanks, tabs and a CR
// trimmed. A sign, a missing side, a third decimal or an inner space is refused.
TEST(BahParse, Cents) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2646.00", 264600},
      {"0.05", 5},
      {" 12.34\t", 1234},
      {"1986.00\r", 198600},
      {"92233720368547757.99", 9223372036854775799},
      {"92233720368547758.00", std::nullopt},  // beyond a signed 64-bit count of cents
      {"2646", std::nullopt},
      {".50", std::nullopt},
      {"12.", std::nullopt},
      {"12.5", std::nullopt},
      {"12.345", std::nullopt},
      {"-1.00", std::nullopt},
      {"+1.00", std::nullopt},
      {"1 2.00", std::nullopt},
      {"1.0a", std::nullopt},
      {"1..00", std::nullopt},
      {"", std::nullopt},
      {"n/a", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_cents(text), want);
  }
}

// A row's code is its trimmed first field. Of the remaining fields, unreadable ones are dropped,
// and the row is kept only when exactly 27 readable amounts remain. A later row with the same code
// replaces the earlier one.
TEST(BahParse, RateTableKeepsOnlyRowsOfExactly27Amounts) {
  const std::string text =
      "AK400" + amounts(100) + "\n" +
      "\n   \n" +                                              // blank lines
      "SHORT" + amounts(200, 26) + "\n" +                    // 26 amounts
      "LONG1" + amounts(300, 28) + "\n" +                    // 28 amounts
      " CRLF1 " + amounts(400) + "\r\n" +                    // code trimmed, CR dropped
      "JUNK1,n/a" + amounts(500) + ",12.5,\n" +              // unreadable fields dropped, 27 remain
      "JUNK2" + amounts(600, 26) + ",abc\n" +                // 26 readable: skipped
      "AK400" + amounts(700) + "\n" +                        // repeated code replaces
      "NOAMT\n" +
      "LAST1" + amounts(800);                                // no final line feed
  auto t = parse_bah_rate_table(text);
  // AK400, CRLF1, JUNK1 and LAST1 remain. JUNK2 has only 26 readable amounts once "abc" is
  // dropped, and NOAMT has none.
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(t.count("SHORT") + t.count("LONG1") + t.count("JUNK2") + t.count("NOAMT"), 0u);
  ASSERT_EQ(t.count("AK400"), 1u);
  EXPECT_EQ(t.at("AK400"), row_from(700));
  EXPECT_EQ(t.at("CRLF1"), row_from(400));
  EXPECT_EQ(t.at("JUNK1"), row_from(500));
  EXPECT_EQ(t.at("LAST1"), row_from(800));
}

// Each nonblank line splits at the separator into a trimmed key and a trimmed value. A line
// without the separator is skipped, a repeated key takes the later value, and the value keeps its
// own inner commas and spaces.
TEST(BahParse, PairTables) {
  auto zips = parse_bah_pair_table("00501 NY218\r\n 00544  NY218 \r\n\r\nNOBLANK\r\n00501 NY219\r\n99950 AK400", ' ');
  EXPECT_EQ(zips.size(), 3u);
  EXPECT_EQ(zips.at("00501"), "NY219");  // the later line wins
  EXPECT_EQ(zips.at("00544"), "NY218");  // both parts trimmed
  EXPECT_EQ(zips.at("99950"), "AK400");

  auto names = parse_bah_pair_table("AK400;KETCHIKAN, AK\nDC053 ; WASHINGTON, DC METRO AREA \nno separator\n", ';');
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("AK400"), "KETCHIKAN, AK");
  EXPECT_EQ(names.at("DC053"), "WASHINGTON, DC METRO AREA");
}

// Small tables: NY218 named with rates, ZZ510 unnamed with rates, NR001 named
// without rates, XX499 for the ZIP outside any locality.
BahTables fixture_tables() {
  // The arguments run ZIP table, area names, rates with dependents, rates without. NY218's rows
  // start at 1000.00 with dependents and 3000.00 without, so grade index i costs (base + i) * 100
  // cents.
  return build_bah_tables("00501 NY218\r\n30001 ZZ510\r\n40001 NR001\r\n00601 XX499\r\n",
                          "NY218;LONG ISLAND, NY\nNR001;NO RATES\nXX499;UNKNOWN, NA\n",
                          "NY218" + amounts(1000) + "\nZZ510" + amounts(2000) + "\n",
                          "NY218" + amounts(3000) + "\nZZ510" + amounts(4000) + "\n");
}

// Runs a lookup that must throw and returns the AppError it threw.
core::AppError refusal(BahTableCache& c, std::string_view zip, std::string_view grade, bool with = true) {
  return testing::error_of([&] { bah_lookup(c, zip, grade, with); });
}

TEST(BahLookup, AnswersAndRefusalsOnFixtureTables) {
  BahTableCache cache(fixture_tables);

  // A ZIP of the wrong form is refused before the tables are built.
  for (const char* zip : {"", "2000", "200011", "20001-1234", "2000a", "２０００１", "00 501"}) {
    SCOPED_TRACE(zip);
    auto e = refusal(cache, zip, "E-5");
    EXPECT_EQ(e.kind, core::ErrorKind::Validation);
    EXPECT_EQ(e.message, "Enter a 5-digit ZIP code.");
  }
  EXPECT_FALSE(cache.built());

  // Blanks around the ZIP are trimmed. E-5 is column 4, so with dependents it costs (1000 + 4) *
  // 100 cents; O-10, the last column, costs (3000 + 26) * 100 without dependents.
  auto r = bah_lookup(cache, "\t00501 ", "E-5", true);
  EXPECT_EQ(r.mha, "NY218");
  EXPECT_EQ(r.mha_name, "LONG ISLAND, NY");
  EXPECT_EQ(r.grade, "E-5");
  EXPECT_TRUE(r.with_dependents);
  EXPECT_EQ(r.monthly_cents, (1000 + 4) * 100);
  EXPECT_EQ(bah_lookup(cache, "00501", "O-10", false).monthly_cents, (3000 + 26) * 100);
  // No name listed: the code stands in for it.
  EXPECT_EQ(bah_lookup(cache, "30001", "E-1", false).mha_name, "ZZ510");

  // The grade is matched exactly, with no trimming or case folding. NR001 has a name but no rate
  // row, and it is refused both with and without dependents.
  const std::vector<Refusal> refused = {
      {"99999", "E-5", true, "That ZIP code isn't in the DoD BAH tables."},
      {"00601", "E-5", true, kNoLocality},
      {"00601", "bogus", false, kNoLocality},  // the locality is checked before the grade
      {"00501", "e-5", true, "Unknown pay grade."},
      {"00501", " E-5", true, "Unknown pay grade."},
      {"00501", "E-5 ", true, "Unknown pay grade."},
      {"00501", "O-11", true, "Unknown pay grade."},
      {"40001", "E-5", true, "No rates published for that area."},
      {"40001", "E-5", false, "No rates published for that area."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.zip) + " " + c.grade);
    auto e = refusal(cache, c.zip, c.grade, c.with_dependents);
    EXPECT_EQ(e.kind, core::ErrorKind::Validation);
    EXPECT_EQ(e.message, c.message);
  }
  // One build served every answer above.
  EXPECT_EQ(cache.builds(), 1u);
}

// The build waits until the other caller is asleep, which shows that caller waiting on the cache
// rather than building. Both callers then get the same tables.
TEST(BahLookup, ConcurrentFirstCallersWaitForOneBuild) {
  std::atomic<int> runs{0};
  // Thread ids are stored before the latch, so whichever thread runs the build can find the other
  // one.
  std::atomic<pid_t> callers[2] = {0, 0};
  BahTableCache cache([&] {
    ++runs;
    // The build goes on once the other caller waits for it.
    const pid_t self = testing::this_thread_id();
    EXPECT_TRUE(testing::wait_until_asleep(callers[0] == self ? callers[1].load() : callers[0].load()));
    return fixture_tables();
  });
  std::latch start(2);
  const BahTables* seen[2] = {};
  auto first_call = [&](int i) {
    callers[i] = testing::this_thread_id();
    start.arrive_and_wait();
    seen[i] = &cache.get();
  };
  std::thread a(first_call, 0), b(first_call, 1);
  a.join();
  b.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cache.builds(), 1u);
  // Equal addresses mean both callers got the one built object.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->zip_areas.size(), 4u);
}

// A build that throws passes the exception to its caller and leaves the cache unbuilt. The next
// call runs the builder again, and builds() counts only the build that succeeded.
TEST(BahLookup, AFailedBuildIsTriedAgain) {
  int runs = 0;
  BahTableCache cache([&] {
    if (++runs == 1) throw std::bad_alloc();
    return fixture_tables();
  });
  EXPECT_THROW(cache.get(), std::bad_alloc);
  EXPECT_FALSE(cache.built());
  EXPECT_EQ(bah_lookup(cache, "00501", "E-1", true).mha, "NY218");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(cache.builds(), 1u);
}

// ---- The shipped tables ----

std::string sha256_hex(std::string_view data) {
  // The SHA-256 of `data` as hex, the form in which SHA256SUMS lists it.
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr), 1);
  return core::hex_encode({md, len});
}

// The tables compiled into the program must equal the files under src/claims/data/bah-2026 byte
// for byte, with fixed sizes, fixed line counts and the digests SHA256SUMS lists. LARK_SOURCE_DIR
// locates the tree.
TEST(BahShipped, TablesAreTheCommittedFilesByteForByte) {
  const char* src = std::getenv("LARK_SOURCE_DIR");
  ASSERT_NE(src, nullptr) << "run through ctest (LARK_SOURCE_DIR names the source tree)";
  const auto dir = std::filesystem::path(src) / "src/claims/data/bah-2026";
  std::istringstream sums(testing::slurp(dir / "SHA256SUMS"));
  std::map<std::string, std::string> want;
  // Each entry of SHA256SUMS is a digest followed by a file name.
  for (std::string sum, name; sums >> sum >> name;) want[name] = sum;

  struct Table {
    const char* file;
    std::string_view text;
    std::size_t size;
    std::size_t lines;
  };
  const Table tables[] = {
      {"zip-areas.txt", bah_zip_table_text(), 532467, 40959},
      {"area-names.txt", bah_area_names_text(), 8004, 339},
      {"rates-with-dependents.txt", bah_rates_with_text(), 75036, 338},
      {"rates-without-dependents.txt", bah_rates_without_text(), 75007, 338},
  };
  // SHA256SUMS must list exactly these four tables, so an extra or missing entry fails.
  ASSERT_EQ(want.size(), std::size(tables));
  for (const auto& t : tables) {
    SCOPED_TRACE(t.file);
    EXPECT_EQ(t.text.size(), t.size);
    EXPECT_EQ(static_cast<std::size_t>(std::count(t.text.begin(), t.text.end(), '\n')), t.lines);
    EXPECT_EQ(sha256_hex(t.text), want[t.file]);
    EXPECT_EQ(testing::slurp(dir / t.file), t.text);
  }
  // The ZIP table's lines end in CR LF, and the parser drops the CR, as the fixture test of pair
  // tables shows.
  EXPECT_EQ(bah_zip_table_text().substr(0, 13), "00501 NY218\r\n");
}

// Every ZIP's area is named, every area except the no-locality one has rates, and every rate area
// appears in both rate tables. The counts equal the line counts above, so parsing dropped no line.
TEST(BahShipped, EveryZipReachesANamedAreaWithRates) {
  const BahTables t = load_bah_tables();
  EXPECT_EQ(t.zip_areas.size(), 40959u);
  EXPECT_EQ(t.area_names.size(), 339u);
  EXPECT_EQ(t.with_dependents.size(), 338u);
  EXPECT_EQ(t.without_dependents.size(), 338u);
  std::size_t no_locality = 0;
  for (const auto& [zip, area] : t.zip_areas) {
    ASSERT_EQ(t.area_names.count(area), 1u) << zip << " " << area;
    if (area == BAH_NO_LOCALITY) {
      ++no_locality;
    } else {
      ASSERT_EQ(t.with_dependents.count(area), 1u) << area;
    }
  }
  EXPECT_EQ(no_locality, 214u);
  for (const auto& [area, row] : t.with_dependents) {
    SCOPED_TRACE(area);
    ASSERT_EQ(t.without_dependents.count(area), 1u);
    EXPECT_EQ(t.area_names.count(area), 1u);
    // The chart stops at O-7: O-8, O-9 and O-10 carry its amount.
    EXPECT_EQ(row[24], row[23]);
    EXPECT_EQ(row[26], row[23]);
  }
  EXPECT_EQ(t.with_dependents.count(std::string(BAH_NO_LOCALITY)), 0u);
  EXPECT_EQ(t.area_names.at("ZZ510"), "COUNTY COST GROUP 510");
  EXPECT_EQ(t.with_dependents.at("AK400")[4], 286800);
  EXPECT_EQ(t.without_dependents.at("AK400")[0], 198600);
}

// Runs the command through the dispatcher with the session's connection gone. Answers carry the
// area, its name, the grade, the flag, the cents and the effective date, and refusals come back as
// validation errors.
TEST(BahShipped, WorkedExamplesThroughTheCommandWithTheVaultLocked) {
  testing::OpenVault v;
  v.session().conn.reset();  // locked: the lookup needs no vault
  auto lookup = [&](std::string_view zip, std::string_view grade, bool with) {
    return v.call("bah_lookup", {{"zip", zip}, {"grade", grade}, {"withDependents", with}});
  };

  auto r = lookup(" 20001 ", "E-5", true);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json,
            R"({"mha":"DC053","mhaName":"WASHINGTON, DC METRO AREA","grade":"E-5","withDependents":true,)"
            R"("monthlyCents":313200,"effective":"January 1, 2026"})");
  // The same ZIP without dependents gives its own amount, and the flag is echoed back.
  Json without = v.ok("bah_lookup", {{"zip", " 20001 "}, {"grade", "E-5"}, {"withDependents", false}});
  EXPECT_EQ(without["monthlyCents"], 283200);
  EXPECT_EQ(without["withDependents"], false);

  Json nyc = v.ok("bah_lookup", {{"zip", "10001"}, {"grade", "E-1"}, {"withDependents", true}});
  EXPECT_EQ(nyc["mha"], "NY219");
  EXPECT_EQ(nyc["mhaName"], "NEW YORK CITY, NY");
  Json li = v.ok("bah_lookup", {{"zip", "00501"}, {"grade", "E-1"}, {"withDependents", true}});
  EXPECT_EQ(li["mha"], "NY218");
  EXPECT_EQ(li["mhaName"], "LONG ISLAND, NY");

  Json o1e = v.ok("bah_lookup", {{"zip", "20001"}, {"grade", "O-1E"}, {"withDependents", true}});
  Json o7 = v.ok("bah_lookup", {{"zip", "20001"}, {"grade", "O-7"}, {"withDependents", true}});
  Json o10 = v.ok("bah_lookup", {{"zip", "20001"}, {"grade", "O-10"}, {"withDependents", true}});
  EXPECT_EQ(o1e["grade"], "O-1E");
  EXPECT_GT(o1e["monthlyCents"].get<std::int64_t>(), 0);
  EXPECT_EQ(o10["grade"], "O-10");
  // O-10 takes O-7's amount, as the shipped rows carry it.
  EXPECT_EQ(o10["monthlyCents"], o7["monthlyCents"]);

  const std::vector<Refusal> refused = {
      {"00601", "E-5", true, kNoLocality},
      {"00601", "O-10", false, kNoLocality},
      {"20001", "e-5", true, "Unknown pay grade."},
      {"20001", " E-5", false, "Unknown pay grade."},
      {"99999", "E-5", true, "That ZIP code isn't in the DoD BAH tables."},
      {"2000", "E-5", true, "Enter a 5-digit ZIP code."},
      {"200011", "E-5", true, "Enter a 5-digit ZIP code."},
      {"20001-1234", "E-5", true, "Enter a 5-digit ZIP code."},
      {"2000x", "E-5", true, "Enter a 5-digit ZIP code."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.zip) + " " + c.grade);
    Json e = v.err("bah_lookup", {{"zip", c.zip}, {"grade", c.grade}, {"withDependents", c.with_dependents}});
    // Compact dumps are compared, so the error must have exactly these two keys.
    EXPECT_EQ(core::dump_compact(e), core::dump_compact(Json{{"kind", "validation"}, {"message", c.message}}));
  }

  // Arguments of the wrong type are argument errors (plain text), not refusals.
  auto bad = v.dispatcher->call("bah_lookup", shell::CallBody::json_text(R"({"zip":20001,"grade":"E-5","withDependents":true})"));
  ASSERT_FALSE(bad.ok);
  EXPECT_TRUE(Json::parse(bad.json).is_string()) << bad.json;
  // Every lookup in this test used the one build of the shipped tables.
  EXPECT_EQ(shipped_bah_tables().builds(), 1u);
}

// Both threads pass the latch together and look up the same ZIP, one with dependents and one
// without. Both amounts come from a single build, and a later lookup builds nothing more.
TEST(BahShipped, TwoFirstCallsAtOnceBuildTheTablesOnce) {
  // Under ctest every test runs in its own process, so these are the first calls.
  BahTableCache& shipped = shipped_bah_tables();
  std::latch start(2);
  std::int64_t cents[2] = {};
  auto call = [&](int i) {
    start.arrive_and_wait();
    cents[i] = bah_lookup(shipped, "20001", "E-5", i == 0).monthly_cents;
  };
  std::thread a(call, 0), b(call, 1);
  a.join();
  b.join();
  EXPECT_EQ(cents[0], 313200);
  EXPECT_EQ(cents[1], 283200);
  EXPECT_EQ(shipped.builds(), 1u);
  bah_lookup(shipped, "20001", "E-5", true);
  EXPECT_EQ(shipped.builds(), 1u);
}

}  // namespace
}  // namespace lark::claims
