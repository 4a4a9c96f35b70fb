// The rate set compiled into the program (effective December 1, 2025).
//
// This table is the only place the built-in amounts, codes and date are written
// down: it is a rates pack document, read by the same reader and checked by the
// same validation as a downloaded pack, so the built-in set and the pack format
// can never drift apart. Rows use the pack's array form:
//   [rating, alone, spouse, childAlone, childSpouse, parentAdd, addlChildU18, addlChildSchool, spouseAa]
// SMC levels: [code, cents, kOk]. All amounts are cents.
#include "claims/rates.h"

namespace lark::claims {

namespace {

constexpr std::string_view BUILTIN_PACK = R"({
  "schema": 1,
  "kind": "va-compensation",
  "effectiveDate": "2025-12-01",
  "effectiveLabel": "December 1, 2025",
  "r10": 18042,
  "r20": 35666,
  "smcK": 13987,
  "rows": [
    [ 30,  55247,  61747,  59647,  66647,  5200,  3200, 10500,  6100],
    [ 40,  79584,  88284,  85384,  94784,  7000,  4300, 14000,  8100],
    [ 50, 113290, 124190, 120590, 132290,  8800,  5400, 17600, 10100],
    [ 60, 143502, 156602, 152302, 166302, 10500,  6500, 21100, 12100],
    [ 70, 180845, 196145, 191045, 207445, 12300,  7600, 24600, 14100],
    [ 80, 210215, 227715, 221915, 240615, 14000,  8700, 28100, 16100],
    [ 90, 236230, 255930, 249430, 270430, 15800,  9800, 31700, 18100],
    [100, 393858, 415817, 408543, 431899, 17624, 10911, 35245, 20141]
  ],
  "smcLevels": [
    ["L",       490083, true],
    ["L 1/2",   515400, true],
    ["M",       540855, true],
    ["M 1/2",   578000, true],
    ["N",       615264, true],
    ["N 1/2",   651400, true],
    ["O/P",     687712, false],
    ["R.1",     982688, false],
    ["R.2/T",  1127167, false],
    ["S",       440853, true]
  ]
})";

}  // namespace

std::string_view builtin_rates_pack() { return BUILTIN_PACK; }

}  // namespace lark::claims
