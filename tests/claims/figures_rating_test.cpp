// Combined rating: the worked examples as one table, the validation rule, the
// accepted argument shapes, and that it needs no open vault.
#include <gtest/gtest.h>

#include "claims/rating.h"
#include "core/error.h"
#include "support/test_vault.h"

namespace lark::claims {
namespace {

using core::Json;
// Short names keep the table rows below readable.
constexpr auto LA = LimbTag::LeftArm;
constexpr auto RA = LimbTag::RightArm;
constexpr auto LL = LimbTag::LeftLeg;
constexpr auto RL = LimbTag::RightLeg;

// `raw` is the combined value before rounding to a multiple of 10. `bilateral` is the value the
// paired limbs combine to, or nullopt when no pair is formed.
struct RatingCase {
  const char* name;
  std::vector<RatingInput> ratings;
  std::int64_t raw;
  std::int64_t combined;
  std::optional<std::int64_t> bilateral;
};

TEST(CombinedRating, WorkedExamples) {
  // A worked case, 50+30+10 on the legs: the legs 50 and 50 give 50 + 25 = 75, and the bilateral
  // 10% adds 7.5, so 82.5 rounds half up to 83. Adding the lone 30 on an arm gives 83 + 5.1 =
  // 88.1, so raw is 88 and combined is 90. A zero rating joins no pair, and two ratings on the
  // same side are not a pair.
  const std::vector<RatingCase> cases = {
      {"empty", {}, 0, 0, std::nullopt},
      {"zeros only", {{0, {}}, {0, LA}}, 0, 0, std::nullopt},
      {"50+30 (raw 65 rounds up)", {{50, {}}, {30, {}}}, 65, 70, std::nullopt},
      {"40+10", {{40, {}}, {10, {}}}, 46, 50, std::nullopt},
      {"70+30+20", {{70, {}}, {30, {}}, {20, {}}}, 83, 80, std::nullopt},
      {"order does not matter", {{20, {}}, {70, {}}, {30, {}}}, 83, 80, std::nullopt},
      {"100+50", {{100, {}}, {50, {}}}, 100, 100, std::nullopt},
      {"arms pair and an unpaired rating", {{30, LA}, {20, RA}, {10, {}}}, 53, 50, 48},
      {"arms and legs form one group", {{10, LA}, {10, RA}, {20, LL}, {20, RL}}, 53, 50, 53},
      {"legs pair, lone arm goes to the others", {{50, LL}, {50, RL}, {30, LA}}, 88, 90, 83},
      {"same side twice is no pair", {{30, LA}, {20, LA}}, 44, 40, std::nullopt},
      {"a zero does not complete a pair", {{40, LL}, {0, RL}}, 40, 40, std::nullopt},
      {"bilateral value capped at 100", {{60, LA}, {60, RA}, {60, LL}, {60, RL}}, 100, 100, 100},
      {"60, 20 and 10+10 bilateral", {{60, {}}, {20, {}}, {10, LL}, {10, RL}}, 74, 70, 21},
      {"single 100", {{100, {}}}, 100, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A returned value that never has bilateral_applied without a bilateral_value, and never the
    // reverse, is what the last two checks hold together.
    auto r = combined_rating(c.ratings);
    EXPECT_EQ(r.raw, c.raw);
    EXPECT_EQ(r.combined, c.combined);
    EXPECT_EQ(r.bilateral_applied, c.bilateral.has_value());
    EXPECT_EQ(r.bilateral_value, c.bilateral);
  }
}

TEST(CombinedRating, CombineRoundsEachStepHalfUp) {
  // 90 then 50: 90 + 5 = 95; a third 50 adds 2.5 -> 3.
  std::vector<std::int64_t> v = {50, 90, 50};
  EXPECT_EQ(combine_ratings(v), 98);
  std::vector<std::int64_t> w = {10, 10};  // 10 + 9 = 19
  EXPECT_EQ(combine_ratings(w), 19);
}

TEST(CombinedRating, RefusesRatingsTheVaDoesNotIssue) {
  // 4294967290 is near the top of u32. Each bad value sits between valid ratings and carries a
  // limb, so the check cannot depend on position or pairing.
  for (std::uint32_t bad : {25u, 110u, 5u, 4294967290u}) {
    SCOPED_TRACE(bad);
    std::vector<RatingInput> in = {{50, {}}, {bad, LA}, {30, RA}};
    // Only core::AppError is caught. Any other exception type escapes and fails the test.
    try {
      combined_rating(in);
      ADD_FAILURE() << "accepted";
    } catch (const core::AppError& e) {
      EXPECT_EQ(e.kind, core::ErrorKind::Validation);
      EXPECT_EQ(e.message, "Ratings must be 0–100 in steps of 10, as the VA issues them.");
    }
  }
}

TEST(CombinedRating, CommandReadsEveryShapeAndNeedsNoVault) {
  testing::OpenVault v;
  // The combined-rating command still answers with the vault locked.
  v.session().conn.reset();  // locked
  // The input mixes shapes: an object with an unknown member, a two-element array, a null limb and
  // a missing limb. All four must read.
  Json r = v.ok("combined_rating", {{"ratings", Json::parse(R"([
      {"percent": 30, "limb": "left-arm", "note": "ignored"},
      [20, "right-arm"],
      {"percent": 10, "limb": null},
      {"percent": 0}])")}});
  EXPECT_EQ(core::dump_compact(r), R"({"combined":50,"raw":53,"bilateralApplied":true,"bilateralValue":48})");

  // A limb may also be a one-member object whose value is null.
  Json unit_form = v.ok("combined_rating", {{"ratings", Json::parse(R"([
      {"percent": 50, "limb": {"left-leg": null}}, {"percent": 50, "limb": "right-leg"}])")}});
  EXPECT_EQ(unit_form["bilateralValue"], 83);

  // With no ratings, bilateralValue is JSON null.
  EXPECT_EQ(v.ok("combined_rating", {{"ratings", Json::array()}})["bilateralValue"], nullptr);

  // Argument errors are plain text; the body's refusal is an error object.
  for (const char* bad : {R"([{"percent": -10}])", R"([{"percent": 7.5}])", R"([{"percent": 30, "limb": "Left-Arm"}])",
                          R"([{"limb": "left-arm"}])", R"([[30]])", R"([[30, null, 1]])", R"("30")",
                          R"([{"percent": 30, "limb": {"left-arm": 1}}])", R"([{"percent": 10, "percent": 20}])"}) {
    SCOPED_TRACE(bad);
    // The raw JSON text goes straight to the dispatcher, so the duplicate "percent" keys reach the
    // argument reader intact.
    auto reply = v.dispatcher->call("combined_rating", shell::CallBody::json_text(std::string(R"({"ratings":)") + bad + "}"));
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(Json::parse(reply.json).is_string()) << reply.json;
  }
  // 25 passes argument reading and is refused by the rating check with a validation error object.
  Json e = v.err("combined_rating", {{"ratings", Json::parse("[{\"percent\": 25}]")}});
  EXPECT_EQ(e["kind"], "validation");
}

}  // namespace
}  // namespace lark::claims
