// The framework's own calls that the page makes through the bridge: app name and
// version, event listeners, zoom, opening a link, and the file dialogs.
#include "frame/gtk/frame.h"

#include <cstdio>

#include "core/path_text.h"
#include "frame/bridge_rules.h"
#include "frame/dialog_paths.h"
#include "frame/framework_args.h"
#include "frame/gtk/ports.h"
#include "frame/gtk/scheme.h"
#include "frame/updater_calls.h"

namespace lark::frame {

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
      case FrameworkCall::UpdaterCheck:
      case FrameworkCall::UpdaterDownload:
      case FrameworkCall::UpdaterInstall:
      case FrameworkCall::UpdaterDownloadAndInstall:
        updater_call(request, name, body);
        return;
      case FrameworkCall::SealKey:
        finish_reply(request, shell::Reply::value(core::dump_compact(sealed_.new_key())));
        return;
      case FrameworkCall::PageBoot:
      case FrameworkCall::PageShown:
      case FrameworkCall::MessageSeen:
      case FrameworkCall::PageRenew:
        page_boot_call(request, classify_call(name), name, body);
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

// The page's boots: why it boots, its first screen, the held message, and a
// renewal it asks for at the end of a restore or an erase.
void Frame::page_boot_call(WebKitURISchemeRequest* request, FrameworkCall call, const std::string& name,
                           const std::string& body) {
  using core::Json;
  switch (call) {
    case FrameworkCall::PageBoot: {
      const Json boot = boots_.take_boot();
      if (trace_startup_)
        std::fprintf(stderr, "startup: boot-%s %.3f\n", boot["reason"].get<std::string>().c_str(),
                     static_cast<double>(g_get_real_time()) / 1000.0);
      finish_reply(request, shell::Reply::value(core::dump_compact(boot)));
      return;
    }
    case FrameworkCall::PageShown:
      page_shown(read_shown_state(name, body));
      finish_reply(request, shell::Reply::value("null"));
      return;
    case FrameworkCall::MessageSeen:
      boots_.message_seen();
      finish_reply(request, shell::Reply::value("null"));
      return;
    case FrameworkCall::PageRenew: {
      RenewRequest r = read_renew_request(name, body);
      // Under --automation the page stays (the engine would end the WebDriver
      // session with its process): the answer false says so.
      if (automation_ || !view_) {
        finish_reply(request, shell::Reply::value("false"));
        return;
      }
      if (r.message) boots_.hold_message(std::move(*r.message));
      finish_reply(request, shell::Reply::value("true"));
      renew_page_process(r.reason);
      return;
    }
    default:
      finish_reply(request, framework_refusal(name));
  }
}

// The updater works on a worker of its own; its reply comes back to the main
// thread to be written.
void Frame::updater_call(WebKitURISchemeRequest* request, const std::string& name, const std::string& body) {
  if (!updater_)
    updater_ = std::make_unique<UpdaterCalls>(update::Updater(update::default_updater_config(config_.version)),
                                              events_, hooks_.restart);
  g_object_ref(request);
  std::shared_ptr<GtkAppHandle> handle = handle_;
  updater_->call(classify_call(name), name, body, [request, handle](shell::Reply reply) {
    handle->run_on_main([request, reply = std::move(reply)] {
      finish_reply(request, reply);
      g_object_unref(request);
    });
  });
}

void Frame::open_url(WebKitURISchemeRequest* request, const std::string& name, const std::string& body) {
  const std::string given = read_open_url(name, body);
  if (!opener_url_allowed(given)) {
    finish_reply(request, shell::Reply::error(core::dump_compact(core::Json("Not allowed to open url " + given))));
    return;
  }
  // Only right after a real click or key press on the view, and one link for
  // each: a script on a timer cannot open the browser or the mail client.
  if (!recent_user_action(g_get_monotonic_time(), last_user_action_us_)) {
    finish_reply(request, shell::Reply::error(core::dump_compact(
                              core::Json("Not allowed to open url " + given + " without a click or key press"))));
    return;
  }
  last_user_action_us_.reset();
  const std::string url = opener_target(given);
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

// One open file dialog: the page's request waiting for its answer, what the
// dialog was asked, and where the frame keeps the folder last used.
struct DialogCall {
  WebKitURISchemeRequest* request;
  DialogOptions options;
  bool save;
  std::optional<std::string>* last_folder;
  GtkWindow* parent;
};

bool is_folder(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }
bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// Answers the page (paths as text: a name that is not UTF-8 stays exact as a
// file URI), remembers the folder and ends the dialog.
void finish_dialog(GtkNativeDialog* dialog, DialogCall* call, const std::vector<std::string>& paths) {
  if (auto folder = folder_to_remember(paths, !call->save && call->options.directory)) *call->last_folder = *folder;
  std::vector<std::string> texts;
  for (const auto& p : paths) texts.push_back(core::path_to_text(p));
  const core::Json answer = call->save ? (texts.empty() ? core::Json(nullptr) : core::Json(texts.front()))
                                       : open_dialog_answer(texts, call->options.multiple);
  finish_reply(call->request, shell::Reply::value(core::dump_compact(answer)));
  g_object_unref(call->request);
  delete call;
  g_object_unref(dialog);
}

struct ReplaceQuestion {
  GtkNativeDialog* dialog;
  DialogCall* call;
  std::string path;
};

void on_replace_answer(GtkDialog* question, int response, gpointer p) {
  auto* q = static_cast<ReplaceQuestion*>(p);
  gtk_window_destroy(GTK_WINDOW(question));
  if (response == GTK_RESPONSE_ACCEPT) {
    finish_dialog(q->dialog, q->call, {q->path});
  } else {
    // Back to the save dialog, as its own question does, to pick another name:
    // in the same folder, offering the name that was asked about. Hidden and
    // shown again, the chooser would otherwise open in the home folder with the
    // name as typed, and the next name would be saved there.
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(q->dialog);
    GFile* file = g_file_new_for_path(q->path.c_str());
    if (GFile* folder = g_file_get_parent(file)) {
      gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
      g_object_unref(folder);
    }
    g_object_unref(file);
    char* name = g_filename_display_basename(q->path.c_str());
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(name);
    gtk_native_dialog_show(q->dialog);
  }
  delete q;
}

// The typed name had no extension and the file with it exists: the same
// question the dialog asks for a name typed in full.
void ask_before_replacing(GtkNativeDialog* dialog, DialogCall* call, std::string path) {
  char* name = g_filename_display_basename(path.c_str());
  char* parent = g_path_get_dirname(path.c_str());
  char* folder = g_filename_display_basename(parent);
  GtkWidget* question = gtk_message_dialog_new(call->parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                               "A file named \u201c%s\u201d already exists. Do you want to replace it?",
                                               name);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                           "The file already exists in \u201c%s\u201d. Replacing it will "
                                           "overwrite its contents.",
                                           folder);
  gtk_window_set_title(GTK_WINDOW(question), "Replace file?");
  gtk_dialog_add_button(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* replace = gtk_dialog_add_button(GTK_DIALOG(question), "_Replace", GTK_RESPONSE_ACCEPT);
  gtk_widget_add_css_class(replace, "destructive-action");
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  g_free(folder);
  g_free(parent);
  g_free(name);
  auto* q = new ReplaceQuestion{dialog, call, std::move(path)};
  g_signal_connect(question, "response", G_CALLBACK(on_replace_answer), q);
  gtk_window_present(GTK_WINDOW(question));
}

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
  if (call->save && !paths.empty()) {
    SaveTarget target = save_target(paths.front(), call->options, exists);
    if (target.ask_before_replacing) {
      ask_before_replacing(dialog, call, std::move(target.path));
      return;
    }
    paths = {target.path};
  }
  finish_dialog(dialog, call, paths);
}

}  // namespace

void Frame::open_dialog(WebKitURISchemeRequest* request, const std::string& name, const std::string& body, bool save) {
  DialogOptions o = read_dialog_options(name, body);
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
  // Never the folder the program was started from: the one the page named,
  // else the one last used in this run, else Documents, else home.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const DialogStart start =
      dialog_start(o, save, last_dialog_folder_, documents ? documents : "", g_get_home_dir(), is_folder);
  if (start.folder) {
    GFile* folder = g_file_new_for_path(start.folder->c_str());
    gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
    g_object_unref(folder);
  }
  if (start.name) {
    // The chooser takes the name as UTF-8 text and turns it into bytes itself.
    char* shown = g_filename_display_name(start.name->c_str());
    gtk_file_chooser_set_current_name(chooser, shown);
    g_free(shown);
  }
  g_object_ref(request);
  auto* call = new DialogCall{request, std::move(o), save, &last_dialog_folder_, window_};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace lark::frame
