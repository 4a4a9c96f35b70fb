// The page files compiled into the program.
//
// The table is generated at build time from the page's built files: each file is
// stored as one raw brotli stream together with the size it has when served, its
// MIME type and the SHA-256 digest of the served bytes. Entries are sorted by
// path (byte order) and paths are unique; the table never changes at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lark::frame {

struct PackedFile {
  std::string_view path;                 // "/index.html", "/assets/index-….js"
  const char* data;                      // the brotli stream
  std::size_t stored_size;               // bytes of the brotli stream
  std::size_t served_size;               // bytes after decompression
  std::string_view mime;                 // "text/html", "text/javascript", …
  std::array<std::uint8_t, 32> sha256;   // digest of the served bytes
};

// Every page file, sorted by path.
std::span<const PackedFile> packed_page_files();

// True when the table was built from the stand-in page because the real page
// had not been built.
bool page_files_are_placeholder();

}  // namespace lark::frame
