// File manager and launcher badge over the session bus, with an xdg-open
// fallback started through posix_spawn with an argument vector (no shell).
#include "platform/linux/linux_desktop.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/linux/gerror_text.h"

// posix_spawnp passes this process's environment on, so xdg-open sees the same session variables
// this process has.
extern char** environ;

namespace lark::platform {

namespace {

// Bounds every session-bus call in this file, so an unresponsive service costs at most three
// seconds before reveal falls back.
constexpr int kBusTimeoutMs = 3000;

// Returns a new reference that the caller must g_object_unref; on failure it returns null and puts
// the GError message in `why`.
GDBusConnection* session_bus(std::string& why) {
  ErrorHolder e;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.err);
  if (!bus) why = e.text();
  return bus;
}

// Asks the file manager service to show the folder; false when it cannot.
bool show_folder_over_bus(const std::string& uri) {
  std::string why;
  GDBusConnection* bus = session_bus(why);
  if (!bus) return false;
  // The "^as" format needs a null-terminated array; the empty second argument is the startup id,
  // which is left blank here.
  const char* uris[] = {uri.c_str(), nullptr};
  ErrorHolder e;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      &e.err);
  // The bus is released before the reply is checked, so both paths drop it; the error text is
  // dropped because the caller falls back to xdg-open.
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Starts `xdg-open <uri>` and reaps it in the background, never waiting here.
void spawn_xdg_open(const std::string& uri) {
  std::string prog = "xdg-open";
  std::string arg = uri;
  // posix_spawnp takes non-const char* arguments, hence the writable copies; with no shell,
  // characters in the URI are never interpreted.
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number instead of setting errno, so `rc` itself is formatted.
  if (rc != 0) throw std::runtime_error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  // Without a wait the exited child would stay a zombie; the detached thread captures only the pid
  // and retries when interrupted by a signal.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(std::string desktop_file_id) : app_uri_("application://" + std::move(desktop_file_id)) {}

  void reveal(const std::filesystem::path& folder) override {
    std::string uri = file_uri(folder);
    if (show_folder_over_bus(uri)) return;
    spawn_xdg_open(uri);
  }

  void set_badge(std::optional<std::int64_t> count) override {
    std::string why;
    GDBusConnection* bus = session_bus(why);
    if (!bus) throw std::runtime_error(why);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // No count hides the badge: it sends count 0 with count-visible false; a count of 5 sends 5
    // and true.
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    ErrorHolder e;
    // A null destination broadcasts the signal to every listener on the bus.
    gboolean ok = g_dbus_connection_emit_signal(bus, nullptr, "/app/tamrick/desktop/LauncherEntry",
                                                "com.canonical.Unity.LauncherEntry", "Update",
                                                g_variant_new("(sa{sv})", app_uri_.c_str(), &props), &e.err);
    // Emitting only queues the message, so it is flushed before this reference to the connection
    // is dropped.
    if (ok) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!ok) throw std::runtime_error(e.text());
  }

 private:
  std::string app_uri_;
};

}  // namespace

// g_filename_to_uri accepts only absolute paths; a relative path or any other failure throws with
// GLib's message.
std::string file_uri(const std::filesystem::path& path) {
  ErrorHolder e;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &e.err);
  if (!uri) throw std::runtime_error(e.text());
  std::string out(uri);
  g_free(uri);
  return out;
}

std::shared_ptr<Desktop> make_linux_desktop(std::string desktop_file_id) {
  return std::make_shared<LinuxDesktop>(std::move(desktop_file_id));
}

}  // namespace lark::platform
