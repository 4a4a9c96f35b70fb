// The window, its web view, the app:// scheme (page files and calls), page
// events, navigation rules, the menu and the exit hooks.
#include "frame/gtk/frame.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/hex.h"
#include "frame/app_events.h"
#include "frame/bridge_rules.h"
#include "frame/capabilities.h"
#include "frame/framework_args.h"
#include "frame/page_files.h"

namespace lark::frame {

// ---------------------------------------------------------------------------
// Ports for the rest of the program.

class GtkAppHandle final : public platform::AppHandle {
 public:
  explicit GtkAppHandle(Frame* frame) : frame_(frame), main_thread_(std::this_thread::get_id()) {}

  // Posted behind pending work, so a reply already on its way is written first.
  void request_exit(int code) override {
    post(G_PRIORITY_LOW, [this, code] {
      if (frame_) frame_->quit(code);
    });
  }

  void run_on_main(std::function<void()> fn) override {
    if (std::this_thread::get_id() == main_thread_) {
      fn();
      return;
    }
    post(G_PRIORITY_DEFAULT, std::move(fn));
  }

  // Called once the loop has ended: later requests find no frame.
  void detach() { frame_ = nullptr; }

 private:
  // Posted to the default main context; when the loop has already ended the
  // task never runs.
  static void post(int priority, std::function<void()> fn) {
    auto* box = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        priority,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  Frame* frame_;
  std::thread::id main_thread_;
};

class PageEventSink final : public platform::EventSink {
 public:
  PageEventSink(Frame* frame, std::shared_ptr<GtkAppHandle> handle) : frame_(frame), handle_(std::move(handle)) {}

  void emit(std::string name, std::string payload_json) override {
    handle_->run_on_main([this, name = std::move(name), payload = std::move(payload_json)] {
      if (frame_) frame_->emit_now(name, payload);
    });
  }

  void detach() { frame_ = nullptr; }

