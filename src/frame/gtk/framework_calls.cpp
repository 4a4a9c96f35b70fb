// The framework's own calls that the page makes through the bridge: app name and
// version, event listeners, zoom, opening a link, and the file dialogs.
#include "frame/gtk/frame.h"

#include "frame/bridge_rules.h"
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
      case FrameworkCall::NotFramework:
      case FrameworkCall::Refused:
        break;
    }
    finish_reply(request, framework_refusal(name));
  } catch (const core::ArgError& e) {
    finish_reply(request, shell::Reply::error(core::dump_compact(Json(e.text))));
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
