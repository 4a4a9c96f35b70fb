// The application and its window: start-up, the web context and view, the exit
// hooks, automation and the start-up timings. The scheme (scheme.cpp), page
// calls and events (bridge.cpp), framework calls and dialogs
// (framework_calls.cpp), navigation (navigation.cpp) and the menu (menu.cpp)
// live beside it.
#include "frame/gtk/frame.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>

#include "core/error.h"
#include "core/hex.h"
#include "frame/app_events.h"
#include "frame/bridge_rules.h"
#include "frame/capabilities.h"
#include "frame/gtk/handoff.h"
#include "frame/gtk/ports.h"
#include "frame/updater_calls.h"
#include "file_safety/app_folder_lock.h"
#include "vault/hooks.h"
#include "file_safety/location.h"

namespace lark::frame {

namespace {

std::string random_key() {
  std::uint8_t raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::fputs("error while building Larkspindle: no random source for the invoke key\n", stderr);
    std::exit(1);
  }
  std::string key = core::hex_encode(raw);
  OPENSSL_cleanse(raw, sizeof raw);
  return key;
}

// The web view's data and cache folders: the same places erase removes.
std::string web_view_folder(bool cache) {
  try {
    return (cache ? vault::web_view_cache_folder() : vault::web_view_data_folder()).string();
  } catch (const core::AppError&) {
    const char* base = cache ? g_get_user_cache_dir() : g_get_user_data_dir();
    return std::string(base) + "/" + std::string(kIdentifier) + "/webkit";
  }
}

constexpr auto kWebDataClearWait = std::chrono::seconds(10);

// Creates `path` (and any missing parent) private to the user, or makes an
// existing folder of ours private: the application folder holds the page's
// storage and the sign-in files, and the web engine would create it 0755.
void make_private_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    std::fprintf(stderr, "larkspindle: cannot create %s: %s\n", path.c_str(), g_strerror(errno));
    return;
  }
  GStatBuf st;
  if (g_lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
    g_chmod(path.c_str(), 0700);
}

// Recorded, only under --automation, so a test can tell whether the content
// security policy refused anything while the page loaded.
constexpr const char* kViolationRecorder =
    "(function () {\n"
    "  var list = [];\n"
    "  Object.defineProperty(window, '__larkCspViolations', {value: list});\n"
    "  document.addEventListener('securitypolicyviolation', function (e) {\n"
    "    list.push({directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample});\n"
    "  });\n"
    "})();\n";

// ---------------------------------------------------------------------------
// C callbacks.

Frame* self(gpointer p) { return static_cast<Frame*>(p); }

void on_startup_cb(GApplication*, gpointer p) { self(p)->on_startup(); }
void on_activate_cb(GApplication*, gpointer p) { self(p)->on_activate(); }
void on_open_cb(GApplication*, GFile** files, gint n, const gchar*, gpointer p) { self(p)->on_open(files, n); }
void on_scheme_cb(WebKitURISchemeRequest* r, gpointer p) { self(p)->on_scheme_request(r); }
gboolean on_policy_cb(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) {
  return self(p)->on_decide_policy(d, t);
}
gboolean on_close_request_cb(GtkWindow*, gpointer p) {
  self(p)->on_close_request();
  return FALSE;  // the close goes on
}
gboolean on_unix_signal_cb(gpointer p) {
  self(p)->on_terminate_signal();
  return G_SOURCE_CONTINUE;
}
void on_window_destroyed_cb(GtkWidget*, gpointer p) { self(p)->on_window_destroyed(); }
void on_query_end_cb(GtkApplication*, gpointer p) { self(p)->on_terminate_signal(); }
void on_automation_cb(WebKitWebContext*, WebKitAutomationSession* s, gpointer p) { self(p)->on_automation_started(s); }
// Sees every event on its way to the view, before the view handles it.
gboolean on_view_event_cb(GtkEventControllerLegacy*, GdkEvent* event, gpointer p) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
      self(p)->note_user_action(gdk_event_get_event_type(event), gdk_event_get_time(event));
      break;
    default:
      break;
  }
  return FALSE;  // the view still gets the event
}
// Files dragged in from the desktop. A drag that began in this window (a
// document dragged out) is not an import.
gboolean on_drop_accept_cb(GtkDropTarget*, GdkDrop* drop, gpointer) {
  return gdk_drop_get_drag(drop) == nullptr && gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop), GDK_TYPE_FILE_LIST);
}
GdkDragAction on_drop_enter_cb(GtkDropTarget*, double, double, gpointer p) {
  self(p)->on_files_hover(true);
  return GDK_ACTION_COPY;
}
void on_drop_leave_cb(GtkDropTarget*, gpointer p) { self(p)->on_files_hover(false); }
gboolean on_drop_cb(GtkDropTarget*, const GValue* value, double, double, gpointer p) {
  self(p)->on_files_dropped(value);
  return TRUE;
}
WebKitWebView* on_automation_view_cb(WebKitAutomationSession*, gpointer p) { return self(p)->automation_view(); }
void on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  self(p)->on_web_process_ended(reason);
}

