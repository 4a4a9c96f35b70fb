// Small text helpers for URLs and paths: percent-decoding, lossy UTF-8,
// ASCII case folding.
#pragma once

#include <string>
#include <string_view>

#include "core/path_text.h"

namespace lark::frame {

// Percent-decoding is the one file URIs from the page use too.
using core::percent_decode;

// The text with every maximal invalid UTF-8 byte sequence replaced by one
// U+FFFD, the way lossy UTF-8 conversion is usually defined.
std::string utf8_lossy(std::string_view bytes);

// ASCII-lower-cased copy.
std::string ascii_lower(std::string_view text);

}  // namespace lark::frame
