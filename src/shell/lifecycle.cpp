// Lock, close and quit paths over the platform ports.
#include "shell/lifecycle.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "sync/pairing.h"
#include "vault_operations/auto_backup.h"
#include "vault/hooks.h"
#include "vault/session.h"
#include "file_safety/staging.h"

namespace lark::shell {

namespace {

std::mutex g_closers_mu;
std::vector<SessionViewCloser> g_closers;
std::atomic<bool> g_quit_cleanup_done{false};
constexpr std::chrono::seconds kCopyWait{60};

void close_session_views() {
  std::vector<SessionViewCloser> closers;
  {
    std::lock_guard g(g_closers_mu);
    closers = g_closers;
  }
  for (auto& close : closers) {
    try {
      close();
    } catch (...) {
    }
  }
}

// The end-of-process clean-up, at most once per process.
void quit_cleanup_once(Services& services) {
  if (g_quit_cleanup_done.exchange(true)) return;
  // A phone sync holds the vault while it runs: end it rather than wait. Text
  // recognition and file work under way (a restore among them, which then
  // leaves the vault as it was) end too, so the process does not wait for
  // them after its window has gone.
  sync::cancel_running_sync(services.sync);
  services.state.file_work.cancel();
  quit_from_menu(services.state);
}

}  // namespace

void add_session_view_closer(SessionViewCloser closer) {
  std::lock_guard g(g_closers_mu);
  g_closers.push_back(std::move(closer));
}

void clear_session_view_closers_for_testing() {
  std::lock_guard g(g_closers_mu);
  g_closers.clear();
}

void apply_dock_badge(platform::Platform& platform, std::optional<std::int64_t> count) {
  if (!platform.desktop) return;
  std::optional<std::int64_t> shown;
  if (count && *count > 0) shown = count;
  try {
    platform.desktop->set_badge(shown);
  } catch (const std::exception& e) {
    throw core::internal_error(std::string("Launcher badge: ") + e.what());
  }
}

void reset_session_ui(platform::Platform& platform) {
  // The preview and the share chooser of a document go with the session.
  try {
    if (platform.previewer) platform.previewer->close();
  } catch (...) {
  }
  try {
    if (platform.share) platform.share->dismiss();
  } catch (...) {
  }
  try {
    if (platform.app) {
      platform.app->run_on_main(close_session_views);
    } else {
      close_session_views();
    }
  } catch (...) {
  }
  try {
    apply_dock_badge(platform, std::nullopt);
  } catch (...) {
  }
}

void lock_session(vault::AppState& state, platform::Platform& platform) {
  vault::ask_lock(state);
  {
    std::lock_guard g(state.mu);  // taking it closes the session (backup, then lock_vault)
  }
  reset_session_ui(platform);
}

void finish_asked_lock(vault::AppState& state, platform::Platform& platform) {
  // Taking the lock closes the session; when another holds it (a command
  // inside a read that hangs, say), it closes the session as it lets go.
  if (state.mu.try_lock()) state.mu.unlock();
  reset_session_ui(platform);
}

void quit_from_menu(vault::AppState& state) {
  {
    std::lock_guard g(state.mu);
    vault::run_auto_backup(state.session, vault::AfterAutoBackup::StaysOpen);
    vault::clear_staging();
  }
  // The process ends next: let a running copy finish rather than leave it cut
  // short, but never hang the exit on a stalled disk.
  vault::wait_for_auto_backup_copies(kCopyWait);
}

void exit_app(platform::Platform& platform) {
  if (platform.app) platform.app->request_exit(0);
}

void on_close_requested(Services& services) { quit_cleanup_once(services); }

void on_quit_menu(Services& services) {
  quit_cleanup_once(services);
  exit_app(services.platform);
}

void on_terminate(Services& services) { quit_cleanup_once(services); }

bool quit_cleanup_done() { return g_quit_cleanup_done.load(); }

void reset_quit_cleanup_for_testing() { g_quit_cleanup_done.store(false); }

}  // namespace lark::shell
