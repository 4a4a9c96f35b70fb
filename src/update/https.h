// HTTPS GETs for the updater on libsoup 3 (TLS by glib-networking).
//
// Each call makes its own session on the calling thread and blocks until the
// transfer ends; call from a worker, never from the window's main thread.
// Only https is spoken: a plain-http address, or a redirect that ends on one,
// is refused. Certificates are checked against the system's store, or against
// `ca_file` alone when one is given (tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lark::update {

// Ends transfers from another thread: once cancelled, a running transfer fails
// at once (even while it waits for the server) and later ones do not start.
// Thread-safe.
class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;
  void cancel();
  bool cancelled() const;
  void* native() const { return handle_; }  // the GCancellable

 private:
  void* handle_;
};

struct HttpsOptions {
  std::optional<std::filesystem::path> ca_file;  // PEM bundle that replaces the system store
  unsigned timeout_seconds = 30;                 // per read or write, not per transfer
  std::string user_agent = "Larkspindle";
  std::shared_ptr<Cancellation> cancel;          // optional
};

// The progress of one download: `started` once with the announced length
// (absent when the server gives none), then `chunk` with each piece written.
struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
};

// The body of a 200 answer. Throws UpdateError(Network) when the server
// cannot be reached, answers another status, sends more than `max_bytes`, or
// the transfer is cancelled.
std::string https_get(const std::string& url, std::size_t max_bytes, const HttpsOptions& options);

// Streams the body of a 200 answer into a new file at `dest` (mode 0600,
// synced to disk before returning). A file already at `dest` is replaced.
// Throws UpdateError(Network) as above, also when the body is shorter than the
// announced length, and UpdateError(Io) when the file cannot be written; on any
// failure `dest` is removed.
void https_download(const std::string& url, const std::filesystem::path& dest, std::uint64_t max_bytes,
                    const DownloadProgress& progress, const HttpsOptions& options);

}  // namespace lark::update
