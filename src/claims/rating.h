// The combined disability rating: ratings are combined, not added, each further
// rating taking its share of the capacity the ones before left, with a 10 %
// bilateral factor when both arms or both legs are rated.
//
// Pure integer arithmetic with round-half-up at each step; no state, safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "claims/conditions.h"
#include "core/json.h"

namespace lark::claims {

// One rating to combine.
struct RatingInput {
  std::uint32_t percent = 0;
  std::optional<LimbTag> limb;
};

// The result of combining ratings.
struct CombinedRating {
  std::int64_t combined = 0;                  // rounded half up to a multiple of 10, at most 100
  std::int64_t raw = 0;                       // unrounded combined value, 0..100
  bool bilateral_applied = false;             // whether a bilateral group was formed
  std::optional<std::int64_t> bilateral_value;  // the group's value with the factor
};

// Combines percents (each 0..100), largest first; 0 for an empty list.
std::int64_t combine_ratings(std::span<const std::int64_t> percents);

// Validates every rating (0..100 in steps of 10; "validation" AppError
// otherwise) and combines them with the bilateral factor over complete limb pairs.
CombinedRating combined_rating(std::span<const RatingInput> ratings);

// {"combined","raw","bilateralApplied","bilateralValue"}
core::Json combined_rating_json(const CombinedRating& r);

// Reads one rating as the page sends it: {"percent": n, "limb": name|null}
// (unknown keys ignored; a limb may also be {"<name>": null}) or [n, limb].
// Throws core::ArgCause with the reader's text.
RatingInput read_rating_input(const core::Json& v);

}  // namespace lark::claims
