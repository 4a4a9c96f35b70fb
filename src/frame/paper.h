// The paper a PDF export lays its pages on: the user's, as the locale's paper
// category names it, and US Letter where the locale says nothing of its own.
#pragma once

#include <string>

namespace lark::frame {

struct Paper {
  // The toolkit's name of a standard size ("na_letter", "iso_a4"), or empty
  // for another size.
  std::string name;
  double width_pt = 0, height_pt = 0;
};

// The paper of `locale` (for example "de_DE.UTF-8"); an empty text asks the
// environment, as the C library does (LC_ALL, then LC_PAPER, then LANG).
// Letter for "C" and "POSIX" (also with a character set), for a locale that
// is not installed and for one that gives no size.
Paper paper_of_locale(const std::string& locale);

}  // namespace lark::frame
