#include "frame/paper.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <string_view>

namespace lark::frame {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

Paper letter() { return {"na_letter", 612, 792}; }

// "C", "POSIX", "C.UTF-8" and the like: the C library's own locales, whose
// paper is no choice of the user's.
bool is_plain_locale(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  return base.empty() || base == "C" || base == "POSIX";
}

// The locale's numeric paper items come back in the place of the text
// pointer (a whole number of millimetres).
unsigned paper_item(nl_item item, locale_t loc) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(nl_langinfo_l(item, loc)));
}

}  // namespace

Paper paper_of_locale(const std::string& locale) {
  locale_t loc = newlocale(LC_PAPER_MASK, locale.c_str(), static_cast<locale_t>(nullptr));
  if (!loc) return letter();
  const char* resolved = nl_langinfo_l(_NL_LOCALE_NAME(LC_PAPER), loc);
  const std::string name = resolved ? resolved : "";
  const unsigned width = paper_item(_NL_PAPER_WIDTH, loc);
  const unsigned height = paper_item(_NL_PAPER_HEIGHT, loc);
  freelocale(loc);
  if (is_plain_locale(name) || width == 0 || height == 0) return letter();
  // The locale data round the two common sizes to whole millimetres.
  if (width == 216 && height == 279) return letter();
  if (width == 210 && height == 297) return {"iso_a4", 210 * kPointsPerMm, 297 * kPointsPerMm};
  return {"", width * kPointsPerMm, height * kPointsPerMm};
}

}  // namespace lark::frame
