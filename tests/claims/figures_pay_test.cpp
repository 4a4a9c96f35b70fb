// Monthly pay with the built-in rates: the worked examples and the household
// shapes around them as one table, the validation order, and the command's
// choice of rates.
#include <gtest/gtest.h>

#include "claims/pay.h"
#include "core/error.h"
#include "support/test_vault.h"

namespace lark::claims {
namespace {

using core::Json;

// Each row holds one input and the expected split. excluded mirrors smc_k_excluded, and the
// monthly total is checked as base + dependents + smc_k.
struct PayCase {
  const char* name;
  PayInput in;
  std::int64_t base;
  std::string label;
  std::int64_t dependents;
  std::int64_t smc_k;
  bool excluded;
};

// The positional order is combined, spouse, spouse A&A, children under 18, children in school,
// parents, SMC level, K count. The defaults describe a veteran alone with no SMC.
PayInput pay(std::uint32_t combined, bool spouse = false, bool aa = false, std::uint32_t u18 = 0,
             std::uint32_t school = 0, std::uint32_t parents = 0, std::optional<std::string> level = std::nullopt,
             std::uint32_t k = 0) {
  return PayInput{combined, spouse, aa, u18, school, parents, std::move(level), k};
}

TEST(MonthlyPay, WorkedExamples) {
  // 100 % row: alone 393858, childSpouse 431899, parentAdd 17624, addlChildU18
  // 10911, addlChildSchool 35245, spouseAa 20141.
  const std::int64_t full_household = (431899 - 393858) + 20141 + 2 * 17624 + 2 * 10911 + 35245;
  const std::vector<PayCase> cases = {
      {"70 %, spouse, one child", pay(70, true, false, 1), 180845, "70% basic rate", 26600, 0, false},
      {"100 %, spouse with A&A, 3 under 18, 1 in school, 2 parents, one K", pay(100, true, true, 3, 1, 2, {}, 1),
       393858, "100% basic rate", full_household, 13987, false},
      {"30 %, one parent", pay(30, false, false, 0, 0, 1), 55247, "30% basic rate", 5200, 0, false},
      // Only school children: the rate without children plus each school child.
      {"30 %, two in school, no spouse", pay(30, false, false, 0, 2), 55247, "30% basic rate", 2 * 10500, 0, false},
      {"30 %, spouse, one in school", pay(30, true, false, 0, 1), 55247, "30% basic rate", (61747 - 55247) + 10500, 0,
       false},
      {"70 %, spouse, 3 under 18 and 1 in school", pay(70, true, false, 3, 1), 180845, "70% basic rate",
       (207445 - 180845) + 2 * 7600 + 24600, 0, false},
      {"60 %, no spouse, 2 under 18", pay(60, false, false, 2), 143502, "60% basic rate", (152302 - 143502) + 6500, 0,
       false},
      {"50 %, spouse with A&A, no child", pay(50, true, true), 113290, "50% basic rate", (124190 - 113290) + 10100, 0,
       false},
      {"A&A without spouse is ignored", pay(50, false, true), 113290, "50% basic rate", 0, 0, false},
      {"20 % pays no dependants", pay(20, true, true, 2, 1, 2), 35666, "20% basic rate", 0, 0, false},
      {"10 %", pay(10, true), 18042, "10% basic rate", 0, 0, false},
      {"0 % with one K", pay(0, false, false, 0, 0, 0, {}, 1), 0, "no compensable rating", 0, 13987, false},
      {"empty level is no level", pay(40, false, false, 0, 0, 0, ""), 79584, "40% basic rate", 0, 0, false},
      {"R.1 takes no K", pay(100, false, false, 0, 0, 0, "R.1", 2), 982688, "SMC-R.1 rate", 0, 0, true},
      {"R.1 without K excludes nothing", pay(0, false, false, 0, 0, 0, "R.1"), 982688, "SMC-R.1 rate", 0, 0, false},
      {"L with spouse and three K", pay(0, true, false, 0, 0, 0, "L", 3), 490083, "SMC-L rate", 21959, 41961, false},
      // Level plus K may not exceed the O/P amount (687712).
      {"N 1/2 with two K stays under the cap", pay(0, false, false, 0, 0, 0, "N 1/2", 2), 651400, "SMC-N 1/2 rate", 0,
       2 * 13987, false},
      {"N 1/2 with three K is capped at O/P", pay(0, false, false, 0, 0, 0, "N 1/2", 3), 651400, "SMC-N 1/2 rate", 0,
       687712 - 651400, true},
      {"O/P takes no K", pay(0, false, false, 0, 0, 0, "O/P", 1), 687712, "SMC-O/P rate", 0, 0, true},
      {"S takes K uncapped", pay(0, false, false, 0, 0, 0, "S", 3), 440853, "SMC-S rate", 0, 41961, false},
  };
  // Every case is checked against the built-in rate pack.
  const Rates rates = builtin_rates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = compute_monthly_pay(rates, c.in);
    EXPECT_EQ(p.base_cents, c.base);
    EXPECT_EQ(p.base_label, c.label);
    EXPECT_EQ(p.dependents_cents, c.dependents);
    EXPECT_EQ(p.smc_k_cents, c.smc_k);
    EXPECT_EQ(p.smc_k_excluded, c.excluded);
    EXPECT_EQ(p.monthly_cents, c.base + c.dependents + c.smc_k);
    EXPECT_EQ(p.effective, "December 1, 2025");
  }
  // 180845 + 26600 = 207445.
  EXPECT_EQ(compute_monthly_pay(rates, pay(70, true, false, 1)).monthly_cents, 207445);
}

TEST(MonthlyPay, RefusalsInCheckOrder) {
  struct Bad {
    PayInput in;
    const char* message;
  };
  // The cases fix the check order: rating, then parents, then K count (1 to 3 when given), then
  // each child count (up to 30), then level. Each row breaks one more rule than the row after it,
  // for example parents 3 with K 4 reports parents. Level names are case- and space-sensitive.
  const std::vector<Bad> cases = {
      {pay(35, false, false, 0, 0, 0, "L"), "Combined rating must be 0–100 in steps of 10."},
      {pay(110), "Combined rating must be 0–100 in steps of 10."},
      {pay(35, false, false, 31, 0, 3, "x", 4), "Combined rating must be 0–100 in steps of 10."},
      {pay(30, false, false, 31, 0, 3, "x", 4), "Dependent parents can be 0, 1, or 2."},
      {pay(30, false, false, 31, 0, 2, "x", 4), "SMC-K can be awarded 1 to 3 times."},
      {pay(30, false, false, 31, 0, 2, "x", 3), "Dependent children count is out of range."},
      {pay(30, false, false, 0, 31), "Dependent children count is out of range."},
      {pay(30, false, false, 30, 30, 2, "x"), "Unknown SMC level."},
      {pay(30, false, false, 0, 0, 0, "l"), "Unknown SMC level."},
      {pay(30, false, false, 0, 0, 0, "L1/2"), "Unknown SMC level."},
  };
  const Rates rates = builtin_rates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      compute_monthly_pay(rates, c.in);
      ADD_FAILURE() << "accepted";
    } catch (const core::AppError& e) {
      EXPECT_EQ(e.kind, core::ErrorKind::Validation);
      EXPECT_EQ(e.message, c.message);
    }
  }
}

