// Lookup and per-request decompression of the embedded page files.
#include "frame/page_files.h"

#include <brotli/decode.h>

#include <algorithm>

#include "frame/mime.h"
#include "frame/text_util.h"

namespace lark::frame {

const PackedFile* find_page_file(std::string_view path) {
  if (path == "/") path = "/index.html";
  const auto files = packed_page_files();
  // The binary search depends on the table being sorted in byte order with unique paths.
  // string_view's operator< compares bytes, which matches that order.
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const PackedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound returns the first path not less than the one asked for, so without the equality
  // check a prefix or a neighbour would be served.
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress_page_file(const PackedFile& file) {
  // The buffer is exactly served_size bytes. Brotli fails if the output needs more room, and the
  // size check below catches output that is shorter.
  std::string out(file.served_size, '\0');
  std::size_t size = out.size();
  // A stream longer than recorded does not fit the buffer and is not a success.
  const auto rc = BrotliDecoderDecompress(file.stored_size, reinterpret_cast<const uint8_t*>(file.data), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.served_size) return std::nullopt;
  return out;
}

PageResponse serve_page(std::string_view path, std::string_view csp) {
  PageResponse r;
  // Decoding before the lookup lets "/a%20b.js" find the entry "/a b.js".
  const std::string decoded = percent_decode(path);
  const PackedFile* file = find_page_file(decoded);
  if (!file) {
    r.status = 404;
    r.reason = "Not Found";
    r.content_type = content_type_for("text/plain");
    r.body = "Not found.";
    return r;
  }
  auto bytes = decompress_page_file(*file);
  if (!bytes) {
    r.status = 500;
    r.reason = "Internal Server Error";
    r.content_type = content_type_for("text/plain");
    r.body = "The page file is damaged.";
    return r;
  }
  r.status = 200;
  r.reason = "OK";
  r.content_type = content_type_for(file->mime);
  r.body = std::move(*bytes);
  // Only a 200 carries these headers. The 404 and 500 answers have no CSP, nosniff or cache
  // header.
  r.headers.emplace_back("Content-Security-Policy", std::string(csp));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The engine may keep a copy but must check back before reusing it.
  r.headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

}  // namespace lark::frame