 private:
  Frame* frame_;
  std::shared_ptr<GtkAppHandle> handle_;
};

namespace {

// ---------------------------------------------------------------------------
// Answers to scheme requests.

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& reason,
                    const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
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

void finish_invoke(WebKitURISchemeRequest* request, const InvokeResponse& r) {
  finish_request(request, r.status, r.status == 200 ? "OK" : (r.status == 403 ? "Forbidden" : "Error"),
                 r.content_type, r.body, r.headers);
}

void finish_reply(WebKitURISchemeRequest* request, const shell::Reply& reply) {
  finish_invoke(request, invoke_response(reply));
}

std::string read_request_body(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  char buf[65536];
  while (true) {
    GError* err = nullptr;
    const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, &err);
    if (n <= 0) {
      if (err) g_error_free(err);
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return out;
}

std::optional<std::string> header(SoupMessageHeaders* h, const char* name) {
  if (!h) return std::nullopt;
  const char* v = soup_message_headers_get_one(h, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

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

std::string app_dir(const char* base) { return std::string(base) + "/" + std::string(kIdentifier) + "/webkit"; }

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

// The body of the function that delivers one event. `name` and `payload` (the
// payload's JSON text, which the page's transport parses) arrive as arguments,
// never as part of the script text.
constexpr const char* kEventFunction =
    "if (typeof window.__larkEvent !== 'function') return false;\n"
    "window.__larkEvent(name, payload);\n"
    "return true;";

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
WebKitWebView* on_automation_view_cb(WebKitAutomationSession*, gpointer p) { return self(p)->automation_view(); }
// The page's process ended under us: load the page again, a few times at most
// so a process that cannot start does not spin.
void on_web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static int reloads = 0;
  const bool again = reloads++ < 3;
  std::fprintf(stderr, "larkspindle: the page's process ended (%s)%s\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended", again ? "; reloading" : "");
  if (again) webkit_web_view_reload(view);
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

void on_event_done_cb(GObject* source, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (v) g_object_unref(v);
  if (err) g_error_free(err);  // the page was not ready: the event is dropped
}

// Menu actions carry the Frame as user data.
void menu_action_cb(GSimpleAction* action, GVariant*, gpointer p) {
  self(p)->menu_event(g_action_get_name(G_ACTION(action)));
}
void about_cb(GSimpleAction*, GVariant*, gpointer p) {
  gtk_show_about_dialog(self(p)->window(), "program-name", std::string(kProductName).c_str(), "version",
                        std::string(kVersion).c_str(), "logo-icon-name", std::string(kIdentifier).c_str(), nullptr);
}
void edit_cb(GSimpleAction* action, GVariant*, gpointer p) {
  const char* name = g_action_get_name(G_ACTION(action));
  const char* command = nullptr;
  if (g_str_equal(name, "undo")) command = WEBKIT_EDITING_COMMAND_UNDO;
  else if (g_str_equal(name, "redo")) command = WEBKIT_EDITING_COMMAND_REDO;
  else if (g_str_equal(name, "cut")) command = WEBKIT_EDITING_COMMAND_CUT;
  else if (g_str_equal(name, "copy")) command = WEBKIT_EDITING_COMMAND_COPY;
  else if (g_str_equal(name, "paste")) command = WEBKIT_EDITING_COMMAND_PASTE;
  else if (g_str_equal(name, "select-all")) command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
  if (command) self(p)->editing_command(command);
}
void window_cb(GSimpleAction* action, GVariant*, gpointer p) {
  GtkWindow* w = self(p)->window();
  if (!w) return;
  const char* name = g_action_get_name(G_ACTION(action));
  if (g_str_equal(name, "minimize")) {
    gtk_window_minimize(w);
  } else if (g_str_equal(name, "maximize")) {
    gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
  } else if (g_str_equal(name, "fullscreen")) {
    gtk_window_is_fullscreen(w) ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
  } else if (g_str_equal(name, "close-window")) {
    gtk_window_close(w);
  }
}

GMenuItem* item(const char* label, const char* action) { return g_menu_item_new(label, action); }

void append(GMenu* menu, const char* label, const char* action) {
  GMenuItem* i = item(label, action);
  g_menu_append_item(menu, i);
  g_object_unref(i);
}

void append_section(GMenu* menu, GMenu* section) {
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
}

void append_submenu(GMenu* bar, const char* label, GMenu* sub) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(sub));
  g_object_unref(sub);
}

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
  g_application_add_main_option(G_APPLICATION(app_), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Allow automated tests to drive the window (WebDriver)", nullptr);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup_cb), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate_cb), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open_cb), this);
  g_signal_connect(app_, "query-end", G_CALLBACK(on_query_end_cb), this);

  handle_ = std::make_shared<GtkAppHandle>(this);
  events_ = std::make_shared<PageEventSink>(this, handle_);
  services_.platform.app = handle_;
  services_.platform.events = events_;
}

Frame::~Frame() {
  handle_->detach();
  events_->detach();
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
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  handle_->detach();
  events_->detach();
  return terminated_ || exit_code_ != 0 ? exit_code_ : status;
}

void Frame::quit(int code) {
  exit_code_ = code;
  terminated_ = true;
  g_application_quit(G_APPLICATION(app_));
}

// The setup step: runs once in the primary instance, before any window.
void Frame::on_startup() {
  if (hooks_.clear_staging) hooks_.clear_staging();
  // The icon is compiled in, so the window has it without being installed.
  if (GdkDisplay* display = gdk_display_get_default())
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), "/app/tamrick/desktop/icons");
  gtk_window_set_default_icon_name(config_.identifier.c_str());
  build_menu();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources_.push_back(g_unix_signal_add(sig, on_unix_signal_cb, this));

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
  const std::string data_dir = app_dir(g_get_user_data_dir());
  const std::string cache_dir = app_dir(g_get_user_cache_dir());
  network_ = webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());

