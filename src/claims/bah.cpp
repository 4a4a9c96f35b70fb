// Housing-allowance tables and lookup.
#include "claims/bah.h"

#include <algorithm>
#include <limits>

#include "claims/bah_tables_text.h"
#include "claims/record_rows.h"
#include "core/error.h"

namespace lark::claims {

namespace {

using rec::trim_white_space;

// Only the host name is shown to the user, in the refusal for ZIP codes that have no locality.
constexpr std::string_view kDtmoCalculatorHost = "www.travel.dod.mil";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// An empty string fails, so "5.", ".50" and "." are all refused by parse_cents.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Calls `fn` with each line of `text`, without its LF.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  // A final line without a LF is still passed on, and a trailing LF adds no empty call: "a\nb\n"
  // gives "a" and then "b".
  while (!text.empty()) {
    auto nl = text.find('\n');
    fn(text.substr(0, nl));
    // With no LF left, substr(0, npos) has already passed the rest of the text.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<std::int64_t> parse_cents(std::string_view field) {
  field = trim_white_space(field);
  auto dot = field.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view dollars = field.substr(0, dot);
  std::string_view cents = field.substr(dot + 1);
  if (!all_digits(dollars) || cents.size() != 2 || !all_digits(cents)) return std::nullopt;
  // Capping the dollars here guarantees that d * 100 + 99 still fits in int64_t.
  constexpr std::int64_t kMaxDollars = (std::numeric_limits<std::int64_t>::max() - 99) / 100;
  std::int64_t d = 0;
  for (char c : dollars) {
    // Checks before multiplying: d * 10 + digit ≤ kMaxDollars holds exactly when d ≤ (kMaxDollars
    // − digit) / 10, so overflow is never reached. For "12.34", d is 12 and the result is 1234.
    if (d > (kMaxDollars - (c - '0')) / 10) return std::nullopt;
    d = d * 10 + (c - '0');
  }
  return d * 100 + (cents[0] - '0') * 10 + (cents[1] - '0');
}

TextMap<BahRow> parse_bah_rate_table(std::string_view text) {
  TextMap<BahRow> out;
  for_each_line(text, [&](std::string_view line) {
    line = trim_white_space(line);
    if (line.empty()) return;
    auto comma = line.find(',');
    // A line with no comma becomes a bare code with no amounts (n stays 0) and is dropped at the
    // size check.
    std::string_view code = trim_white_space(line.substr(0, comma));
    BahRow row{};
    std::size_t n = 0;
    while (comma != std::string_view::npos) {
      line.remove_prefix(comma + 1);
      comma = line.find(',');
      auto cents = parse_cents(line.substr(0, comma));
      // A field that does not read is skipped and does not take a column slot.
      if (!cents) continue;
      // A 28th readable amount drops the whole line.
      if (n == row.size()) return;  // more than 27 amounts: not a row
      row[n++] = *cents;
    }
    if (n != row.size()) return;
    // A later row with the same code replaces the earlier one.
    out.insert_or_assign(std::string(code), row);
  });
  return out;
}

TextMap<std::string> parse_bah_pair_table(std::string_view text, char separator) {
  TextMap<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    line = trim_white_space(line);
    auto sep = line.find(separator);
    if (sep == std::string_view::npos) return;
    out.insert_or_assign(std::string(trim_white_space(line.substr(0, sep))),
                         std::string(trim_white_space(line.substr(sep + 1))));
  });
  return out;
}

BahTables build_bah_tables(std::string_view zip_table, std::string_view area_names, std::string_view rates_with,
                           std::string_view rates_without) {
  BahTables t;
  t.zip_areas = parse_bah_pair_table(zip_table, ' ');
  t.area_names = parse_bah_pair_table(area_names, ';');
  t.with_dependents = parse_bah_rate_table(rates_with);
  t.without_dependents = parse_bah_rate_table(rates_without);
  return t;
}

BahTables load_bah_tables() {
  return build_bah_tables(bah_zip_table_text(), bah_area_names_text(), bah_rates_with_text(),
                          bah_rates_without_text());
}

const BahTables& BahTableCache::get() {
  // The acquire load pairs with the release store below, so a non-null pointer means the finished
  // tables are visible without taking the lock.
  if (const BahTables* t = ready_.load(std::memory_order_acquire)) return *t;
  std::lock_guard lock(build_mu_);
  // Re-checks under the lock, because another caller may have finished the build while this one
  // waited.
  if (!tables_) {
    // If the loader throws, tables_ stays empty and ready_ stays null; the lock is released and
    // the next get() builds again.
    tables_.emplace(loader_());
    builds_.fetch_add(1, std::memory_order_release);
    // Published only after emplace has finished, so no reader sees a partly built table.
    ready_.store(&*tables_, std::memory_order_release);
  }
  return *tables_;
}

BahTableCache& shipped_bah_tables() {
  // A function-local static is initialized once, even with concurrent callers, and the tables
  // themselves wait until the first get().
  static BahTableCache cache(load_bah_tables);
  return cache;
}

BahResult bah_lookup(BahTableCache& tables, std::string_view zip, std::string_view grade, bool with_dependents) {
  zip = trim_white_space(zip);
  // The ZIP's form is checked before tables.get(), so a malformed ZIP never triggers the build.
  if (zip.size() != 5 || !all_digits(zip)) throw rec::invalid("Enter a 5-digit ZIP code.");
  const BahTables& t = tables.get();

  auto area = t.zip_areas.find(zip);
  if (area == t.zip_areas.end()) throw rec::invalid("That ZIP code isn't in the DoD BAH tables.");
  const std::string& mha = area->second;
  // A no-locality code has no rates, so it is refused here with a pointer to the official
  // calculator.
  if (mha == BAH_NO_LOCALITY) {
    throw rec::invalid(
        "That ZIP isn't assigned to a BAH locality (some territories and overseas areas use different "
        "allowances). Check the official DoD calculator at " +
        std::string(kDtmoCalculatorHost) + ".");
  }

  auto col = std::find(BAH_GRADES.begin(), BAH_GRADES.end(), grade);
  if (col == BAH_GRADES.end()) throw rec::invalid("Unknown pay grade.");

  const auto& rates = with_dependents ? t.with_dependents : t.without_dependents;
  auto row = rates.find(mha);
  if (row == rates.end()) throw rec::invalid("No rates published for that area.");

  auto name = t.area_names.find(mha);
  BahResult r;
  r.mha = mha;
  r.mha_name = name != t.area_names.end() ? name->second : mha;
  r.grade = std::string(grade);
  r.with_dependents = with_dependents;
  // The grade's position is the column: "E-1" reads amount 0 and "O-10" reads amount 26.
  r.monthly_cents = row->second[static_cast<std::size_t>(col - BAH_GRADES.begin())];
  return r;
}

core::Json bah_result_json(const BahResult& r) {
  core::Json j = core::Json::object();
  j["mha"] = r.mha;
  j["mhaName"] = r.mha_name;
  j["grade"] = r.grade;
  j["withDependents"] = r.with_dependents;
  j["monthlyCents"] = r.monthly_cents;
  // The effective date comes from the constant, not from anything parsed out of the tables.
  j["effective"] = BAH_EFFECTIVE;
  return j;
}

}  // namespace lark::claims
