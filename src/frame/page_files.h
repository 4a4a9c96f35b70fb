// Serving the embedded page files on the application's scheme.
//
// GTK-free: the frame's scheme handler turns a request path into a
// PageResponse here and only copies the result into WebKit's response. Each
// request decompresses its file afresh; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/page_assets.h"

namespace lark::frame {

// The entry for an exact path ("/" means "/index.html"), or nullptr.
const PackedFile* find_page_file(std::string_view path);

// The served bytes of a file; nothing when its stream is corrupt or does not
// decompress to exactly `served_size` bytes.
std::optional<std::string> decompress_page_file(const PackedFile& file);

struct PageResponse {
  int status = 404;
  std::string reason;                                        // "OK", "Not Found", …
  std::string content_type;                                  // with charset for text
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

// The response to a GET of `path` (percent-encoded, without query): the file
// with its type, the content security policy `csp` and "nosniff"; 404 with a
// short text for an unknown path; 500 when the stored stream is corrupt.
PageResponse serve_page(std::string_view path, std::string_view csp);

}  // namespace lark::frame
