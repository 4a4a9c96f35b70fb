// The 2026 housing-allowance tables as shipped: plain ASCII text compiled into
// the program from src/claims/data/bah-2026 (see its README for the formats and
// how they are generated). Each view points at static storage and is valid for
// the life of the process.
#pragma once

#include <string_view>

namespace lark::claims {

std::string_view bah_zip_table_text();      // "ZIP AREA" + CRLF per line
std::string_view bah_area_names_text();     // "AREA;NAME" + LF per line
std::string_view bah_rates_with_text();     // "AREA," + 27 amounts, with dependents
std::string_view bah_rates_without_text();  // the same without dependents

}  // namespace lark::claims