  content_ = webkit_user_content_manager_new();
  const std::string init = page_init_script(key_, page_capabilities(services_.platform));
  const std::string own_pages = std::string(kOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (automation_) {
    WebKitUserScript* rec = webkit_user_script_new(kViolationRecorder, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, rec);
    webkit_user_script_unref(rec);
  }
}

void Frame::build_menu() {
  GActionMap* map = G_ACTION_MAP(app_);
  const GActionEntry app_entries[] = {
      {"settings", menu_action_cb, nullptr, nullptr, nullptr, {}},
      {"lock", menu_action_cb, nullptr, nullptr, nullptr, {}},
      {"quit", menu_action_cb, nullptr, nullptr, nullptr, {}},
      {"about", about_cb, nullptr, nullptr, nullptr, {}},
      {"undo", edit_cb, nullptr, nullptr, nullptr, {}},
      {"redo", edit_cb, nullptr, nullptr, nullptr, {}},
      {"cut", edit_cb, nullptr, nullptr, nullptr, {}},
      {"copy", edit_cb, nullptr, nullptr, nullptr, {}},
      {"paste", edit_cb, nullptr, nullptr, nullptr, {}},
      {"select-all", edit_cb, nullptr, nullptr, nullptr, {}},
      {"minimize", window_cb, nullptr, nullptr, nullptr, {}},
      {"maximize", window_cb, nullptr, nullptr, nullptr, {}},
      {"fullscreen", window_cb, nullptr, nullptr, nullptr, {}},
      {"close-window", window_cb, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(map, app_entries, G_N_ELEMENTS(app_entries), this);
  const char* settings_accel[] = {"<Control>comma", nullptr};
  const char* quit_accel[] = {"<Control>q", nullptr};
  const char* lock_accel[] = {"<Control>l", nullptr};
  gtk_application_set_accels_for_action(app_, "app.settings", settings_accel);
  gtk_application_set_accels_for_action(app_, "app.quit", quit_accel);
  gtk_application_set_accels_for_action(app_, "app.lock", lock_accel);

  GMenu* bar = g_menu_new();

  GMenu* app_menu = g_menu_new();
  GMenu* s1 = g_menu_new();
  append(s1, "About Larkspindle", "app.about");
  append_section(app_menu, s1);
  GMenu* s2 = g_menu_new();
  append(s2, "Settings\u2026", "app.settings");
  append_section(app_menu, s2);
  GMenu* s3 = g_menu_new();
  append(s3, "Quit Larkspindle", "app.quit");
  append_section(app_menu, s3);
  append_submenu(bar, std::string(kProductName).c_str(), app_menu);

  GMenu* edit = g_menu_new();
  GMenu* e1 = g_menu_new();
  append(e1, "Undo", "app.undo");
  append(e1, "Redo", "app.redo");
  append_section(edit, e1);
  GMenu* e2 = g_menu_new();
  append(e2, "Cut", "app.cut");
  append(e2, "Copy", "app.copy");
  append(e2, "Paste", "app.paste");
  append(e2, "Select All", "app.select-all");
  append_section(edit, e2);
  append_submenu(bar, "Edit", edit);

  GMenu* vault = g_menu_new();
  append(vault, "Lock Vault", "app.lock");
  append_submenu(bar, "Vault", vault);

  GMenu* win = g_menu_new();
  GMenu* w1 = g_menu_new();
  append(w1, "Minimize", "app.minimize");
  append(w1, "Maximize", "app.maximize");
  append_section(win, w1);
  GMenu* w2 = g_menu_new();
  append(w2, "Fullscreen", "app.fullscreen");
  append_section(win, w2);
  GMenu* w3 = g_menu_new();
  append(w3, "Close Window", "app.close-window");
  append_section(win, w3);
  append_submenu(bar, "Window", win);

  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void Frame::menu_event(const char* id) {
  MenuPorts ports;
  ports.events = events_.get();
  ports.quit_from_menu = hooks_.quit;
  ports.exit_app = [this] { quit(0); };
  handle_menu_event(id, ports);
}

void Frame::editing_command(const char* command) {
  if (view_) webkit_web_view_execute_editing_command(view_, command);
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
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), menu_button);
  gtk_window_set_titlebar(window_, bar);
  gtk_window_set_child(window_, GTK_WIDGET(view_));
  g_signal_connect(win, "close-request", G_CALLBACK(on_close_request_cb), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroyed_cb), this);

  webkit_web_view_load_uri(view_, config_.start_url.c_str());
  gtk_window_present(window_);
  if (trace_startup_) trace("window-shown");
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Frame::on_window_destroyed() { window_ = nullptr; }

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

// ---------------------------------------------------------------------------
// Page events.

void Frame::emit_now(const std::string& name, const std::string& payload_json) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_own_origin_uri(uri)) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", name.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(view_, kEventFunction, -1, args, nullptr, nullptr, nullptr,
                                                 on_event_done_cb, nullptr);
  g_variant_unref(args);
}