// Every amount at the largest a pack may carry: the largest household's total is
// exact. Amounts beyond any pack's bound are refused, not wrapped around.
TEST(MonthlyPay, LargeAmountsAreExactOrRefused) {
  // This is 10^10 cents. With 30 children under 18, the first is in the row and 29 are added.
  // childSpouse − alone is 0, so dependents come to 62 × max and the total to 66 × max, which fits
  // in int64.
  const std::int64_t max = 10'000'000'000;
  Rates big = builtin_rates();
  for (auto& row : big.rows) row = RateRow{max, max, max, max, max, max, max, max};
  big.smc_k = max;
  const PayInput household = pay(100, true, true, 30, 30, 2, {}, 3);
  const auto p = compute_monthly_pay(big, household);
  EXPECT_EQ(p.dependents_cents, 0 + max + 2 * max + 29 * max + 30 * max);
  EXPECT_EQ(p.monthly_cents, max + p.dependents_cents + 3 * max);

  Rates huge = builtin_rates();
  // rows[7] is the 100 % row. Thirty school children at INT64_MAX / 2 each, or two K at INT64_MAX,
  // pass the limit, and both must be refused instead of wrapping.
  huge.rows[7].addl_child_school = INT64_MAX / 2;
  huge.smc_k = INT64_MAX;
  for (const PayInput& in : {pay(100, false, false, 0, 30), pay(0, false, false, 0, 0, 0, {}, 2)}) {
    try {
      compute_monthly_pay(huge, in);
      ADD_FAILURE() << "a wrapped total was accepted";
    } catch (const core::AppError& e) {
      EXPECT_EQ(e.kind, core::ErrorKind::Validation);
      EXPECT_EQ(e.message, "The rates in force give a pay amount out of range.");
    }
  }
}

TEST(MonthlyPay, CommandUsesTheSessionRatesElseTheBuiltIn) {
  testing::OpenVault v;
  Json input = {{"combined", 70},       {"spouse", true},     {"spouseAa", false}, {"childrenUnder18", 1},
                {"childrenSchool", 0},  {"dependentParents", 0}, {"smcK", 0}};
  Json r = v.ok("monthly_pay", {{"input", input}});
  EXPECT_EQ(core::dump_compact(r),
            R"({"monthlyCents":207445,"baseCents":180845,"baseLabel":"70% basic rate","dependentsCents":26600,)"
            R"("smcKCents":0,"smcKExcluded":false,"effective":"December 1, 2025"})");

  // rows[4] is the 70 % row. A spouse and one child then give 100 + (150 − 100) = 150 in total.
  // The label shows the session's rates were used.
  Rates mine = builtin_rates();
  mine.rows[4].alone = 100;
  mine.rows[4].child_spouse = 150;
  mine.effective_label = "Test rates";
  v.session().rates = std::make_shared<const Rates>(mine);
  r = v.ok("monthly_pay", {{"input", input}});
  EXPECT_EQ(r["monthlyCents"], 150);
  EXPECT_EQ(r["effective"], "Test rates");

  // A negative count is the reader's argument error; the lock check comes first
  // for the body.
  Json neg = input;
  neg["childrenSchool"] = -1;
  EXPECT_TRUE(v.err("monthly_pay", {{"input", neg}}).is_string());
  Json missing = input;
  missing.erase("smcK");
  EXPECT_TRUE(v.err("monthly_pay", {{"input", missing}}).is_string());
  v.session().conn.reset();
  EXPECT_EQ(v.err("monthly_pay", {{"input", input}})["message"], "The vault is locked.");
}

}  // namespace
}  // namespace lark::claims
