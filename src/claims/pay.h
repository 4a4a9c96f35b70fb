// The monthly VA compensation estimate: the basic rate for the combined rating
// (or a special monthly compensation level), the additions for dependants and
// any SMC-K awards, from a given rate set.
//
// Pure: reads only its arguments. All amounts are whole cents in signed 64-bit
// integers. Accepted rate sets bound every amount (at most 10^10 cents) and the
// counts are bounded, so no sum can overflow; the arithmetic is checked all the
// same and refuses a total out of range rather than wrapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "claims/rates.h"
#include "core/args.h"
#include "core/json.h"

namespace lark::claims {

// The household and award figures the estimate is made for.
struct PayInput {
  std::uint32_t combined = 0;            // 0..100 in steps of 10
  bool spouse = false;                   // a spouse is a dependant
  bool spouse_aa = false;                // the spouse receives Aid and Attendance
  std::uint32_t children_under18 = 0;    // at most 30
  std::uint32_t children_school = 0;     // over 18 in school, at most 30
  std::uint32_t dependent_parents = 0;   // 0..2
  std::optional<std::string> smc_level;  // an SMC code; none or "" for none
  std::uint32_t smc_k = 0;               // 0..3
};

// The estimate.
struct MonthlyPay {
  std::int64_t monthly_cents = 0;     // base + dependants + SMC-K
  std::int64_t base_cents = 0;        // the basic rate or the SMC level's amount
  std::string base_label;             // what the basic amount is
  std::int64_t dependents_cents = 0;  // additions for dependants
  std::int64_t smc_k_cents = 0;       // SMC-K amount paid
  bool smc_k_excluded = false;        // some SMC-K asked for could not be paid
  std::string effective;              // effective label of the rates used
};

// Checks the input and computes the estimate; throws AppError (validation),
// also for rates whose amounts make a total out of the 64-bit range.
MonthlyPay compute_monthly_pay(const Rates& rates, const PayInput& in);

// Reads the `input` record of "monthly_pay" (throws core::ArgCause).
PayInput read_pay_input(const core::Record& r);

// {"monthlyCents","baseCents","baseLabel","dependentsCents","smcKCents","smcKExcluded","effective"}
core::Json monthly_pay_json(const MonthlyPay& p);

}  // namespace lark::claims