// The engine translates key presses into editing commands by handing each
// one to a hidden text view inside the web view. That view's input method
// commits the typed characters into its own buffer, so everything typed into
// the page (a master password too) would pile up there in this process, in
// memory freed without wiping and in the view's accessible text. Its buffer
// takes no text: the translation only needs the key-binding signals.
void refuse_text_cb(GtkTextBuffer* buffer, GtkTextIter*, gchar*, gint, gpointer) {
  g_signal_stop_emission_by_name(buffer, "insert-text");
}

void keep_key_translator_empty(WebKitWebView* view) {
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!GTK_IS_TEXT_VIEW(child)) continue;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(child));
    g_signal_connect(buffer, "insert-text", G_CALLBACK(refuse_text_cb), nullptr);
  }
}

// Start-up timings for the benchmark: one line per milestone, with the wall
// clock in milliseconds since the epoch.
void trace(const char* what, double epoch_ms = -1) {
  if (epoch_ms < 0) epoch_ms = static_cast<double>(g_get_real_time()) / 1000.0;
  std::fprintf(stderr, "startup: %s %.3f\n", what, epoch_ms);
}

void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  if (event == WEBKIT_LOAD_STARTED) trace("page-requested");
  if (event == WEBKIT_LOAD_COMMITTED) trace("page-committed");
  if (event == WEBKIT_LOAD_FINISHED) self(p)->on_load_finished();
}

constexpr const char* kFirstPaintQuery =
    "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
    " return e ? performance.timeOrigin + e.startTime : 0; })()";

}  // namespace

// ---------------------------------------------------------------------------
// Frame.

Frame::Frame(AppConfig config, shell::Services& services, shell::Dispatcher& dispatcher, LifecycleHooks hooks,
             bool automation)
    : config_(std::move(config)),
      services_(services),
      dispatcher_(dispatcher),
      hooks_(std::move(hooks)),
      automation_(automation),
      key_(random_key()) {
  const char* t = g_getenv("LARK_TRACE_STARTUP");
  trace_startup_ = t && g_str_equal(t, "1");
  if (trace_startup_) trace("frame");
  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  // A test run must never hand itself over to a running copy of the program.
  if (automation_) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(config_.identifier.c_str(), flags);
  g_object_set(app_, "register-session", TRUE, nullptr);
#ifdef LARK_TEST_AUTOMATION
  // Test builds only: a shipped program has no way to hand its window to a driver.
  g_application_add_main_option(G_APPLICATION(app_), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Allow automated tests to drive the window (WebDriver)", nullptr);
#endif
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup_cb), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate_cb), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open_cb), this);
  g_signal_connect(app_, "query-end", G_CALLBACK(on_query_end_cb), this);

  handle_ = std::make_shared<GtkAppHandle>(this);
  events_ = std::make_shared<PageEventSink>(this, handle_);
  services_.platform.app = handle_;
  services_.platform.events = events_;
  handoff_ = std::make_shared<GtkHandoff>(this, handle_);
  services_.platform.share = handoff_;
  services_.platform.drag_out = handoff_;
  services_.platform.pdf = handoff_;
}

Frame::~Frame() {
  updater_.reset();  // cancels a running download and waits for it
  vault::set_web_view_data_clearer(nullptr);
  handle_->detach();
  events_->detach();
  handoff_->detach();
  for (guint id : signal_sources_) g_source_remove(id);
  if (view_) g_object_unref(view_);
  if (content_) g_object_unref(content_);
  if (network_) g_object_unref(network_);
  if (context_) g_object_unref(context_);
  g_object_unref(app_);
}

int Frame::run(int argc, char** argv) {
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &err)) {
    std::fprintf(stderr, "error while building Larkspindle: %s\n", err ? err->message : "registration failed");
    if (err) g_error_free(err);
    return 1;
  }
  if (folder_refusal_) {
    show_folder_refusal();
    return 1;
  }
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  handle_->detach();
  events_->detach();
  handoff_->detach();
  return terminated_ || exit_code_ != 0 ? exit_code_ : status;
}

