// MIME types of the page files, chosen by file extension.
#pragma once

#include <string>
#include <string_view>

namespace lark::frame {

// The MIME type served for `path` (extension compared case-insensitively);
// "application/octet-stream" when the extension is unknown.
std::string_view mime_type_for_path(std::string_view path);

// The Content-Type header for a MIME type: text types get "; charset=utf-8".
std::string content_type_for(std::string_view mime);

}  // namespace lark::frame
