// Paths carried as text between the window and the page.
//
// A path is a string of bytes; the page's calls and answers are JSON, whose
// text must be UTF-8. A path whose bytes are valid UTF-8 travels as itself. One
// that is not (an old archive's "caf\xE9.pdf") travels as a local file URI:
// "file://" and the path with every byte outside the URI's plain characters
// written as "%XX". The page shows such a name with U+FFFD where its bytes do
// not read as text, and hands the URI back unchanged, so the bytes that reach
// the file system are the file's own.
#pragma once

#include <string>
#include <string_view>

namespace lark::core {

// Replaces each "%XY" (two hex digits) by its byte; a "%" not followed by two
// hex digits stays as it is.
std::string percent_decode(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text form of a path: the path itself when it is valid UTF-8 and does not
// begin with "file:", else its file URI (always for a path that is not UTF-8).
// Meant for absolute paths: the URI of a relative one is refused when read back.
std::string path_to_text(std::string_view path);

// The path a text names: a local file URI ("file://" and an absolute path,
// "%XX" escapes decoded, a "%" without two hex digits after it kept) becomes its
// bytes; any other text is taken as the path itself. Throws ArgCause for a file
// URI with a host or without an absolute path, or one that decodes to a NUL
// byte (no file can be named so).
std::string path_from_text(std::string_view text);

// A folder kept as a setting (the vault folder, the automatic-backup folder)
// is stored as text and must be one: refuses the file-URI form, whose name is
// not valid UTF-8, with a validation AppError that says to rename the folder.
void check_storable_folder(std::string_view text);

}  // namespace lark::core
