// Combined rating arithmetic and the reading of its input.
#include "claims/rating.h"

#include <algorithm>

#include "core/args.h"
#include "core/error.h"

namespace lark::claims {

// Sorts a copy largest first, then each further rating adds its share of the capacity still left,
// rounded half up. For example, [30, 50] becomes [50, 30]: c = 50, then (50 × 30 + 50) / 100 = 15,
// so the result is 65. Inputs are not range-checked here.
std::int64_t combine_ratings(std::span<const std::int64_t> percents) {
  if (percents.empty()) return 0;
  std::vector<std::int64_t> sorted(percents.begin(), percents.end());
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  std::int64_t c = sorted.front();
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // (100 - c) × r / 100, rounded half up; every term is non-negative.
    c += ((100 - c) * sorted[i] + 50) / 100;
  }
  return std::min<std::int64_t>(c, 100);
}

// Every rating is checked before any work, so one bad entry rejects the whole list. Because
// percent is unsigned, only values above 100 or not a multiple of 10 fail.
CombinedRating combined_rating(std::span<const RatingInput> ratings) {
  for (const auto& r : ratings) {
    if (r.percent > 100 || r.percent % 10 != 0) {
      throw core::app_error(core::ErrorKind::Validation, "Ratings must be 0–100 in steps of 10, as the VA issues them.");
    }
  }
  // Zero ratings are dropped before limb pairs are judged, so a 0 % left arm does not complete a
  // pair with a rated right arm.
  std::vector<RatingInput> rated;
  for (const auto& r : ratings) {
    if (r.percent != 0) rated.push_back(r);
  }
  auto has = [&](LimbTag t) {
    return std::any_of(rated.begin(), rated.end(), [&](const RatingInput& r) { return r.limb == t; });
  };
  bool arms = has(LimbTag::LeftArm) && has(LimbTag::RightArm);
  bool legs = has(LimbTag::LeftLeg) && has(LimbTag::RightLeg);

  std::vector<std::int64_t> group, others;
  for (const auto& r : rated) {
    // A rating joins the bilateral group only when it has a limb and that limb's pair is complete.
    // When both arms and both legs are complete, all four limbs fall into one group. A complete
    // pair always puts at least two entries in the group.
    bool in_group = r.limb && (is_arm(*r.limb) ? arms : legs);
    (in_group ? group : others).push_back(r.percent);
  }

  CombinedRating out;
  std::vector<std::int64_t> list;
  if (group.size() >= 2) {
    std::int64_t v = combine_ratings(group);
    // The factor adds a tenth of the group's combined value, rounded half up and capped at 100: v
    // = 50 gives (550 + 5) / 10 = 56.
    std::int64_t b = std::min<std::int64_t>((11 * v + 5) / 10, 100);
    list.push_back(b);
    out.bilateral_applied = true;
    out.bilateral_value = b;
  }
  // The bilateral value goes in as a single rating beside the others. Their order does not matter,
  // because combine_ratings sorts again.
  list.insert(list.end(), others.begin(), others.end());
  out.raw = combine_ratings(list);
  // Rounds half up to a multiple of 10: raw 65 gives 70, raw 64 gives 60.
  out.combined = std::min<std::int64_t>((out.raw + 5) / 10 * 10, 100);
  return out;
}

core::Json combined_rating_json(const CombinedRating& r) {
  core::Json j = core::Json::object();
  j["combined"] = r.combined;
  j["raw"] = r.raw;
  j["bilateralApplied"] = r.bilateral_applied;
  // Null when no bilateral group was formed.
  j["bilateralValue"] = r.bilateral_value ? core::Json(*r.bilateral_value) : core::Json(nullptr);
  return j;
}

namespace {

std::string limb_expectation() {
  return "expected one of `left-arm`, `right-arm`, `left-leg`, `right-leg`";
}

std::optional<LimbTag> read_limb(const core::Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto t = parse_limb_tag(s)) return t;
    throw core::ArgCause("unknown variant `" + s + "`, " + limb_expectation());
  }
  // Only an object with exactly one member is read as a limb. Larger or empty objects fall through
  // to the type error below.
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    const std::string& name = it.key();
    const core::Json& value = it.value();
    auto t = parse_limb_tag(name);
    if (!t) throw core::ArgCause("unknown variant `" + name + "`, " + limb_expectation());
    if (!value.is_null()) throw core::ArgCause("invalid type: " + core::describe_unexpected(value) + ", expected unit");
    return t;
  }
  throw core::ArgCause("invalid type: " + core::describe_unexpected(v) + ", expected enum LimbTag");
}

}  // namespace

// In the object form, a missing "limb" key and a null limb both give no limb, and other keys are
// ignored. The array form must have exactly two elements, with the limb element present, though it
// may be null.
RatingInput read_rating_input(const core::Json& v) {
  RatingInput r;
  if (v.is_object()) {
    auto p = v.find("percent");
    if (p == v.end()) throw core::ArgCause("missing field `percent`");
    r.percent = core::read_u32(*p);
    auto l = v.find("limb");
    if (l != v.end()) r.limb = read_limb(*l);
    return r;
  }
  if (v.is_array()) {
    if (v.size() != 2) {
      throw core::ArgCause("invalid length " + std::to_string(v.size()) + ", expected struct RatingInput with 2 elements");
    }
    r.percent = core::read_u32(v[0]);
    r.limb = read_limb(v[1]);
    return r;
  }
  throw core::ArgCause("invalid type: " + core::describe_unexpected(v) + ", expected struct RatingInput");
}

}  // namespace lark::claims
