// Extension → MIME type table for the page files.
#include "frame/mime.h"

#include <array>
#include <string>
#include <utility>

namespace lark::frame {

namespace {

// A plain linear table. Lookups compare it with an extension already lowered, so every entry must
// be lowercase, and the count of 22 must match the entries listed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pfb", "application/x-font-type1"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
}};

// Lowers ASCII letters only and ignores the C locale, so the same extension maps the same way on
// every system.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view mime_type_for_path(std::string_view path) {
  // Only the last path segment is searched for a dot, so "/a.b/README" counts as having no
  // extension rather than the extension "b/README".
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot at position 0, as in ".hidden", counts as no extension. Names like "LICENSE.md" never
  // reach the licence check because they have a dot.
  if (dot == std::string_view::npos || dot == 0) {
    // Licence texts and similar files without an extension are plain text.
    if (name.find("LICENSE") != std::string_view::npos || name.find("LICENCE") != std::string_view::npos)
      return "text/plain";
    return "application/octet-stream";
  }
  std::string ext;
  // For example "/assets/Logo.PNG" gives "png" and then "image/png". A trailing dot gives an empty
  // extension, which matches no entry.
  for (char c : name.substr(dot + 1)) ext.push_back(lower(c));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::string content_type_for(std::string_view mime) {
  std::string out(mime);
  // JSON, SVG and the manifest are text as well. "application/json" becomes "application/json;
  // charset=utf-8", while "image/png" is returned unchanged.
  const bool text = mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml" ||
                    mime == "application/manifest+json";
  if (text) out += "; charset=utf-8";
  return out;
}

}  // namespace lark::frame
