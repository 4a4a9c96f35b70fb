// The page's "plugin:updater|…" calls over the updater library.
//
//   check                 {}                 -> null, or {"rid", "currentVersion",
//                                               "version", "date", "body"}
//   download              {"rid"}            -> null once the file is verified
//   install               {"rid"}            -> null, then the program restarts
//   download_and_install  {"rid"}            -> the two above in one call
//
// "rid" names a release an earlier check answered. While a download runs the
// page receives the event "updater://progress" with {"rid", "event", "data"}:
// "Started" with {"contentLength": n or null}, "Progress" with {"chunkLength":
// n} (pieces may be merged; their sum is the bytes received), "Finished" with
// {}. Failures are answered as one plain text (the framework's error form).
//
// Thread-safety: call() may be used from any thread; the work runs on one
// worker of its own, one call after another, and each reply is handed to its
// callback on that worker. Destruction cancels a running transfer and waits.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/thread_pool.h"
#include "frame/bridge_rules.h"
#include "platform/platform.h"
#include "shell/dispatcher.h"
#include "update/updater.h"

namespace lark::frame {

inline constexpr std::string_view kUpdaterProgressEvent = "updater://progress";

class UpdaterCalls {
 public:
  using ReplyFn = std::function<void(shell::Reply)>;
  // After a successful install, with the program to start next; the caller runs
  // the quit path (automatic backup, staging cleared, exit) and starts it.
  using RestartFn = std::function<void(const std::filesystem::path& launcher)>;

  UpdaterCalls(update::Updater updater, std::shared_ptr<platform::EventSink> events, RestartFn restart);
  ~UpdaterCalls();
  UpdaterCalls(const UpdaterCalls&) = delete;
  UpdaterCalls& operator=(const UpdaterCalls&) = delete;

  // Runs one of the four updater calls; `reply` is called exactly once.
  void call(FrameworkCall which, const std::string& name, const std::string& body, ReplyFn reply);

 private:
  struct Known {
    update::Release release;
    std::optional<std::filesystem::path> downloaded;
  };
  shell::Reply check();
  void download(std::int64_t rid);
  std::filesystem::path install(std::int64_t rid);  // the program to start next
  Known& known(std::int64_t rid);

  update::Updater updater_;
  std::shared_ptr<platform::EventSink> events_;
  RestartFn restart_;
  std::map<std::int64_t, Known> known_;  // worker only
  std::int64_t next_rid_ = 1;            // worker only
  core::SerialWorker worker_;  // last: joined first
};

// The restart a finished install asked for, taken once (by run_app after the
// window has closed).
void request_restart(const std::filesystem::path& launcher);
std::optional<std::filesystem::path> take_restart_request();

}  // namespace lark::frame
