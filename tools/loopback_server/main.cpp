// lark_loopback_server: a TEST-ONLY command server for the page's end-to-end tests.
//
// It links the real dispatcher with every command body and answers the page's
// calls over HTTP on 127.0.0.1 (a random port), in the same form the window
// uses: POST /__invoke/<command> with the per-run key in X-Lark-Key. It serves the
// built page as it is and keeps all data under the folder given on its command
// line. It is bounded: it stops on SIGINT/SIGTERM, on POST /__shutdown with the
// key, when its standard input closes (with --exit-on-stdin-eof), after an idle
// time without requests, and after a maximum lifetime. Each request must arrive
// whole within --request-timeout seconds of its connection being accepted, and
// its answer must be taken within as long again. A request can carry the
// master password: its buffers are wiped when it is done, and the stack of
// the connection thread that served it is overwritten before that thread
// takes the next connection.
//
// With --fake-signin the saved sign-in works against an in-memory keyring and a
// quick-unlock check that always confirms (no desktop services are used).
// With --rates-public-key HEX (32 bytes) rates packs are checked against that
// Ed25519 key instead of the compiled-in one, so that a test can sign a pack
// with a key it made at run time.
//
// The key is never served: other local users can reach the port. The first line
// on standard output, read only by the harness that started the server, is
//   LARK_LOOPBACK {"base":"http://127.0.0.1:<port>","key":"<hex>","capabilities":{...}}
// and the harness gives the page window.__LARK__ = {base, key, capabilities}
// before any page script runs (ui/e2e/harness.mjs).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "claims/rates.h"
#include "core/hex.h"
#include "core/json.h"
#include "http.h"
#include "platform/fake/fake_biometric.h"
#include "platform/fake/fake_keyring.h"
#include "request_io.h"
#include "core/process.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "file_safety/app_folder_lock.h"

namespace fs = std::filesystem;
using namespace lark;
using loopback::build_response;
using loopback::build_response_head;

namespace {

constexpr const char* kProductName = "Larkspindle";
constexpr const char* kVersion = "0.90.13";
constexpr std::size_t kWorkers = 8;
constexpr std::size_t kMaxQueued = 64;
constexpr int kRequestTimeoutSeconds = 15;
constexpr std::size_t kMaxStaticBytes = 32 * 1024 * 1024;
constexpr std::size_t kMaxCommandName = 256;
constexpr int kCommandTimeoutSeconds = 300;

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) { g_stop.store(true); }

struct Options {
  fs::path data_dir;
  fs::path ui_dist;
  int idle_seconds = 120;
  int max_seconds = 1800;
  int request_seconds = kRequestTimeoutSeconds;
  bool exit_on_stdin_eof = false;
  bool fake_signin = false;
  std::optional<std::array<std::uint8_t, 32>> rates_key;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "lark_loopback_server: " << why << "\n"
            << "usage: lark_loopback_server --data-dir DIR [--ui-dist DIR] [--idle-timeout SEC]\n"
            << "                            [--max-lifetime SEC] [--request-timeout SEC] [--exit-on-stdin-eof]\n"
            << "                            [--fake-signin] [--rates-public-key HEX]\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  auto seconds = [&](int& i, const char* flag) {
    if (i + 1 >= argc) usage(std::string(flag) + " needs a value");
    char* end = nullptr;
    long v = std::strtol(argv[++i], &end, 10);
    if (!end || *end != '\0' || v <= 0 || v > 86400) usage(std::string(flag) + " must be 1..86400 seconds");
    return static_cast<int>(v);
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) o.data_dir = argv[++i];
    else if (a == "--ui-dist" && i + 1 < argc) o.ui_dist = argv[++i];
    else if (a == "--idle-timeout") o.idle_seconds = seconds(i, "--idle-timeout");
    else if (a == "--max-lifetime") o.max_seconds = seconds(i, "--max-lifetime");
    else if (a == "--request-timeout") o.request_seconds = seconds(i, "--request-timeout");
    else if (a == "--exit-on-stdin-eof") o.exit_on_stdin_eof = true;
    else if (a == "--fake-signin") o.fake_signin = true;
    else if (a == "--rates-public-key" && i + 1 < argc) {
      std::vector<std::uint8_t> raw;
      try {
        raw = core::hex_decode(argv[++i]);
      } catch (const std::exception&) {
      }
      if (raw.size() != 32) usage("--rates-public-key must be 64 hex digits");
      std::array<std::uint8_t, 32> key{};
      std::copy(raw.begin(), raw.end(), key.begin());
      o.rates_key = key;
    }
    else usage("unknown argument " + a);
  }
  if (o.data_dir.empty()) usage("--data-dir is required");
  return o;
}

