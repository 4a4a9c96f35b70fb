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
// percent-decoded path (dot segments resolved, query and fragment dropped), with
// byte sequences that are not valid UTF-8 replaced by U+FFFD. Nothing for any
// other URI: another scheme, another host, no absolute path, a path holding an
// encoded "/" ("%2F": no file name contains one, and it would slip past the
// dot-segment resolution), or a path that decodes to a NUL byte (no file system
// can name it, and a C string would cut it short).
std::optional<std::string> file_uri_to_path(std::string_view uri);

// The kept paths of a list of URIs, in their order.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

}  // namespace lark::frame
