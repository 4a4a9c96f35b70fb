// HTTPS GETs on libsoup 3.
#include "update/https.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <libsoup/soup.h>

#include "update/error.h"

namespace lark::update {

namespace {

// Every transfer failure below is reported as a Network failure, except disk errors, which are Io.
[[noreturn]] void network(const std::string& what) { throw UpdateError(UpdateFailure::Network, what); }

// Drops a GObject reference when its unique_ptr goes out of scope; a null pointer is ignored.
template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Owns the GError a GLib call fills in and frees it at scope end. text() falls back to "unknown
// failure" when there is none.
struct ErrorBox {
  GError* err = nullptr;
  ~ErrorBox() {
    if (err) g_error_free(err);
  }
  std::string text() const { return err && err->message ? err->message : "unknown failure"; }
};

// The native handle is the GCancellable that Cancellation creates. No cancellation object gives
// null, which GLib takes as "not cancellable".
GCancellable* cancellable_of(const HttpsOptions& options) {
  return options.cancel ? static_cast<GCancellable*>(options.cancel->native()) : nullptr;
}

[[noreturn]] void failed(const char* what, const ErrorBox& e) {
  // A cancelled operation is reported as a cancellation, whatever step it interrupted.
  if (e.err && g_error_matches(e.err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) network("The update was cancelled.");
  network(what + e.text());
}

bool is_https(GUri* uri) { return uri && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0; }

// One request on its own session, with the status checked; the open body.
struct Transfer {
  GPtr<SoupSession> session;
  GPtr<SoupMessage> message;
  GPtr<GInputStream> body;
  std::optional<std::uint64_t> content_length;
};

// Each call builds its own session with the caller's timeouts and user agent, sends one GET
// synchronously, and returns only after the final address and status pass.
Transfer open_transfer(const std::string& url, const HttpsOptions& options) {
  Transfer t;
  ErrorBox e;
  // The address is parsed only to check its scheme before any connection is made.
  GUri* parsed = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &e.err);
  if (!parsed) network("The update address \"" + url + "\" is not valid.");
  const bool https = is_https(parsed);
  g_uri_unref(parsed);
  if (!https) network("The update address \"" + url + "\" is not https.");

  t.session.reset(soup_session_new_with_options("timeout", options.timeout_seconds, "idle-timeout",
                                                options.timeout_seconds, "user-agent", options.user_agent.c_str(),
                                                nullptr));
  // Bytes arrive exactly as served: no content decoding, so the announced
  // length is the length written and a signed archive is never re-encoded.
  soup_session_remove_feature_by_type(t.session.get(), SOUP_TYPE_CONTENT_DECODER);
  // A given CA file replaces the session's default certificate store; without one, the default
  // store is used.
  if (options.ca_file) {
    GPtr<GTlsDatabase> db(g_tls_file_database_new(options.ca_file->c_str(), &e.err));
    if (!db) network("The certificate store for updates cannot be read: " + e.text());
    soup_session_set_tls_database(t.session.get(), db.get());
  }
  t.message.reset(soup_message_new("GET", url.c_str()));
  if (!t.message) network("The update address \"" + url + "\" is not valid.");
  // Checked before sending, so an already cancelled request never connects.
  if (options.cancel && options.cancel->cancelled()) network("The update was cancelled.");
  t.body.reset(soup_session_send(t.session.get(), t.message.get(), cancellable_of(options), &e.err));
  if (!t.body) failed("The update server cannot be reached: ", e);
  // Redirects are followed; wherever they ended must still be https.
  if (!is_https(soup_message_get_uri(t.message.get()))) network("The update server redirected to a plain-http address.");
  const guint status = soup_message_get_status(t.message.get());
  // Only 200 is accepted. Any other final status, such as 206 or 304, is refused.
  if (status != SOUP_STATUS_OK)
    network("The update server answered " + std::to_string(status) + " for " + url + ".");
  SoupMessageHeaders* h = soup_message_get_response_headers(t.message.get());
  // Only a Content-Length header gives a length; chunked or close-delimited bodies leave
  // content_length empty.
  if (soup_message_headers_get_encoding(h) == SOUP_ENCODING_CONTENT_LENGTH)
    t.content_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(h));
  return t;
}

// Reads up to `size` bytes; 0 at the end of the body.
std::size_t read_some(Transfer& t, char* buf, std::size_t size, const HttpsOptions& options) {
  ErrorBox e;
  // GLib returns 0 at the end of the stream and a negative count on failure.
  const gssize n = g_input_stream_read(t.body.get(), buf, size, cancellable_of(options), &e.err);
  if (n < 0) failed("The connection to the update server failed: ", e);
  return static_cast<std::size_t>(n);
}

void close_transfer(Transfer& t) {
  // Errors on close are ignored: the body has already been read in full.
  if (t.body) g_input_stream_close(t.body.get(), nullptr, nullptr);
}

void write_all(int fd, const char* p, std::size_t n) {
  // Loops because write may store fewer bytes than asked. A write interrupted by a signal (EINTR)
  // is retried.
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw UpdateError(UpdateFailure::Io, std::string("Couldn't save the update: ") + std::strerror(errno) + ".");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

// Owns one GCancellable reference from construction to destruction; options hand out its native
// handle.
Cancellation::Cancellation() : handle_(g_cancellable_new()) {}
Cancellation::~Cancellation() { g_object_unref(static_cast<GCancellable*>(handle_)); }
void Cancellation::cancel() { g_cancellable_cancel(static_cast<GCancellable*>(handle_)); }
bool Cancellation::cancelled() const { return g_cancellable_is_cancelled(static_cast<GCancellable*>(handle_)); }

std::string https_get(const std::string& url, std::size_t max_bytes, const HttpsOptions& options) {
  Transfer t = open_transfer(url, options);
  // An announced length over the limit is refused before any body is read.
  if (t.content_length && *t.content_length > max_bytes) network("The update server sent too much data.");
  std::string out;
  char buf[16384];
  while (std::size_t n = read_some(t, buf, sizeof buf, options)) {
    // Checked before appending, so the result never exceeds max_bytes even when no length was
    // announced.
    if (out.size() + n > max_bytes) network("The update server sent too much data.");
    out.append(buf, n);
  }
  close_transfer(t);
  return out;
}

void https_download(const std::string& url, const std::filesystem::path& dest, std::uint64_t max_bytes,
                    const DownloadProgress& progress, const HttpsOptions& options) {
  Transfer t = open_transfer(url, options);
  if (t.content_length && *t.content_length > max_bytes) network("The update is larger than any update can be.");

  std::error_code ec;
  // Any old file is removed first so that O_EXCL can create a new one. O_NOFOLLOW refuses a
  // symbolic link at dest, and 0600 keeps the file owner-only.
  std::filesystem::remove(dest, ec);
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw UpdateError(UpdateFailure::Io, std::string("Couldn't save the update: ") + std::strerror(errno) + ".");
  try {
    // started receives the announced length, or nothing when the server gave none.
    if (progress.started) progress.started(t.content_length);
    std::uint64_t total = 0;
    std::vector<char> buf(1 << 16);
    while (std::size_t n = read_some(t, buf.data(), buf.size(), options)) {
      total += n;
      // The running total is checked before writing, so no byte past the limit or past the
      // announced length reaches the file.
      if (total > max_bytes || (t.content_length && total > *t.content_length))
        network("The update server sent more data than it announced.");
      write_all(fd, buf.data(), n);
      if (progress.chunk) progress.chunk(n);
    }
    // A body shorter than its announced length is a failure, not a complete download.
    if (t.content_length && total != *t.content_length) network("The download of the update was cut short.");
    // fsync makes sure the bytes are on disk before the download counts as done.
    if (::fsync(fd) != 0)
      throw UpdateError(UpdateFailure::Io, std::string("Couldn't save the update: ") + std::strerror(errno) + ".");
    ::close(fd);
    close_transfer(t);
  } catch (...) {
    ::close(fd);
    std::filesystem::remove(dest, ec);
    throw;
  }
}

}  // namespace lark::update
