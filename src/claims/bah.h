// Basic Allowance for Housing: the monthly allowance for a ZIP code, a pay grade
// and the with-or-without-dependents choice, from the 2026 tables compiled into
// the program (effective January 1, 2026). Works offline and without a vault.
//
// The tables are parsed once, on the first lookup, and kept for the life of the
// process. BahTableCache makes that one-time build safe: concurrent first callers
// wait for a single build; afterwards the maps are only read, without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"

namespace lark::claims {

// The pay grades in the column order of a rate row.
inline constexpr std::array<std::string_view, 27> BAH_GRADES = {
    "E-1", "E-2", "E-3", "E-4", "E-5", "E-6",  "E-7",  "E-8",  "E-9",  "W-1", "W-2", "W-3", "W-4", "W-5",
    "O-1E", "O-2E", "O-3E", "O-1", "O-2", "O-3", "O-4", "O-5", "O-6", "O-7", "O-8", "O-9", "O-10"};

// The date the shipped tables take effect, as the answer carries it.
inline constexpr std::string_view BAH_EFFECTIVE = "January 1, 2026";

// The area code of ZIP codes that belong to no BAH locality (it has no rates).
inline constexpr std::string_view BAH_NO_LOCALITY = "XX499";

// One area's monthly amounts in cents, in BAH_GRADES order.
using BahRow = std::array<std::int64_t, BAH_GRADES.size()>;

// A hash map keyed by text that can be searched with a string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct BahTables {
  TextMap<std::string> zip_areas;    // ZIP -> area code
  TextMap<std::string> area_names;   // area code -> name
  TextMap<BahRow> with_dependents;   // area code -> amounts
  TextMap<BahRow> without_dependents;
};

// Reads an amount of the tables' form, whole dollars, "." and exactly two digits
// ("2646.00" is 264600), after trimming white space. Anything else (no ".", no
// digits on either side, a sign, one or three decimals, too large) is none.
std::optional<std::int64_t> parse_cents(std::string_view field);

// A rate table: per non-blank line, the area code and the amounts that read
// (fields that do not read are dropped); only rows with exactly 27 amounts are
// kept. A repeated code replaces the earlier row.
TextMap<BahRow> parse_bah_rate_table(std::string_view text);

// A two-column table: per line (LF, an optional CR before it), the trimmed text
// before the first `separator` and the trimmed text after it; lines without the
// separator are skipped. A repeated key replaces the earlier value.
TextMap<std::string> parse_bah_pair_table(std::string_view text, char separator);

// The four maps from the four table texts.
BahTables build_bah_tables(std::string_view zip_table, std::string_view area_names, std::string_view rates_with,
                           std::string_view rates_without);

// The four maps from the tables compiled into the program.
BahTables load_bah_tables();

// Tables built by `loader` on the first get(), then kept. Thread-safe: callers
// that arrive during the build wait for it and read the same tables. A loader
// that throws leaves the cache unbuilt, and the next get() tries again.
class BahTableCache {
 public:
  explicit BahTableCache(std::function<BahTables()> loader) : loader_(std::move(loader)) {}
  BahTableCache(const BahTableCache&) = delete;
  BahTableCache& operator=(const BahTableCache&) = delete;

  const BahTables& get();
  bool built() const { return ready_.load(std::memory_order_acquire) != nullptr; }
  // How many times the loader has run to completion (at most once).
  std::size_t builds() const { return builds_.load(std::memory_order_acquire); }

 private:
  std::function<BahTables()> loader_;
  std::mutex build_mu_;  // held only while building
  std::optional<BahTables> tables_;
  std::atomic<const BahTables*> ready_{nullptr};  // set once tables_ is complete
  std::atomic<std::size_t> builds_{0};
};

// The process-wide cache of the shipped tables (built on the first lookup).
BahTableCache& shipped_bah_tables();

struct BahResult {
  std::string mha;       // housing-area code
  std::string mha_name;  // its name, or the code when none is listed
  std::string grade;     // as given
  bool with_dependents = false;
  std::int64_t monthly_cents = 0;
};

// The allowance for `zip` (trimmed) and `grade` (exact, case-sensitive). The
// tables are built only once the ZIP code has the right form. Throws AppError
// of kind validation with the user's sentence on every refusal.
BahResult bah_lookup(BahTableCache& tables, std::string_view zip, std::string_view grade, bool with_dependents);

// {"mha","mhaName","grade","withDependents","monthlyCents","effective"}
core::Json bah_result_json(const BahResult& r);

}  // namespace lark::claims
