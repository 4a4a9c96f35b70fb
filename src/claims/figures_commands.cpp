// Claim figure commands: conditions, combined rating, rates, monthly pay, the
// housing allowance and the three stored page documents (claim tracker, symptom
// tracker, pay profile).
//
// Every body that needs the vault runs with the AppState lock held by the
// dispatcher and works on the session's connection; "combined_rating" and
// "bah_lookup" need no vault. Registering also installs the rates loader the vault calls at unlock.
#include "claims/bah.h"
#include "claims/conditions.h"
#include "claims/pay.h"
#include "claims/rates.h"
#include "claims/rating.h"
#include "core/command.h"
#include "vault/command_helpers.h"
#include "vault/hooks.h"
#include "vault/schema.h"
#include "vault/state.h"

namespace lark::claims {

namespace {

using core::Args;
using core::Body;
using core::Ctx;
using core::Json;
using core::Value;

// Each command reads its arguments before building the Body, so a bad argument fails before the
// body runs. The body captures the parsed values by copy and works on the session's database.
void register_conditions(core::Registry& reg) {
  reg.implement("list_conditions", [](const Args&) {
    return Body([](Ctx& ctx) -> Value {
      Json out = Json::array();
      for (const auto& c : list_conditions(ctx.vault().db())) out.push_back(condition_json(c));
      return out;
    });
  });
  reg.implement("create_condition", [](const Args& a) {
    // The name is passed untrimmed; create_condition trims it and checks it.
    auto name = a.text("name");
    auto sc = a.boolean("isServiceConnected");
    return Body([name, sc](Ctx& ctx) -> Value { return condition_json(create_condition(ctx.vault().db(), name, sc)); });
  });
  reg.implement("update_condition", [](const Args& a) {
    auto id = a.i64("id");
    // An absent name or flag stays unset, and update_condition then leaves that field unchanged.
    auto name = a.opt_text("name");
    auto sc = a.opt_bool("isServiceConnected");
    return Body([id, name, sc](Ctx& ctx) -> Value {
      update_condition(ctx.vault().db(), id, name, sc);
      return core::null_value();
    });
  });
  vault::implement_id_action(reg, "delete_condition", delete_condition);
  reg.implement("set_condition_rating", [](const Args& a) {
    auto id = a.i64("id");
    // An absent rating or limb clears that column, because set_condition_rating always writes
    // both.
    auto rating = a.opt_i64("vaRating");
    auto limb = a.opt_text("bilateralLimb");
    return Body([id, rating, limb](Ctx& ctx) -> Value {
      set_condition_rating(ctx.vault().db(), id, rating, limb);
      return core::null_value();
    });
  });
}

void register_figures(core::Registry& reg) {
  reg.implement("combined_rating", [](const Args& a) {
    // A custom reader is used here. A non-array argument throws ArgCause ending "expected a
    // sequence", and each element is read through read_rating_input.
    auto ratings = a.value("ratings", [](const Json& v) {
      if (!v.is_array()) throw core::ArgCause("invalid type: " + core::describe_unexpected(v) + ", expected a sequence");
      std::vector<RatingInput> out;
      out.reserve(v.size());
      for (const auto& e : v) out.push_back(read_rating_input(e));
      return out;
    });
    // The context is unused, so this command works without an unlocked vault.
    return Body([ratings](Ctx&) -> Value { return combined_rating_json(combined_rating(ratings)); });
  });
  reg.implement("monthly_pay", [](const Args& a) {
    auto input = a.record("input", "PayInput", read_pay_input);
    return Body([input](Ctx& ctx) -> Value {
      const auto& rates = ctx.vault().rates;
      // When the session has no loaded rates, the built-in rate set is used instead.
      return monthly_pay_json(compute_monthly_pay(rates ? *rates : *builtin_rates_shared(), input));
    });
  });
  reg.implement("bah_lookup", [](const Args& a) {
    auto zip = a.text("zip");
    auto grade = a.text("grade");
    auto with_dependents = a.boolean("withDependents");
    return Body([zip, grade, with_dependents](Ctx&) -> Value {
      // The lookup reads only the tables compiled into the program.
      return bah_result_json(bah_lookup(shipped_bah_tables(), zip, grade, with_dependents));
    });
  });
  reg.implement("get_rates_status", [](const Args&) {
    // A raw pointer is passed, which is null when no rates are loaded.
    return Body([](Ctx& ctx) -> Value { return rates_status_json(ctx.vault().rates.get()); });
  });
  reg.implement("apply_rates_pack", [](const Args& a) {
    auto json = a.bytes("json");
    auto sig = a.bytes("sig");
    // The byte buffers are moved into the body rather than copied.
    return Body([json = std::move(json), sig = std::move(sig)](Ctx& ctx) -> Value {
      auto& s = ctx.vault();
      return rates_pack_outcome_json(apply_rates_pack(s.db(), s.rates, json, sig));
    });
  });
}

// A page document kept as one settings value, byte for byte.
void register_stored_text(core::Registry& reg, std::string_view get, std::string_view set, std::string key) {
  // Each lambda holds its own copy of the key. The stored text is returned exactly as written.
  reg.implement(get, [key](const Args&) {
    return Body([key](Ctx& ctx) -> Value { return core::optional_text_value(vault::get_meta(ctx.vault().db(), key)); });
  });
  reg.implement(set, [key](const Args& a) {
    // The document is stored as-is, without being parsed.
    auto text = a.text("json");
    return Body([key, text](Ctx& ctx) -> Value {
      vault::set_meta(ctx.vault().db(), key, text);
      return core::null_value();
    });
  });
}

}  // namespace

void register_figure_commands(core::Registry& reg) {
  register_conditions(reg);
  register_figures(reg);
  register_stored_text(reg, "get_claim_tracker", "set_claim_tracker", "claim_tracker");
  register_stored_text(reg, "get_symptom_tracker", "set_symptom_tracker", "symptom_tracker");
  register_stored_text(reg, "get_pay_profile", "set_pay_profile", "pay_profile");
  // The loader is installed during registration, so it is in place for any unlock that follows.
  vault::set_rates_loader([](vault::Db& db) { return claims::load_rates(db); });
}

}  // namespace lark::claims