// ---------------------------------------------------------------------------
// Navigation.

void Frame::open_externally(const std::string& uri) {
  GdkDisplay* display = window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
  GdkAppLaunchContext* ctx = display ? gdk_display_get_app_launch_context(display) : nullptr;
  g_app_info_launch_default_for_uri_async(uri.c_str(), ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, nullptr,
                                          +[](GObject*, GAsyncResult* res, gpointer) {
                                            GError* err = nullptr;
                                            if (!g_app_info_launch_default_for_uri_finish(res, &err) && err) {
                                              std::fprintf(stderr, "larkspindle: cannot open a link: %s\n",
                                                           err->message);
                                              g_error_free(err);
                                            }
                                          },
                                          nullptr);
  if (ctx) g_object_unref(ctx);
}

gboolean Frame::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded: a response the view cannot show is dropped.
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const NavigationVerdict verdict = navigation_verdict(target, webkit_navigation_action_is_user_gesture(action));
  if (verdict == NavigationVerdict::OpenExternally) open_externally(target);
  // No second window is ever made; our own pages load in place.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || verdict != NavigationVerdict::Allow) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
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

void Frame::handle_invoke(WebKitURISchemeRequest* request, const std::string& name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);

  CallerInfo caller;
  caller.page_uri = page_uri ? page_uri : "";
  caller.origin = header(headers, "Origin");
  caller.key = header(headers, std::string(kKeyHeader).c_str());
  if (!method || !g_str_equal(method, "POST") || !call_allowed(caller, key_)) {
    finish_invoke(request, forbidden_response());
    return;
  }

  std::string body = read_request_body(request);
  const auto content_type = header(headers, "Content-Type");
  const bool raw = content_type && content_type->starts_with("application/octet-stream");

  if (classify_call(name) != FrameworkCall::NotFramework) {
    handle_framework_call(request, name, raw ? std::string() : body);
    return;
  }

  shell::CallBody call = raw ? shell::CallBody::raw(core::Bytes(body.begin(), body.end()))
                             : shell::CallBody::json_text(std::move(body));
  // One reference travels with the call and is dropped on the main thread once
  // the reply is written.
  g_object_ref(request);
  std::shared_ptr<GtkAppHandle> handle = handle_;
  const bool known = dispatcher_.dispatch(name, std::move(call), [request, handle](shell::Reply reply) {
    InvokeResponse response = invoke_response(reply);
    handle->run_on_main([request, response = std::move(response)] {
      finish_invoke(request, response);
      g_object_unref(request);
    });
  });
  if (!known) {
    finish_reply(request, shell::Dispatcher::not_found(name));
    g_object_unref(request);
  }
}

void Frame::handle_framework_call(WebKitURISchemeRequest* request, const std::string& name, const std::string& body) {
  using core::Json;
  try {
    switch (classify_call(name)) {
      case FrameworkCall::AppName:
        finish_reply(request, shell::Reply::value(core::dump_compact(Json(config_.product_name))));
        return;
      case FrameworkCall::AppVersion:
        finish_reply(request, shell::Reply::value(core::dump_compact(Json(config_.version))));
        return;
      case FrameworkCall::EventListen:
        (void)read_listen_event(name, body);
        finish_reply(request, shell::Reply::value(core::dump_compact(Json(next_listener_id_++))));
        return;
      case FrameworkCall::EventUnlisten:
        finish_reply(request, shell::Reply::value("null"));
        return;
      case FrameworkCall::SetZoom: {
        const double zoom = read_zoom_value(name, body);
        if (view_) webkit_web_view_set_zoom_level(view_, zoom);
        finish_reply(request, shell::Reply::value("null"));
        return;
      }
      case FrameworkCall::OpenUrl:
        open_url(request, name, body);
        return;
      case FrameworkCall::DialogOpen:
        open_dialog(request, name, body, false);
        return;
      case FrameworkCall::DialogSave:
        open_dialog(request, name, body, true);
        return;
      case FrameworkCall::NotFramework:
      case FrameworkCall::Refused:
        break;
    }
    finish_reply(request, framework_refusal(name));
  } catch (const core::ArgError& e) {
    finish_reply(request, shell::Reply::error(core::dump_compact(Json(e.text))));
  }
}

