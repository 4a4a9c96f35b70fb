// The application frame on GTK 4 and WebKitGTK 6.0: one window "main" whose web
// view shows the embedded page on app://localhost/, the bridge between that page
// and the dispatcher, the menu, and the hooks that end the session.
//
// Threading: every member runs on the GTK main thread, except the AppHandle and
// EventSink ports, which may be used from any thread and post their work to the
// main loop. Command bodies never run here: they run on the dispatcher's worker
// and their replies are posted back to the main loop.
//
// Its members are defined by job: frame.cpp (application, window, start-up),
// scheme.cpp (the app:// scheme and page files), bridge.cpp (page calls and
// events), framework_calls.cpp (framework calls, links, file dialogs),
// navigation.cpp and menu.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "frame/bridge_rules.h"
#include "frame/config.h"
#include "frame/page_boot.h"
#include "frame/sealed_secrets.h"
#include "shell/dispatcher.h"

namespace lark::frame {

// What the window's exits run (the close button, Quit, the system asking us to
// end). Unset members do nothing.
struct LifecycleHooks {
  std::function<void()> clear_staging;    // at start-up, before the page can ask for anything
  std::function<void()> close_request;    // the user closes the window "main"
  std::function<void()> quit;             // Quit Larkspindle / Ctrl+Q: the clean-up, then the exit
  // SIGTERM, SIGINT, SIGHUP and the end of the desktop session; not the loop's
  // own end, which "quit_app" also reaches without any clean-up.
  std::function<void()> terminate;
  // An update was installed: the quit clean-up, the exit, and `launcher` started
  // once the window has closed.
  std::function<void(const std::filesystem::path& launcher)> restart;
};

class GtkAppHandle;
class PageEventSink;
class UpdaterCalls;
class GtkHandoff;

class Frame {
 public:
  Frame(AppConfig config, shell::Services& services, shell::Dispatcher& dispatcher, LifecycleHooks hooks,
        bool automation);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Registers and runs the GtkApplication; returns the exit status. The first
  // instance takes the application folder (vault::claim_app_folder_for_process)
  // before anything else touches it; when another process holds the folder,
  // says so (a message dialog, and standard error) and returns 1 without
  // showing the window. A second launch in the same desktop session hands its
  // request to the running window, as GtkApplication does.
  int run(int argc, char** argv);

  // Sends a named event to the page (main thread only).
  void emit_now(const std::string& name, const std::string& payload_json);
  // The menu's custom items: "settings", "lock", "quit".
  void menu_event(const char* id);
  // Ends the event loop with status `code` (main thread only).
  void quit(int code);

  // Used by the C callbacks.
  void on_startup();
  void on_activate();
  void on_open(GFile** files, int n_files);
  void on_scheme_request(WebKitURISchemeRequest* request);
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_automation_started(WebKitAutomationSession* session);
  WebKitWebView* automation_view();
  void on_close_request();
  void on_window_destroyed();
  void on_load_finished();
  // The page's process ended: by us (a renewal) or by itself (a crash).
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);
  // The drawn state was taken of the old page; its process can go now.
  void on_renew_snapshot(GdkTexture* picture);
  // The answer to the message that the page cannot come back: Reload or Quit.
  void page_failure_answered(bool reload);
  void show_folder_refusal();
  // Files dragged from the desktop over the view, and dropped on it.
  void on_files_hover(bool entering);
  void on_files_dropped(const GValue* value);
  void query_first_paint(int attempts_left);
  void on_terminate_signal();
  void editing_command(const char* command);
  // A real pointer or key press reached the view (recorded before the view sees
  // it); `type` and `event_time` tell a press seen again from a new one.
  void note_user_action(GdkEventType type, guint32 event_time);
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  void ensure_window();
  void build_menu();
  void handle_invoke(WebKitURISchemeRequest* request, const std::string& name);
  void handle_framework_call(WebKitURISchemeRequest* request, const std::string& name, const std::string& body);
  void open_dialog(WebKitURISchemeRequest* request, const std::string& name, const std::string& body, bool save);
  void open_url(WebKitURISchemeRequest* request, const std::string& name, const std::string& body);
  void open_externally(const std::string& uri);
  void updater_call(WebKitURISchemeRequest* request, const std::string& name, const std::string& body);
  // Clears the web view's stored data through WebKit's website-data manager
  // and waits (bounded) for it; called from a command worker at erase.
  void clear_web_data_and_wait();
  // Ends the page's web process and loads the page again in a new one, which
  // is told `why` it boots. A picture of the page stays drawn in the window
  // until the new page shows its first screen.
  void renew_page_process(BootReason why);
  // Draws `picture` (or, without one, `text` on the window's background) over
  // the view until the page reports its first screen; the view keeps the
  // keyboard meanwhile.
  void show_drawn_state(GdkTexture* picture, const char* text);
  void page_boot_call(WebKitURISchemeRequest* request, FrameworkCall call, const std::string& name,
                      const std::string& body);
  // The page showed its first screen (`state`): the drawn state goes and the
  // view takes the keyboard.
  void page_shown(const std::string& state);
  // Locks the vault as the "lock" command does, without the page; then runs
  // `then` on the main thread.
  void lock_without_page(std::function<void()> then);
  // The page cannot come back: says so, with Reload and Quit.
  void show_page_failure();

  AppConfig config_;
  shell::Services& services_;
  shell::Dispatcher& dispatcher_;
  LifecycleHooks hooks_;
  bool automation_;
  std::string key_;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* network_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<GtkAppHandle> handle_;
  std::shared_ptr<PageEventSink> events_;
  std::shared_ptr<GtkHandoff> handoff_;  // share chooser, drag-out, PDF printing
  std::unique_ptr<UpdaterCalls> updater_;  // made on the first updater call
  std::vector<guint> signal_sources_;
  bool trace_startup_ = false;  // LARK_TRACE_STARTUP=1: timings on standard error
  // Why the page boots, the message it must show, the crashes in a row.
  PageBoots boots_;
  GtkWidget* overlay_ = nullptr;  // the view, and the drawn state over it
  GtkWidget* drawn_ = nullptr;    // the drawn state while one shows
  bool renewing_ = false;         // a renewal waits for its picture
  GtkWidget* failure_ = nullptr;  // the message that the page cannot come back
  bool terminated_ = false;
  int exit_code_ = 0;
  // Set at start-up when another process holds the application folder.
  std::optional<std::string> folder_refusal_;
  long next_listener_id_ = 1;
  // One-use keys for the passwords the page seals before it sends them.
  SealedSecrets sealed_;
  // The folder of the last confirmed file dialog: the next one opens there.
  // Kept for the run only.
  std::optional<std::string> last_dialog_folder_;
  // When the last real click or key press reached the view (monotonic, µs);
  // one opened link uses it up.
  std::optional<std::int64_t> last_user_action_us_;
  // The last press counted (its kind and the display server's time stamp).
  std::optional<std::pair<GdkEventType, guint32>> last_user_event_;
};

}  // namespace lark::frame
