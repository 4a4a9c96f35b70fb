// The Linux previewer against a stand-in previewer service on the suite's
// private session bus: the call's form read by introspection, the file URI's
// encoding, and the Close that ending the session sends.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_desktop.h"
#include "platform/linux/linux_previewer.h"
#include "shell/lifecycle.h"
#include "support/temp_dir.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

// Owns org.gnome.NautilusPreviewer on its own connection, declares one
// interface in the given form, and records each call as "Method <params>".
class FakePreviewerService {
 public:
  FakePreviewerService(std::string interface, std::string show_args) : interface_(std::move(interface)) {
    xml_ = "<node><interface name='" + interface_ + "'><method name='ShowFile'>" + show_args +
           "</method><method name='Close'/></interface></node>";
    thread_ = std::thread([this] { run(); });
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return ready_; });
  }
  ~FakePreviewerService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> calls() {
    std::lock_guard g(mu_);
    return calls_;
  }

 private:
  void run() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* me = static_cast<FakePreviewerService*>(self);
          gchar* printed = g_variant_print(params, TRUE);
          {
            std::lock_guard g(me->mu_);
            me->calls_.push_back(std::string(method) + " " + printed);
          }
          g_free(printed);
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    guint reg = g_dbus_connection_register_object(conn, "/org/gnome/NautilusPreviewer", info->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.gnome.NautilusPreviewer", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard g(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(conn, reg);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string interface_;
  std::string xml_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::string> calls_;
};

TEST(LinuxPreviewer, ShowsAnEncodedFileUriInEitherFormAndTheSessionsEndClosesIt) {
  testing::TempDir dir;
  const fs::path file = dir / "doc-7" / "Rating 50% #2 ü.pdf";
  fs::create_directories(file.parent_path());
  const std::string uri = file_uri(file);
  EXPECT_NE(uri.find("/Rating%2050%25%20%232%20%C3%BC.pdf"), std::string::npos) << uri;

  struct Form {
    const char* interface;
    const char* args;
    std::string show_call;
  };
  const Form forms[] = {
      {"org.gnome.NautilusPreviewer2",
       "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='b' direction='in'/>",
       "ShowFile ('" + uri + "', '', false)"},
      {"org.gnome.NautilusPreviewer",
       "<arg type='s' direction='in'/><arg type='i' direction='in'/><arg type='b' direction='in'/>",
       "ShowFile ('" + uri + "', 0, false)"},
  };
  for (const auto& form : forms) {
    FakePreviewerService service(form.interface, form.args);
    Platform platform;
    platform.previewer = make_linux_previewer();
    shell::reset_session_ui(platform);  // nothing shown yet: nothing to close
    platform.previewer->show(file, "Rating");
    shell::reset_session_ui(platform);
    shell::reset_session_ui(platform);  // closed once only
    EXPECT_EQ(service.calls(), (std::vector<std::string>{form.show_call, "Close ()"})) << form.interface;
  }
}

TEST(LinuxPreviewer, AServiceOfAnUnknownFormIsNotCalled) {
  testing::TempDir dir;
  const fs::path file = dir / "x.unknown-to-this-desktop";
  FakePreviewerService service("org.gnome.NautilusPreviewer2", "<arg type='as' direction='in'/>");
  // With no application registered for anything, the fallback has nothing to
  // start either: the failure is reported.
  const std::string old = g_getenv("XDG_DATA_DIRS") ? g_getenv("XDG_DATA_DIRS") : "";
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  EXPECT_THROW(make_linux_previewer()->show(file, "x"), std::runtime_error);
  ::setenv("XDG_DATA_DIRS", old.c_str(), 1);
  EXPECT_TRUE(service.calls().empty());
}

}  // namespace
}  // namespace lark::platform