void Frame::quit(int code) {
  exit_code_ = code;
  terminated_ = true;
  g_application_quit(G_APPLICATION(app_));
}

// Tells the user that another process holds the application folder: on
// standard error, and in a message dialog when there is a display (not under
// --automation, where no one would close it). Waits for the dialog to close.
void Frame::show_folder_refusal() {
  std::fprintf(stderr, "larkspindle: %s\n", folder_refusal_->c_str());
  if (automation_ || !gdk_display_get_default()) return;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "Larkspindle is already running");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", folder_refusal_->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Larkspindle");
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_window_destroy), dialog);
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  gtk_window_present(GTK_WINDOW(dialog));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// The setup step: runs once in the primary instance, before any window.
void Frame::on_startup() {
  // Before anything reads or changes the application folder: one process
  // per folder. A second one does nothing more and ends (see run).
  if (auto refusal = vault::claim_app_folder_for_process()) {
    folder_refusal_ = std::move(refusal);
    return;
  }
  if (hooks_.clear_staging) hooks_.clear_staging();
  // The icon is compiled in, so the window has it without being installed.
  if (GdkDisplay* display = gdk_display_get_default())
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), "/app/tamrick/desktop/icons");
  gtk_window_set_default_icon_name(config_.identifier.c_str());
  build_menu();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources_.push_back(g_unix_signal_add(sig, on_unix_signal_cb, this));

  // The application folder, private, before the web engine can create it.
  for (bool cache : {false, true}) {
    const std::string dir = web_view_folder(cache);
    make_private_folder(dir.substr(0, dir.rfind('/')));
    make_private_folder(dir);
  }

  // The web context with our scheme, and the page's storage under the
  // application folder.
  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), on_scheme_cb, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_cb), this);
  }
  const std::string data_dir = web_view_folder(false);
  const std::string cache_dir = web_view_folder(true);
  network_ = webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());
  vault::set_web_view_data_clearer([this] { clear_web_data_and_wait(); });

  content_ = webkit_user_content_manager_new();
  const std::string init = page_init_script(key_, page_capabilities(services_.platform));
  const std::string own_pages = std::string(kOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // First in every frame, before any page script: only text and bytes reach
  // our scheme as call bodies.
  WebKitUserScript* guard =
      webkit_user_script_new(std::string(request_guard_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, guard);
  webkit_user_script_unref(guard);
  if (automation_) {
    WebKitUserScript* rec = webkit_user_script_new(kViolationRecorder, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, rec);
    webkit_user_script_unref(rec);
  }
}

void Frame::on_activate() { ensure_window(); }

void Frame::on_open(GFile** files, int n_files) {
  std::vector<std::string> uris;
  for (int i = 0; i < n_files; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) uris.emplace_back(uri);
    g_free(uri);
  }
  ensure_window();
  handle_open_uris(uris, services_.queue, events_.get());
}

void Frame::on_files_hover(bool entering) {
  if (entering) handle_file_drag_enter(events_.get());
  else handle_file_drag_leave(events_.get());
}

void Frame::on_files_dropped(const GValue* value) {
  std::vector<std::string> uris;
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    for (GSList* l = static_cast<GSList*>(g_value_get_boxed(value)); l; l = l->next) {
      char* uri = g_file_get_uri(G_FILE(l->data));
      if (uri) uris.emplace_back(uri);
      g_free(uri);
    }
  }
  handle_file_drop(uris, events_.get());
}

