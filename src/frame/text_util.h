// Small text helpers for URLs and paths: percent-decoding, lossy UTF-8,
// ASCII case folding.
#pragma once

#include <string>
#include <string_view>

namespace lark::frame {

// Replaces each "%XY" (two hex digits) by its byte; a "%" not followed by two
// hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The text with every maximal invalid UTF-8 byte sequence replaced by one
// U+FFFD, the way lossy UTF-8 conversion is usually defined.
std::string utf8_lossy(std::string_view bytes);

// ASCII-lower-cased copy.
std::string ascii_lower(std::string_view text);

}  // namespace lark::frame
