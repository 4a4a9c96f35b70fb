// How the vault session and the process end from the shell's side: the lock,
// the reset of the native views, the window's close request, the Quit menu
// item, the system's terminate request and the exit.
//
// Guarantees: the paths that take the AppState lock hold it across the
// automatic backup and the staging removal, and reset the native views only
// after releasing it. The end-of-process clean-up (automatic backup + staging
// removal) runs at most once per process across the close request, the Quit
// menu item and the terminate request, whichever comes first; it first cancels
// the running file work (AppState::file_work), so a restore, import or export
// ends at its next step instead of holding up the exit. Nothing here reports a
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "shell/services.h"

namespace lark::shell {

// A native view that shows vault content (the previewer, the share chooser).
// Each installed closer runs on the main thread when the session UI is reset.
using SessionViewCloser = std::function<void()>;
void add_session_view_closer(SessionViewCloser closer);
void clear_session_view_closers_for_testing();

// Shows `count` on the launcher badge when it is above 0, else clears it.
// Succeeds without doing anything when no desktop port is wired. Throws
// AppError kind "internal" "Launcher badge: <cause>" when the port fails.
void apply_dock_badge(platform::Platform& platform, std::optional<std::int64_t> count);

// Closes the document preview and share chooser, then the session's native
// views on the main thread, and clears the badge;
// ignores every failure. Call without holding the AppState lock.
void reset_session_ui(platform::Platform& platform);

// Locks the session: asks for the lock (vault::ask_lock), then carries it out
// under the AppState lock (the automatic backup and lock_vault), waiting for
// the lock if another holds it; then reset_session_ui. Also right when
// already locked. For callers outside the dispatcher.
void lock_session(vault::AppState& state, platform::Platform& platform);

// The "lock" command's work once the dispatcher has asked for the lock on its
// arrival: closes the session now when the AppState lock is free (else its
// holder does as it lets go, see vault::SessionMutex), never waiting for it;
// then reset_session_ui.
void finish_asked_lock(vault::AppState& state, platform::Platform& platform);

// Automatic backup and staging removal under the AppState lock; leaves the
// vault open. Then waits (at most 60 s, without the lock) for running backup
// copies to finish. Runs every time it is called.
void quit_from_menu(vault::AppState& state);

// Asks the application to exit with status 0 and returns; does nothing when
// no application handle is wired.
void exit_app(platform::Platform& platform);

// The main window asks to close: the end-of-process clean-up (once). The close
// goes on; the vault stays open.
void on_close_requested(Services& services);
// The Quit menu item (and its accelerator): the clean-up (once), then exit_app.
void on_quit_menu(Services& services);
// The system asks the application to end (session logout, SIGTERM/SIGINT/
// SIGHUP, the application's shutdown): the clean-up (once). The caller lets
// the process end.
void on_terminate(Services& services);

// True once the end-of-process clean-up has run.
bool quit_cleanup_done();
void reset_quit_cleanup_for_testing();

}  // namespace lark::shell
