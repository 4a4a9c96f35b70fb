// Turning the URIs of an "open these files" request into local paths.
//
// Pure functions, no display needed. Only local file URIs become paths; every
// other URI is dropped without a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lark::frame {

// The local path of a "file:" URI with no host or the host "localhost": its
// percent-decoded path (dot segments resolved, query and fragment dropped), as
// the bytes the file system knows it by. Nothing for any
// other URI: another scheme, another host, no absolute path, a path holding an
// encoded "/" ("%2F": no file name contains one, and it would slip past the
// dot-segment resolution), or a path that decodes to a NUL byte (no file system
// can name it, and a C string would cut it short).
std::optional<std::string> file_uri_to_path(std::string_view uri);

// The kept paths of a list of URIs, in their order, as text for the page
// (core::path_to_text: a path that is not UTF-8 stays a file URI, so it comes
// back to the commands byte for byte).
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

}  // namespace lark::frame