void Frame::ensure_window() {
  if (window_) {
    gtk_window_present(window_);
    return;
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", network_,
                                       "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy_cb), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), this);
  keep_key_translator_empty(view_);
  // Real clicks and key presses, for the links the page may open.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(on_view_event_cb), this);
  gtk_widget_add_controller(GTK_WIDGET(view_), input);
  // Files dropped from the desktop are ours (the page gets their paths), not
  // the web content's, which would only see nameless file objects.
  GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
  g_signal_connect(drop, "accept", G_CALLBACK(on_drop_accept_cb), this);
  g_signal_connect(drop, "enter", G_CALLBACK(on_drop_enter_cb), this);
  g_signal_connect(drop, "leave", G_CALLBACK(on_drop_leave_cb), this);
  g_signal_connect(drop, "drop", G_CALLBACK(on_drop_cb), this);
  gtk_widget_add_controller(GTK_WIDGET(view_), GTK_EVENT_CONTROLLER(drop));
  if (trace_startup_) g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed_cb), this);

  GtkWidget* win = gtk_application_window_new(app_);
  window_ = GTK_WINDOW(win);
  gtk_widget_set_name(win, std::string(kWindowLabel).c_str());
  gtk_window_set_title(window_, config_.window_title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  gtk_widget_set_size_request(win, config_.min_width, config_.min_height);
  gtk_window_set_icon_name(window_, config_.identifier.c_str());

  GtkWidget* bar = gtk_header_bar_new();
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), gtk_application_get_menubar(app_));
  gtk_widget_set_tooltip_text(menu_button, "Main menu");
  // A button drawn as an icon has no name of its own: a screen reader would
  // announce the widget's type. The menu button and the button inside it (the
  // one that takes the keyboard) both carry the name.
  gtk_accessible_update_property(GTK_ACCESSIBLE(menu_button), GTK_ACCESSIBLE_PROPERTY_LABEL, "Main menu", -1);
  if (GtkWidget* inner = gtk_widget_get_first_child(menu_button); inner && GTK_IS_BUTTON(inner)) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(inner), GTK_ACCESSIBLE_PROPERTY_LABEL, "Main menu", -1);
  }
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), menu_button);
  gtk_window_set_titlebar(window_, bar);
  overlay_ = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), GTK_WIDGET(view_));
  gtk_window_set_child(window_, overlay_);
  g_signal_connect(win, "close-request", G_CALLBACK(on_close_request_cb), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroyed_cb), this);

  // Drawn at once, until the page shows its first screen.
  show_drawn_state(nullptr, "Opening…");
  webkit_web_view_load_uri(view_, config_.start_url.c_str());
  gtk_window_present(window_);
  if (trace_startup_) trace("window-shown");
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Frame::on_window_destroyed() { window_ = nullptr; }

void Frame::note_user_action(GdkEventType type, guint32 event_time) {
  // A key press the page does not consume comes through here a second time
  // when WebKit hands it back for the window's shortcuts: it is the same press
  // (same kind, same time stamp), and one press opens one link.
  if (last_user_event_ && last_user_event_->first == type && last_user_event_->second == event_time) return;
  last_user_event_ = {type, event_time};
  last_user_action_us_ = g_get_monotonic_time();
}

void Frame::on_load_finished() {
  trace("page-loaded");
  query_first_paint(400);
}

void Frame::query_first_paint(int attempts_left) {
  if (!view_ || attempts_left <= 0) return;
  struct Query {
    Frame* frame;
    int attempts_left;
  };
  webkit_web_view_evaluate_javascript(
      view_, kFirstPaintQuery, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Query> q(static_cast<Query*>(p));
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const double at = (v && jsc_value_is_number(v)) ? jsc_value_to_double(v) : 0;
        if (v) g_object_unref(v);
        if (at > 0) {
          trace("first-contentful-paint", at);
          return;
        }
        // Not painted yet: ask again shortly.
        auto* again = new Query{q->frame, q->attempts_left - 1};
        g_timeout_add(25, +[](gpointer data) -> gboolean {
          std::unique_ptr<Query> r(static_cast<Query*>(data));
          r->frame->query_first_paint(r->attempts_left);
          return G_SOURCE_REMOVE;
        }, again);
      },
      new Query{this, attempts_left});
}

void Frame::clear_web_data_and_wait() {
  using Done = std::shared_ptr<std::promise<void>>;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  handle_->run_on_main([this, done] {
    if (!network_) {
      done->set_value();
      return;
    }
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(network_);
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Done> box(static_cast<Done*>(p));
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          (*box)->set_value();
        },
        new Done(done));
  });
  // On the main thread the work above has only been started; waiting there
  // would stop it from ever finishing.
  if (g_main_context_is_owner(g_main_context_default())) return;
  finished.wait_for(kWebDataClearWait);
}

void Frame::renew_page_process(BootReason why) {
  if (!view_ || renewing_) return;
  boots_.renewing(why);
  renewing_ = true;
  if (trace_startup_) trace("renew");
  // The page as it is now (the screen the lock, restore or erase left) stays
  // drawn while the new process starts.
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        GdkTexture* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        self(p)->on_renew_snapshot(picture);
        if (picture) g_object_unref(picture);
      },
      this);
}

void Frame::on_renew_snapshot(GdkTexture* picture) {
  renewing_ = false;
  if (trace_startup_) trace("renew-drawn");
  if (!view_) return;
  show_drawn_state(picture, "Opening\u2026");
  webkit_web_view_terminate_web_process(view_);
}

