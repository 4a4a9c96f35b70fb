// Small text helpers for URLs and paths: percent-decoding and
// ASCII case folding.
#pragma once

#include <string>
#include <string_view>

#include "core/path_text.h"

namespace lark::frame {

// Percent-decoding is the one file URIs from the page use too.
using core::percent_decode;

// ASCII-lower-cased copy.
std::string ascii_lower(std::string_view text);

}  // namespace lark::frame