// quit_app stops the server; there is no UI thread, so main-thread work runs inline.
class LoopbackApp final : public platform::AppHandle {
 public:
  void request_exit(int) override { g_stop.store(true); }
  void run_on_main(std::function<void()> fn) override { fn(); }
};

// What a request is answered with: `text`, a whole response or, when `raw`
// holds a command's bytes, only the head that goes out before them.
struct Answer {
  Answer(std::string t) : text(std::move(t)) {}  // every plain response converts
  std::string text;
  core::Bytes raw;
};

class Server {
 public:
  Server(Options options, shell::Dispatcher& dispatcher) : opt_(std::move(options)), dispatcher_(dispatcher) {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random source");
    key_ = core::hex_encode(std::span<const std::uint8_t>(raw, sizeof raw));
  }

  void bind_and_listen() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    if (::listen(fd_, 64) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  std::string announce() const {
    core::Json j = core::Json::object();
    j["base"] = base_;
    j["key"] = key_;
    j["capabilities"] = capabilities();
    return "LARK_LOOPBACK " + core::dump_compact(j);
  }

  void run() {
    for (std::size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { worker(); });
    std::thread stdin_watch;
    if (opt_.exit_on_stdin_eof) stdin_watch = std::thread([] { watch_stdin(); });

    const auto started = std::chrono::steady_clock::now();
    touch();
    while (!g_stop.load()) {
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, 200);
      const auto now = std::chrono::steady_clock::now();
      if (now - started > std::chrono::seconds(opt_.max_seconds)) {
        std::cerr << "lark_loopback_server: maximum lifetime reached\n";
        break;
      }
      if (busy_.load() == 0 && now - last_activity() > std::chrono::seconds(opt_.idle_seconds)) {
        std::cerr << "lark_loopback_server: idle, stopping\n";
        break;
      }
      if (n <= 0 || !(p.revents & POLLIN)) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const auto accepted = loopback::Clock::now();
      std::unique_lock lk(mu_);
      if (queue_.size() >= kMaxQueued) {
        lk.unlock();
        loopback::send_until(c, build_response(503, "application/json", "\"Busy.\""),
                             accepted + std::chrono::milliseconds(200));
        ::close(c);
        continue;
      }
      queue_.push_back({c, accepted});
      cv_.notify_one();
    }
    g_stop.store(true);
    ::close(fd_);
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    if (stdin_watch.joinable()) stdin_watch.join();
    for (const auto& q : queue_) ::close(q.fd);
  }

