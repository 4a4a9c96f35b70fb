// Compensation rate tables: the built-in set, signed rates packs that replace
// it, and the set in force for a vault session.
//
// A rates pack is a JSON document with a detached Ed25519 signature over its
// exact bytes. An accepted pack is stored in the vault under "rates_va" as the
// signature in lower-case hex, one line feed and the document text; loading
// re-verifies it every time and silently falls back to the built-in set when it
// no longer verifies, reads or validates, or is not newer than the built-in set.
// A Rates value is immutable once built and is shared between threads through
// std::shared_ptr<const Rates>.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "vault/db.h"

namespace lark::claims {

// A special monthly compensation level.
struct SmcLevel {
  std::string code;       // e.g. "L 1/2"
  std::int64_t cents = 0;  // monthly amount of the level
  bool k_ok = false;       // whether SMC-K awards may be paid on top of it
};

// The monthly amounts (cents) for one combined rating of 30 % or more.
struct RateRow {
  std::int64_t alone = 0;              // veteran alone
  std::int64_t spouse = 0;             // with spouse, no child
  std::int64_t child_alone = 0;        // with one child, no spouse
  std::int64_t child_spouse = 0;       // with spouse and one child
  std::int64_t parent_add = 0;         // added per dependent parent
  std::int64_t addl_child_u18 = 0;     // added per further child under 18
  std::int64_t addl_child_school = 0;  // added per further child over 18 in school
  std::int64_t spouse_aa = 0;          // added when the spouse receives Aid and Attendance

  bool operator==(const RateRow&) const = default;
};

// A complete rate set.
struct Rates {
  std::vector<SmcLevel> smc_levels;  // in the order of their source
  std::string effective_label;       // the date in words, shown to the user
  std::string effective_date;        // year-month-day
  std::array<RateRow, 8> rows{};     // rows[i] is for a combined rating of 30 + 10 × i
  std::int64_t r10 = 0;              // monthly rate at 10 %
  std::int64_t r20 = 0;              // monthly rate at 20 %
  std::int64_t smc_k = 0;            // one SMC-K award

  // The level with exactly this code, or nullptr.
  const SmcLevel* find_level(std::string_view code) const;
};

// One row of a pack, as read.
struct PackRow {
  std::uint32_t rating = 0;
  RateRow amounts;
};

// A rates pack document, as read (not yet validated).
struct RatesPack {
  std::uint32_t schema = 0;
  std::string kind;
  std::string effective_date;
  std::string effective_label;
  std::int64_t r10 = 0;
  std::int64_t r20 = 0;
  std::int64_t smc_k = 0;
  std::vector<PackRow> rows;
  std::vector<SmcLevel> smc_levels;
};

// The built-in set as a rates pack document: the one source of its amounts.
std::string_view builtin_rates_pack();
// A fresh copy of the built-in set.
Rates builtin_rates();
// The built-in set, shared.
std::shared_ptr<const Rates> builtin_rates_shared();
// The effective date of the built-in set ("year-month-day").
const std::string& builtin_effective_date();

// Reads a pack document. Strict: a syntax error, a member given twice, a
// missing or mistyped member, a fractional or out-of-range integer all throw
// std::runtime_error. Objects and their array forms are both accepted.
RatesPack read_rates_pack(std::string_view document);
// Checks a read pack's tables (including that it carries every SMC code of the
// built-in set, and that no amount is negative or above 10^10 cents) and builds
// its Rates; throws AppError (validation) naming the first fault.
Rates validate_rates_pack(const RatesPack& pack);

// Checks a detached signature over `document` against the rates public key;
// throws AppError ("crypto" for an unusable key, "validation" otherwise).
void verify_rate_pack_signature(std::span<const std::uint8_t> document, std::span<const std::uint8_t> signature);

// The stored pack's Rates when it still verifies, reads, is newer than the
// built-in set and validates; none otherwise. Never throws.
std::optional<Rates> load_stored_rate_pack(vault::Db& db);
// The rates in force for a session on this vault: the stored pack, else the
// built-in set. Never throws.
std::shared_ptr<const Rates> load_rates(vault::Db& db);
// The effective date of the stored pack when it is accepted, else the built-in date.
std::string effective_rates_date(vault::Db& db);

// The answer of applying a pack.
struct RatesPackOutcome {
  bool applied = false;
  std::string effective_label;
  std::string effective_date;
};
// Checks a pack and, when it is newer than the rates stored, stores it and
// replaces `session_rates` by the rates then in force. A failure changes
// nothing. Throws AppError.
RatesPackOutcome apply_rates_pack(vault::Db& db, std::shared_ptr<const Rates>& session_rates,
                                  std::span<const std::uint8_t> document, std::span<const std::uint8_t> signature);

// {"applied","effectiveLabel","effectiveDate"}
core::Json rates_pack_outcome_json(const RatesPackOutcome& o);
// {"source","effectiveLabel","effectiveDate"} of the rates in force (the
// built-in set when `in_force` is null).
core::Json rates_status_json(const Rates* in_force);

// Test seam: verify against this public key instead of the compiled-in one
// (none restores the compiled-in key).
void override_rates_public_key(std::optional<std::array<std::uint8_t, 32>> key);

}  // namespace lark::claims
