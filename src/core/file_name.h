// Names for files this program creates from names it was given: exported
// copies take a document's original file name (which may have come from a
// phone), and a name must not hide the file, move the terminal it is printed
// in, or display as something it is not.
#pragma once

#include <string>
#include <string_view>

namespace lark::core {

// `name` with control characters (C0, DEL, C1), the line and paragraph
// separators (U+2028, U+2029, which a file manager shows as a line break) and
// bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) dropped,
// "/" replaced by "_", each byte that is not part of valid UTF-8 replaced by
// "_", and leading dots dropped so the file is never hidden. Every other
// character (accents, CJK, spaces) stays as it is. The result may be empty:
// the caller picks its default then.
std::string safe_file_name(std::string_view name);

// `name` with DEL, C1 controls, the separators and the bidirectional
// formatting characters above dropped, and nothing else changed (C0 controls, dots and bytes that
// are not valid UTF-8 stay): for callers that apply their own naming rule and
// only need the name to display as what it is.
std::string without_display_controls(std::string_view name);

}  // namespace lark::core