 private:
  static void watch_stdin() {
    char buf[256];
    while (!g_stop.load()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int n = ::poll(&p, 1, 200);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r <= 0) break;  // closed
    }
    g_stop.store(true);
  }

  void touch() { last_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  std::chrono::steady_clock::time_point last_activity() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_ns_.load()));
  }

  void worker() {
    for (;;) {
      Accepted c;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        c = queue_.front();
        queue_.pop_front();
      }
      ++busy_;
      serve(c.fd, c.at);
      // A request can carry the master password. Its buffers are wiped, but
      // the frames below this one may still hold pieces of it (registers
      // saved on the stack by the functions it passed through): overwrite
      // them, before the connection closes, so that a peer that has seen
      // the whole answer knows nothing of its request is left.
      shell::burn_stack();
      ::close(c.fd);
      touch();
      --busy_;
    }
  }

  // One request per connection: it must arrive whole within the request time
  // from its accept, and its answer be taken within as long again.
  void serve(int c, loopback::Clock::time_point accepted) {
    const auto limit = std::chrono::seconds(opt_.request_seconds);
    loopback::ReadRequest req = loopback::read_request(c, accepted + limit);
    auto refuse = [c](int status, std::string_view text) {
      const auto deadline = loopback::Clock::now() + std::chrono::seconds(1);
      loopback::send_until(c, build_response(status, "application/json", text), deadline);
      // The peer may still be sending: closing with unread bytes would reset
      // the connection and could discard the answer before the peer reads it.
      // Finish our side, then read what is left until the peer closes (bounded).
      ::shutdown(c, SHUT_WR);
      char sink[4096];
      while (loopback::Clock::now() < deadline) {
        pollfd p{c, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - loopback::Clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) <= 0) break;
        if (::recv(c, sink, sizeof sink, 0) <= 0) break;
      }
    };
    switch (req.status) {
      case loopback::ReadStatus::Closed: return;
      case loopback::ReadStatus::TimedOut: refuse(408, "\"Request timed out.\""); return;
      case loopback::ReadStatus::Bad: refuse(400, "\"Bad request.\""); return;
      case loopback::ReadStatus::TooLarge: refuse(413, "\"Request too large.\""); return;
      case loopback::ReadStatus::Unsupported: refuse(501, "\"Not supported.\""); return;
      case loopback::ReadStatus::Complete: break;
    }
    touch();
    const Answer answer = respond(req.head, std::move(req.body));
    const auto deadline = loopback::Clock::now() + limit;
    if (loopback::send_until(c, answer.text, deadline) && !answer.raw.empty()) {
      loopback::send_until(c, std::string_view(reinterpret_cast<const char*>(answer.raw.data()), answer.raw.size()),
                           deadline);
    }
  }

  std::string forbidden() const { return build_response(403, "application/json", "\"Forbidden.\""); }

  // Only requests addressed to this server by name and port, and (when the
  // browser says where they come from) from this server's own pages.
  bool same_origin(const loopback::RequestHead& h) const {
    const std::string host = h.header("host");
    if (host != "127.0.0.1:" + std::to_string(port_)) return false;
    const std::string origin = h.header("origin");
    if (!origin.empty() && origin != base_) return false;
    const std::string site = h.header("sec-fetch-site");
    return site.empty() || site == "same-origin" || site == "none";
  }

  Answer respond(const loopback::RequestHead& h, std::string body) {
    if (!same_origin(h)) return forbidden();
    constexpr std::string_view invoke_prefix = "/__invoke/";
    if (h.path.rfind(invoke_prefix, 0) == 0) {
      if (h.method != "POST") return build_response(405, "application/json", "\"Use POST.\"");
      if (!loopback::secrets_equal(h.header("x-lark-key"), key_)) return forbidden();
      auto name = loopback::percent_decode(std::string_view(h.path).substr(invoke_prefix.size()));
      if (!name || name->empty() || name->size() > kMaxCommandName)
        return build_response(400, "application/json", "\"Bad command name.\"");
      const bool raw = h.header("content-type").rfind("application/octet-stream", 0) == 0;
      return invoke(*name, raw, std::move(body));
    }
    if (h.path == "/__shutdown") {
      if (h.method != "POST" || !loopback::secrets_equal(h.header("x-lark-key"), key_)) return forbidden();
      g_stop.store(true);
      return build_response(200, "application/json", "null", {{"X-Lark-Outcome", "ok"}});
    }
    if (h.method != "GET" && h.method != "HEAD") return build_response(405, "application/json", "\"Method not allowed.\"");
    std::string res = serve_static(h.path);
    if (h.method == "HEAD") res.resize(res.find("\r\n\r\n") + 4);
    return res;
  }

  static std::string outcome(std::string_view which, std::string_view type, std::string_view body) {
    return build_response(200, type, body, {{"X-Lark-Outcome", std::string(which)}});
  }

  Answer invoke(const std::string& name, bool raw, std::string body) {
    // The framework's own commands: only the application's name and version.
    if (name.rfind("plugin:", 0) == 0) {
      if (name == "plugin:app|name") return outcome("ok", "application/json", core::dump_compact(core::Json(kProductName)));
      if (name == "plugin:app|version") return outcome("ok", "application/json", core::dump_compact(core::Json(kVersion)));
      return outcome("error", "application/json", core::dump_compact(core::Json(name + " is not available in the test server")));
    }
    shell::CallBody call = raw ? shell::CallBody::raw(core::Bytes(body.begin(), body.end()))
                               : shell::CallBody::json_text(std::move(body));
    auto done = std::make_shared<std::promise<shell::Reply>>();
    auto answer = done->get_future();
    if (!dispatcher_.dispatch(name, std::move(call), [done](shell::Reply r) { done->set_value(std::move(r)); })) {
      shell::Reply nf = shell::Dispatcher::not_found(name);
      return outcome("error", "application/json", nf.json);
    }
    // A command that never answers must not hold a worker (and the shutdown) forever.
    if (answer.wait_for(std::chrono::seconds(kCommandTimeoutSeconds)) != std::future_status::ready)
      return build_response(503, "application/json", "\"The command did not answer in time.\"");
    shell::Reply r = answer.get();
    if (!r.ok) return outcome("error", "application/json", r.json);
    if (r.is_bytes) {
      // The head, then the command's own buffer: a decrypted document is not
      // copied behind the head.
      Answer a(build_response_head(200, "application/octet-stream", r.bytes.size(), {{"X-Lark-Outcome", "ok"}}));
      a.raw = std::move(r.bytes);
      return a;
    }
    return outcome("ok", "application/json", r.json);
  }

  // What the page may use here: nothing of the desktop.
  static core::Json capabilities() {
    core::Json caps = core::Json::object();
    caps["menuEvents"] = false;
    caps["launcherBadge"] = false;
    caps["preview"] = false;
    caps["share"] = false;
    caps["dragOut"] = false;
    caps["sizedPdfCapture"] = false;
    caps["biometrics"] = nullptr;
    caps["titleBarInset"] = false;
    caps["platform"] = "linux";
    return caps;
  }

  std::string serve_static(const std::string& path) const {
    auto not_found = [] { return build_response(404, "application/json", "\"Not found.\""); };
    if (opt_.ui_dist.empty()) return not_found();
    auto rel = loopback::static_relative_path(path);
    if (!rel) return not_found();
    const fs::path file = opt_.ui_dist / *rel;
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxStaticBytes)
      return not_found();
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return build_response(500, "application/json", "\"Read failed.\"");
    return build_response(200, loopback::content_type_for(*rel), data);
  }

  Options opt_;
  shell::Dispatcher& dispatcher_;
  std::string key_;
  std::string base_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  struct Accepted {
    int fd = -1;
    loopback::Clock::time_point at;
  };
  std::deque<Accepted> queue_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
  std::atomic<int> busy_{0};
  std::atomic<std::int64_t> last_ns_{0};
};

