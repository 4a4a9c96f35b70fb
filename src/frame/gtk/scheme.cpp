// The app:// scheme: each request goes to the page files or to the bridge; the
// helpers that read requests and answer them.
#include "frame/gtk/scheme.h"

#include <type_traits>

#include <openssl/crypto.h>

#include "frame/gtk/frame.h"
#include "frame/page_files.h"

namespace lark::frame {

namespace {

// Moves `buffer` to the heap and hands its storage to a GBytes without
// copying it; the buffer is freed, and through the wiping heap wiped, when
// the engine lets the bytes go (from whichever thread that happens on).
template <class Buffer>
GBytes* bytes_owning(Buffer&& buffer) {
  using Owned = std::remove_cvref_t<Buffer>;
  auto* owned = new Owned(std::move(buffer));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<Owned*>(p); }, owned);
}

// Answers `request` with the body in `bytes` (the reference is taken over).
void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& reason,
                       const std::string& content_type, GBytes* bytes,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The header list replaces the response's headers, so it carries the type too.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& reason,
                    const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  finish_with_bytes(request, status, reason, content_type, bytes_owning(std::move(body)), headers);
}

GBytes* take_response_body(InvokeResponse& r) {
  if (r.is_raw) return bytes_owning(std::move(r.raw));
  return bytes_owning(std::move(r.body));
}

void finish_invoke(WebKitURISchemeRequest* request, InvokeResponse r) {
  GBytes* bytes = take_response_body(r);
  finish_with_bytes(request, r.status, reason_phrase(r.status), r.content_type, bytes, r.headers);
}

void finish_reply(WebKitURISchemeRequest* request, shell::Reply reply) {
  finish_invoke(request, invoke_response(std::move(reply)));
}

std::optional<std::string> read_request_body(WebKitURISchemeRequest* request, std::size_t max_bytes) {
  std::string out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  char buf[65536];
  bool too_large = false;
  while (true) {
    GError* err = nullptr;
    const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, &err);
    if (n <= 0) {
      if (err) g_error_free(err);
      break;
    }
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      too_large = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);  // a request can carry a master password
  g_object_unref(body);
  if (too_large) return std::nullopt;
  return out;
}

std::optional<std::string> header(SoupMessageHeaders* h, const char* name) {
  if (!h) return std::nullopt;
  const char* v = soup_message_headers_get_one(h, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// ---------------------------------------------------------------------------
// The app:// scheme.

void Frame::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !is_own_origin_uri(uri) || !path) {
    finish_request(request, 404, "Not Found", "text/plain; charset=utf-8", "Not found.", {});
    return;
  }
  if (auto name = invoke_command_from_path(path)) {
    handle_invoke(request, *name);
    return;
  }
  const PageResponse r = serve_page(path, config_.csp);
  finish_request(request, r.status, r.reason, r.content_type, r.body, r.headers);
}

}  // namespace lark::frame