void Frame::show_drawn_state(GdkTexture* picture, const char* text) {
  if (!overlay_) return;
  if (drawn_) gtk_overlay_remove_overlay(GTK_OVERLAY(overlay_), drawn_);
  if (picture) {
    drawn_ = gtk_picture_new_for_paintable(GDK_PAINTABLE(picture));
    gtk_picture_set_content_fit(GTK_PICTURE(drawn_), GTK_CONTENT_FIT_FILL);
    gtk_picture_set_can_shrink(GTK_PICTURE(drawn_), TRUE);
  } else {
    drawn_ = gtk_label_new(text);
    gtk_widget_add_css_class(drawn_, "title-2");
    gtk_widget_add_css_class(drawn_, "dim-label");
  }
  // Under it the window's own background, so nothing of the view shows through.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(box, "background");
  gtk_widget_set_vexpand(drawn_, TRUE);
  gtk_widget_set_hexpand(drawn_, TRUE);
  gtk_box_append(GTK_BOX(box), drawn_);
  drawn_ = box;
  // Pointer and keys still go to the view underneath.
  gtk_widget_set_can_target(drawn_, FALSE);
  gtk_widget_set_can_focus(drawn_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), drawn_);
}

void Frame::page_shown(const std::string& state) {
  boots_.shown();
  if (trace_startup_) trace(("shown-" + state).c_str());
  if (drawn_ && overlay_) gtk_overlay_remove_overlay(GTK_OVERLAY(overlay_), drawn_);
  drawn_ = nullptr;
  // The keyboard to the new page, wherever it was (a menu that started the
  // lock had it last).
  if (window_ && view_ && !gtk_widget_has_focus(GTK_WIDGET(view_))) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Frame::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  // Ended by us (see renew_page_process): the page comes back in a new process.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    webkit_web_view_reload(view_);
    return;
  }
  // The vault does not stay open without a page that can lock it; the page
  // comes back once it is locked, so it never finds the vault open.
  const bool again = boots_.crashed();
  std::fprintf(stderr, "larkspindle: the page's process ended (%s); locking the vault%s\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended", again ? " and reloading" : "");
  show_drawn_state(nullptr, "Opening\u2026");
  lock_without_page([this, again] {
    if (!view_) return;
    if (again) webkit_web_view_reload(view_);
    else show_page_failure();
  });
}

void Frame::lock_without_page(std::function<void()> then) {
  if (trace_startup_) trace("lock-without-page");
  std::shared_ptr<GtkAppHandle> handle = handle_;
  auto next = std::make_shared<std::function<void()>>(std::move(then));
  const bool known = dispatcher_.dispatch("lock", shell::CallBody::json_text("{}"), [handle, next](shell::Reply) {
    handle->run_on_main([next] { (*next)(); });
  });
  if (!known) {
    std::fputs("larkspindle: no lock command to lock the vault with\n", stderr);
    (*next)();
  }
}

void Frame::show_page_failure() {
  if (!window_ || failure_) return;
  failure_ = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                    "Larkspindle's window stopped working");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(failure_),
      "The page could not be shown again. Your vault is locked and your data is safe. Reload to try again, or quit.");
  gtk_window_set_title(GTK_WINDOW(failure_), "Larkspindle's window stopped working");
  gtk_dialog_add_button(GTK_DIALOG(failure_), "_Quit", GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(failure_), "_Reload", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(failure_), GTK_RESPONSE_ACCEPT);
  g_signal_connect(failure_, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer p) {
                     gtk_window_destroy(GTK_WINDOW(dialog));
                     self(p)->page_failure_answered(response == GTK_RESPONSE_ACCEPT);
                   }),
                   this);
  gtk_window_present(GTK_WINDOW(failure_));
}

void Frame::page_failure_answered(bool reload) {
  failure_ = nullptr;
  if (!reload) {
    if (hooks_.quit) hooks_.quit();
    quit(0);
    return;
  }
  if (view_) webkit_web_view_reload(view_);
}

void Frame::on_close_request() {
  if (hooks_.close_request) hooks_.close_request();
}

void Frame::on_terminate_signal() {
  if (hooks_.terminate) hooks_.terminate();
  quit(0);
}

void Frame::on_automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view_cb), this);
}

WebKitWebView* Frame::automation_view() {
  ensure_window();
  return view_;
}

}  // namespace lark::frame
