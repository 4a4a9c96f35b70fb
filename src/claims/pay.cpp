// Monthly pay from a rate set.
//
// Dependants: the with-child columns (childAlone, childSpouse) are for a child
// under 18; further children under 18 and every child over 18 in school are
// added at their own amounts. A household whose only children are over 18 in
// school therefore takes the rate without children plus the school-child amount
// for each of them.
//
// SMC-K on top of the levels L through N½ is capped so that the level plus the
// awards never exceeds the O/P amount (38 U.S.C. 1114(k)); what the cap cuts is
// reported through smcKExcluded, as for levels that take no SMC-K at all.
#include "claims/pay.h"

#include <algorithm>
#include <array>

#include "core/error.h"

namespace lark::claims {

namespace {

core::AppError validation(std::string text) { return core::app_error(core::ErrorKind::Validation, std::move(text)); }

// The levels whose SMC-K awards are capped at the O/P amount.
constexpr std::array<std::string_view, 6> K_CAPPED_LEVELS = {"L", "L 1/2", "M", "M 1/2", "N", "N 1/2"};
constexpr std::string_view K_CAP_LEVEL = "O/P";

// Checked arithmetic: a rate set whose amounts are out of any real range is
// refused instead of wrapping around to a wrong total.
[[noreturn]] void out_of_range() { throw validation("The rates in force give a pay amount out of range."); }

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) out_of_range();
  return r;
}

std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) out_of_range();
  return r;
}

std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) out_of_range();
  return r;
}

std::int64_t dependants(const RateRow& R, const PayInput& in) {
  const std::int64_t u = in.children_under18, s = in.children_school, p = in.dependent_parents;
  std::int64_t cents = mul(p, R.parent_add);
  if (in.spouse) {
    cents = add(cents, sub(u > 0 ? R.child_spouse : R.spouse, R.alone));
    if (in.spouse_aa) cents = add(cents, R.spouse_aa);
  } else if (u > 0) {
    cents = add(cents, sub(R.child_alone, R.alone));
  }
  if (u > 0) cents = add(cents, mul(u - 1, R.addl_child_u18));
  cents = add(cents, mul(s, R.addl_child_school));
  return cents;
}

}  // namespace

MonthlyPay compute_monthly_pay(const Rates& rates, const PayInput& in) {
  if (in.combined > 100 || in.combined % 10 != 0) throw validation("Combined rating must be 0–100 in steps of 10.");
  if (in.dependent_parents > 2) throw validation("Dependent parents can be 0, 1, or 2.");
  if (in.smc_k > 3) throw validation("SMC-K can be awarded 1 to 3 times.");
  if (in.children_under18 > 30 || in.children_school > 30) throw validation("Dependent children count is out of range.");
  const SmcLevel* level = nullptr;
  if (in.smc_level && !in.smc_level->empty()) {
    level = rates.find_level(*in.smc_level);
    if (!level) throw validation("Unknown SMC level.");
  }

  MonthlyPay out;
  bool k_allowed = true;
  if (level) {
    out.base_cents = level->cents;
    out.base_label = "SMC-" + level->code + " rate";
    k_allowed = level->k_ok;
    out.dependents_cents = dependants(rates.rows[7], in);
  } else if (in.combined == 0) {
    out.base_label = "no compensable rating";
  } else if (in.combined == 10) {
    out.base_cents = rates.r10;
    out.base_label = "10% basic rate";
  } else if (in.combined == 20) {
    out.base_cents = rates.r20;
    out.base_label = "20% basic rate";
  } else {
    const RateRow& row = rates.rows[in.combined / 10 - 3];
    out.base_cents = row.alone;
    out.base_label = std::to_string(in.combined) + "% basic rate";
    out.dependents_cents = dependants(row, in);
  }

  if (k_allowed) {
    out.smc_k_cents = mul(in.smc_k, rates.smc_k);
    bool capped = level && std::find(K_CAPPED_LEVELS.begin(), K_CAPPED_LEVELS.end(), level->code) != K_CAPPED_LEVELS.end();
    const SmcLevel* cap = capped ? rates.find_level(K_CAP_LEVEL) : nullptr;
    if (cap && in.smc_k > 0 && add(out.base_cents, out.smc_k_cents) > cap->cents) {
      out.smc_k_cents = std::max<std::int64_t>(sub(cap->cents, out.base_cents), 0);
      out.smc_k_excluded = true;
    }
  } else {
    out.smc_k_excluded = in.smc_k > 0;
  }
  out.monthly_cents = add(add(out.base_cents, out.dependents_cents), out.smc_k_cents);
  out.effective = rates.effective_label;
  return out;
}

PayInput read_pay_input(const core::Record& r) {
  PayInput in;
  in.combined = r.u32("combined");
  in.spouse = r.boolean("spouse");
  in.spouse_aa = r.boolean("spouseAa");
  in.children_under18 = r.u32("childrenUnder18");
  in.children_school = r.u32("childrenSchool");
  in.dependent_parents = r.u32("dependentParents");
  in.smc_level = r.opt_text("smcLevel");
  in.smc_k = r.u32("smcK");
  return in;
}

core::Json monthly_pay_json(const MonthlyPay& p) {
  core::Json j = core::Json::object();
  j["monthlyCents"] = p.monthly_cents;
  j["baseCents"] = p.base_cents;
  j["baseLabel"] = p.base_label;
  j["dependentsCents"] = p.dependents_cents;
  j["smcKCents"] = p.smc_k_cents;
  j["smcKExcluded"] = p.smc_k_excluded;
  j["effective"] = p.effective;
  return j;
}

}  // namespace lark::claims
