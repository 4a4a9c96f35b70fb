// Reading the updater calls, running them on a worker, progress events.
#include "frame/updater_calls.h"

#include <chrono>

#include "core/args.h"
#include "core/json.h"
#include "update/error.h"

namespace lark::frame {

namespace {

using core::Json;
using Clock = std::chrono::steady_clock;

// Serialises `text` as a JSON string and answers it as an error, so "No network" goes out as the
// quoted text "\"No network\"".
shell::Reply text_error(const std::string& text) { return shell::Reply::error(core::dump_compact(Json(text))); }

// Guards `g_restart`, which is set on the worker by request_restart and read by
// take_restart_request on another thread.
std::mutex g_restart_mu;
// At most one pending launcher; a second request before it is taken replaces the first.
std::optional<std::filesystem::path> g_restart;

// Progress pieces are merged so the page gets a few events a second, not one
// per network read; "Finished" flushes what is left.
class ProgressEvents {
 public:
  ProgressEvents(platform::EventSink* events, std::int64_t rid) : events_(events), rid_(rid) {}

  void started(std::optional<std::uint64_t> length) {
    send("Started", {{"contentLength", length ? Json(*length) : Json(nullptr)}});
    last_ = Clock::now();
  }
  // Bytes only accumulate until 100 ms have passed since the last send: after started() at 0 ms,
  // chunks of 4096 at 30 and 60 ms stay pending, and one at 110 ms sends a single Progress of
  // 12288.
  void chunk(std::uint64_t n) {
    pending_ += n;
    if (Clock::now() - last_ >= std::chrono::milliseconds(100)) flush();
  }
  void finished() {
    // Flushing before "Finished" keeps the sum of all Progress events equal to the bytes received.
    flush();
    send("Finished", Json::object());
  }

 private:
  void flush() {
    // With nothing pending no empty Progress event goes out, and the 100 ms window is not
    // restarted.
    if (pending_ == 0) return;
    send("Progress", {{"chunkLength", pending_}});
    pending_ = 0;
    last_ = Clock::now();
  }
  void send(const char* event, Json data) {
    // Without a sink every event is dropped, but the merging and timing still run.
    if (!events_) return;
    Json payload;
    payload["rid"] = rid_;
    payload["event"] = event;
    payload["data"] = std::move(data);
    events_->emit(std::string(kUpdaterProgressEvent), core::dump_compact(payload));
  }

  platform::EventSink* events_;
  std::int64_t rid_;
  std::uint64_t pending_ = 0;
  Clock::time_point last_ = Clock::now();
};

}  // namespace

void request_restart(const std::filesystem::path& launcher) {
  std::lock_guard g(g_restart_mu);
  g_restart = launcher;
}

std::optional<std::filesystem::path> take_restart_request() {
  std::lock_guard g(g_restart_mu);
  // Moving out of an optional leaves it engaged, so the reset is what makes a second take return
  // none.
  auto out = std::move(g_restart);
  g_restart.reset();
  return out;
}

UpdaterCalls::UpdaterCalls(update::Updater updater, std::shared_ptr<platform::EventSink> events, RestartFn restart)
    : updater_(std::move(updater)), events_(std::move(events)), restart_(std::move(restart)) {}

UpdaterCalls::~UpdaterCalls() {
  // Cancelling first lets a running download stop, so wait_idle does not block until the whole
  // transfer ends.
  updater_.cancel();
  worker_.wait_idle();
}

void UpdaterCalls::call(FrameworkCall which, const std::string& name, const std::string& body, ReplyFn reply) {
  // Arguments are read at once, so a malformed call never waits behind a download.
  std::int64_t rid = 0;
  try {
    core::Args args = core::Args::from_json_text(name, body);
    // Every call but check needs "rid"; a missing or malformed one is answered at once and nothing
    // is posted.
    if (which != FrameworkCall::UpdaterCheck) rid = args.i64("rid");
  } catch (const core::ArgError& e) {
    reply(text_error(e.text));
    return;
  }
  worker_.post([this, which, rid, reply = std::move(reply)] {
    // Kept only for a `which` outside the four updater calls.
    shell::Reply answer = text_error("Unknown updater call.");
    std::optional<std::filesystem::path> launcher;
    try {
      switch (which) {
        case FrameworkCall::UpdaterCheck:
          answer = check();
          break;
        case FrameworkCall::UpdaterDownload:
          download(rid);
          answer = shell::Reply::value("null");
          break;
        case FrameworkCall::UpdaterDownloadAndInstall:
          // If the download throws, the install never runs and the failure text becomes the reply.
          download(rid);
          [[fallthrough]];
        case FrameworkCall::UpdaterInstall:
          launcher = install(rid);
          answer = shell::Reply::value("null");
          break;
        default:
          break;
      }
    } catch (const update::UpdateError& e) {
      answer = text_error(e.what());
    } catch (const std::exception& e) {
      // Failures that are not UpdateError are wrapped, so "timeout" becomes "The update failed:
      // timeout.".
      answer = text_error(std::string("The update failed: ") + e.what() + ".");
    }
    reply(std::move(answer));
    // The reply is on its way first; the restart's exit is queued behind it.
    if (launcher && restart_) restart_(*launcher);
  });
}

// A rid is forgotten when a newer check finds a release or an install finishes, so an old rid is
// refused.
UpdaterCalls::Known& UpdaterCalls::known(std::int64_t rid) {
  const auto it = known_.find(rid);
  if (it == known_.end())
    throw update::UpdateError(update::UpdateFailure::Refused, "This update is no longer known. Check for updates again.");
  return it->second;
}

shell::Reply UpdaterCalls::check() {
  const std::optional<update::Release> found = updater_.check();
  // Finding nothing returns before the clear, so rids from an earlier check stay usable.
  if (!found) return shell::Reply::value("null");
  const std::int64_t rid = next_rid_++;
  // Only the newest answer is worth keeping.
  known_.clear();
  known_[rid] = Known{*found, std::nullopt};
  Json answer;
  answer["rid"] = rid;
  answer["currentVersion"] = updater_.config().current_version;
  answer["version"] = found->version;
  answer["date"] = found->pub_date.empty() ? Json(nullptr) : Json(found->pub_date);
  answer["body"] = found->notes.empty() ? Json(nullptr) : Json(found->notes);
  return shell::Reply::value(core::dump_compact(answer));
}

void UpdaterCalls::download(std::int64_t rid) {
  Known& k = known(rid);
  ProgressEvents events(events_.get(), rid);
  update::DownloadProgress progress;
  progress.started = [&](std::optional<std::uint64_t> n) { events.started(n); };
  progress.chunk = [&](std::uint64_t n) { events.chunk(n); };
  // Cleared before the transfer, so a failed download leaves no older file for install to use.
  k.downloaded.reset();
  k.downloaded = updater_.download(k.release, progress);
  // Reached only when the download returned; a throw skips "Finished".
  events.finished();
}

std::filesystem::path UpdaterCalls::install(std::int64_t rid) {
  Known& k = known(rid);
  if (!k.downloaded)
    throw update::UpdateError(update::UpdateFailure::Refused, "This update has not been downloaded yet.");
  const update::InstalledRelease done = updater_.install(k.release, *k.downloaded);
  // Every rid is dropped, so a later download or install needs a fresh check.
  known_.clear();
  return done.launcher;
}

}  // namespace lark::frame
