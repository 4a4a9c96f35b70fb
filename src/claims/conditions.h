// The conditions a veteran claims: one row each in `conditions`, with a unique
// name, the service-connected flag, and optionally the awarded rating and the
// limb it concerns.
//
// Every function runs on the caller's connection and does no locking of its
// own: the caller holds the AppState lock. Failures throw AppError ("validation"
// with a sentence for the user, "database" with the engine's text).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "vault/db.h"

namespace lark::claims {

// The limb a rating concerns; the codes 0..3 follow this order.
enum class LimbTag : std::uint8_t { LeftArm = 0, RightArm = 1, LeftLeg = 2, RightLeg = 3 };

// The four limb names as stored and as the page sends them, in code order.
inline constexpr std::array<std::string_view, 4> LIMB_TAG_NAMES = {"left-arm", "right-arm", "left-leg", "right-leg"};

// The limb with exactly this name (case-sensitive), or none.
std::optional<LimbTag> parse_limb_tag(std::string_view name);
// The stored name of a limb.
std::string_view limb_tag_name(LimbTag tag);
// True for the left and right arm.
inline bool is_arm(LimbTag t) { return t == LimbTag::LeftArm || t == LimbTag::RightArm; }

// One condition as the page receives it.
struct Condition {
  std::int64_t id = 0;
  std::string name;
  bool is_service_connected = false;
  std::optional<std::int64_t> va_rating;
  std::optional<std::string> bilateral_limb;
};

// {"id","name","isServiceConnected","vaRating","bilateralLimb"}, in that order.
core::Json condition_json(const Condition& c);

// The stored name of condition `id`. Throws "Condition not found." (validation)
// when there is no such row, so a returned value always holds the name.
std::optional<std::string> get_condition_name(vault::Db& db, std::int64_t id);

// Every condition, ordered by name ignoring ASCII case.
std::vector<Condition> list_conditions(vault::Db& db);
// Creates a condition with the trimmed name, or returns the existing one of
// that exact name unchanged.
Condition create_condition(vault::Db& db, std::string_view name, bool is_service_connected);
// Renames (carrying journal entries that name the condition along) and/or sets
// the flag, in one transaction; an unknown id changes nothing.
void update_condition(vault::Db& db, std::int64_t id, const std::optional<std::string>& name,
                      std::optional<bool> is_service_connected);
// Deletes a condition; references to it are cleared by the schema. An unknown id
// is not an error.
void delete_condition(vault::Db& db, std::int64_t id);
// Writes both the rating and the limb (none clears them); refuses a rating the
// VA does not issue, an unknown limb name and an unknown id.
void set_condition_rating(vault::Db& db, std::int64_t id, std::optional<std::int64_t> va_rating,
                          const std::optional<std::string>& bilateral_limb);

}  // namespace lark::claims