void isolate(const fs::path& data_dir) {
  // Everything the application writes goes below the given folder.
  fs::create_directories(data_dir);
  const fs::path tmp = data_dir / "tmp";
  fs::create_directories(tmp);
  ::setenv("XDG_DATA_HOME", data_dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (data_dir / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (data_dir / "cache").c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  lark::core::disable_core_dumps();  // as the application does: passwords pass through here
  Options opt = parse_options(argc, argv);
  try {
    opt.data_dir = fs::absolute(opt.data_dir);
    if (!opt.ui_dist.empty()) opt.ui_dist = fs::absolute(opt.ui_dist);
    isolate(opt.data_dir);
    // As the application does: one process per application folder, taken
    // before anything reads it.
    if (auto refusal = vault::claim_app_folder_for_process()) {
      std::cerr << "lark_loopback_server: " << *refusal << "\n";
      return 1;
    }

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    shell::Services services;
    services.platform.app = std::make_shared<LoopbackApp>();
    if (opt.fake_signin) {
      // The tests' in-memory keyring, and a check that offers "fingerprint" and confirms.
      services.platform.keyring = std::make_shared<platform::FakeKeyring>();
      services.platform.biometric = std::make_shared<platform::FakeBiometric>();
    }
    if (opt.rates_key) claims::override_rates_public_key(opt.rates_key);
    shell::Dispatcher dispatcher(shell::build_registry(), services);
    Server server(opt, dispatcher);
    server.bind_and_listen();
    std::cout << server.announce() << std::endl;
    server.run();
    dispatcher.drain();
  } catch (const std::exception& e) {
    std::cerr << "lark_loopback_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
