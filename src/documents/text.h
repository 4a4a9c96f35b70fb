// Unicode-aware text helpers for the catalogue: trimming, lower-casing and
// splitting at white space, by the Unicode White_Space property and the
// Unicode case mappings (not the C locale). Bytes that are not valid UTF-8 are
// kept as they are and never count as white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lark::documents {

// True for the characters of the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// The text without white space at either end.
std::string trim_unicode(std::string_view s);
// The text lower-cased by the full Unicode mappings (one character may become
// several, e.g. a final sigma or a dotted capital I).
std::string to_lower_unicode(std::string_view s);
// The non-empty pieces between runs of white space.
std::vector<std::string> split_unicode_whitespace(std::string_view s);

}  // namespace lark::documents
