// Safe file names: what is dropped, what is replaced, what stays.
#include "core/file_name.h"

#include <gtest/gtest.h>

using lark::core::safe_file_name;

TEST(SafeFileName, Table) {
  struct Case {
    std::string given;
    std::string safe;
  } cases[] = {
      {".bashrc", "bashrc"},
      {"...", ""},
      {"..", ""},
      {"a\x1b[31mb.pdf", "a[31mb.pdf"},                       // ESC (C0)
      {"line\nbreak\r\t.pdf", "linebreak.pdf"},              // more C0
      {std::string("nul\0x", 5), "nulx"},
      {"del\x7f.pdf", "del.pdf"},
      {"csi\xc2\x9b" "31m.pdf", "csi31m.pdf"},              // C1 CSI, U+009B
      {"\u202e" "fdp.exe", "fdp.exe"},                        // right-to-left override
      {"a\u202ab\u202bc\u202cd\u202de", "abcde"},            // embeddings and the pop
      {"\u2066x\u2067y\u2068z\u2069.pdf", "xyz.pdf"},        // isolates
      {"\u200e\u200f\u061cmarks.txt", "marks.txt"},          // direction marks
      {"two\u2028lines\u2029.pdf", "twolines.pdf"},          // line and paragraph separators
      {"\u202e.hidden", "hidden"},                            // a dot uncovered by a dropped control
      {"a/b.pdf", "a_b.pdf"},
      {"caf\xe9.pdf", "caf_.pdf"},                            // not UTF-8
      {"\xc0\xaf" "x", "__x"},                                // an overlong "/"
      {"\xed\xa0\x80.pdf", "___.pdf"},                        // a lone surrogate
      {"r\u00e9sum\u00e9 \u5c65\u6b74\u66f8.pdf", "r\u00e9sum\u00e9 \u5c65\u6b74\u66f8.pdf"},  // kept as it is
      {"\U0001F4C4 scan 2021.pdf", "\U0001F4C4 scan 2021.pdf"},
      {"name.with.dots.", "name.with.dots."},
      {" .x", " .x"},
      {"\x01\x02", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.given), c.safe) << c.given;
}