void Frame::open_url(WebKitURISchemeRequest* request, const std::string& name, const std::string& body) {
  const std::string url = read_open_url(name, body);
  if (!opener_url_allowed(url)) {
    finish_reply(request, shell::Reply::error(core::dump_compact(core::Json("Not allowed to open url " + url))));
    return;
  }
  GdkDisplay* display = window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
  GdkAppLaunchContext* ctx = display ? gdk_display_get_app_launch_context(display) : nullptr;
  g_object_ref(request);
  g_app_info_launch_default_for_uri_async(
      url.c_str(), ctx ? G_APP_LAUNCH_CONTEXT(ctx) : nullptr, nullptr,
      +[](GObject*, GAsyncResult* res, gpointer p) {
        auto* req = static_cast<WebKitURISchemeRequest*>(p);
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri_finish(res, &err)) {
          finish_reply(req, shell::Reply::value("null"));
        } else {
          const std::string msg = err ? err->message : "unknown failure";
          finish_reply(req, shell::Reply::error(core::dump_compact(core::Json("Failed to open url: " + msg))));
        }
        if (err) g_error_free(err);
        g_object_unref(req);
      },
      request);
  if (ctx) g_object_unref(ctx);
}

namespace {

struct DialogCall {
  WebKitURISchemeRequest* request;
  bool multiple;
  bool save;
};

void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer p) {
  auto* call = static_cast<DialogCall*>(p);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    const guint n = g_list_model_get_n_items(files);
    for (guint i = 0; i < n; ++i) {
      auto* file = G_FILE(g_list_model_get_item(files, i));
      if (char* path = g_file_get_path(file)) {
        paths.emplace_back(path);
        g_free(path);
      }
      g_object_unref(file);
    }
    g_object_unref(files);
  }
  const core::Json answer = call->save ? (paths.empty() ? core::Json(nullptr) : core::Json(paths.front()))
                                       : open_dialog_answer(paths, call->multiple);
  finish_reply(call->request, shell::Reply::value(core::dump_compact(answer)));
  g_object_unref(call->request);
  delete call;
  g_object_unref(dialog);
}

}  // namespace

void Frame::open_dialog(WebKitURISchemeRequest* request, const std::string& name, const std::string& body, bool save) {
  const DialogOptions o = read_dialog_options(name, body);
  const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = o.title ? o.title->c_str() : (save ? "Save File" : "Open File");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, window_, action, save ? "_Save" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (!save && o.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
      } else {
        gtk_file_filter_add_suffix(filter, ext.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
    g_object_unref(filter);
  }
  if (o.default_path && !o.default_path->empty()) {
    GFile* given = g_file_new_for_path(o.default_path->c_str());
    if (g_file_query_file_type(given, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
      gtk_file_chooser_set_current_folder(chooser, given, nullptr);
    } else if (save) {
      GFile* parent = g_file_get_parent(given);
      if (parent && g_path_is_absolute(o.default_path->c_str()) &&
          g_file_query_file_type(parent, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY)
        gtk_file_chooser_set_current_folder(chooser, parent, nullptr);
      if (parent) g_object_unref(parent);
      char* base = g_path_get_basename(o.default_path->c_str());
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
    }
    g_object_unref(given);
  }
  g_object_ref(request);
  auto* call = new DialogCall{request, o.multiple, save};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace lark::frame
