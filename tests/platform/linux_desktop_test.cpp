// The Linux desktop port against a private session bus: the file manager
// service, the xdg-open fallback (argument vector, no shell) and the launcher
// badge signal.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_desktop.h"
#include "support/bus_service.h"
#include "support/temp_dir.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

// A dbus-daemon of our own for the whole suite; DBUS_SESSION_BUS_ADDRESS
// points at it before anything connects.
class PrivateBus : public ::testing::Environment {
 public:
  // Starts a forking dbus-daemon that prints its address and then its pid, one per line, and reads
  // them in that order. pid stays 0 if its line never arrives, and the newline fgets keeps is
  // stripped before the address is exported.
  void SetUp() override {
    FILE* f = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    if (std::fgets(line, sizeof line, f)) address = line;
    if (std::fgets(line, sizeof line, f)) pid = std::atoi(line);
    ::pclose(f);
    while (!address.empty() && (address.back() == '\n')) address.pop_back();
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    // Only a parsed pid above zero is signalled, because atoi yields 0 for a missing or unreadable
    // line.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  std::string address;
  int pid = 0;
};

// Registering during static initialisation makes Google Test run SetUp before the first test.
// Google Test owns the environment, and g_bus is kept so that tests can read the address.
PrivateBus* g_bus = static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

// Runs `until` on a private main context, up to a generous limit, pumping
// events in between.
template <class F>
bool pump_until(GMainContext* ctx, F&& until) {
  // Dispatches every pending event on ctx without blocking, then sleeps briefly and tests `until`
  // again. Returns false once 60 seconds have passed.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!until()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A stand-in file manager that owns org.freedesktop.FileManager1 and records
// the URIs it is asked to show.
class FakeFileManager {
 public:
  std::vector<std::string> uris() {
    std::lock_guard g(mu_);
    return uris_;
  }

 private:
  // The mutex guards uris_ against the bus callback. service_ is declared after both, so it is
  // built after them and destroyed before them, and no callback can reach them once they are gone.
  std::mutex mu_;
  std::vector<std::string> uris_;
  testing::BusService service_{
      g_bus->address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowFolders'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
      "</method></interface></node>",
      [this](const std::string&, GVariant* params) {
        GVariantIter* it = nullptr;
        const gchar* startup = nullptr;
        // The "as" part yields an iterator that this code must free, while "&s" only borrows the
        // startup string, which goes unused.
        g_variant_get(params, "(as&s)", &it, &startup);
        const gchar* uri = nullptr;
        {
          std::lock_guard g(mu_);
          while (g_variant_iter_next(it, "&s", &uri)) uris_.push_back(uri);
        }
        g_variant_iter_free(it);
      }};
};

// The name mixes quotes, a command substitution and a non-ASCII letter. If any step passed it
// through a shell, a file named pwned would appear.
const char* kOddName = "it's a \"folder\" $(touch pwned) ü";

TEST(LinuxDesktop, RevealAsksTheFileManagerService) {
  testing::TempDir dir;
  fs::path folder = dir / kOddName;
  fs::create_directories(folder);
  // The fake service owns the bus name before reveal runs, so reveal must ask it for exactly one
  // URI, the folder's.
  FakeFileManager fm;
  make_linux_desktop()->reveal(folder);
  EXPECT_EQ(fm.uris(), std::vector<std::string>{file_uri(folder)});
  EXPECT_TRUE(file_uri(folder).starts_with("file:///")) << file_uri(folder);
}

TEST(LinuxDesktop, RevealFallsBackToXdgOpenWithoutAShell) {
  testing::TempDir dir;
  fs::path folder = dir / kOddName;
  fs::create_directories(folder);
  // A fake xdg-open first on PATH that records its arguments one per line.
  fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::path record = dir / "args.txt";
  {
    // The script writes to a temporary file and then renames it, so the record appears only when
    // complete and the wait below never reads a half-written list.
    std::ofstream s(bin / "xdg-open");
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
      << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  // owner_all makes the script executable for the test's own user.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  make_linux_desktop()->reveal(folder);  // no file manager service on this bus
  ::setenv("PATH", old_path.c_str(), 1);

  // The record can appear after reveal returns, so the test waits up to 60 seconds. On timeout the
  // content is empty and the check fails rather than hangs.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // Exactly one line means the URI reached xdg-open as a single argument, neither split nor
  // quoted.
  EXPECT_EQ(content, file_uri(folder) + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(LinuxDesktop, BadgeSignal) {
  // A fresh main context made thread-default means the subscription's callback is dispatched only
  // when pump_until iterates that context.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
      g_bus->address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(listener, nullptr);
  struct Seen {
    std::vector<std::string> apps;
    std::vector<std::pair<std::int64_t, bool>> badges;
  } seen;
  // Matches Update signals of the launcher entry interface from any sender and path. The
  // parameters hold the app URI and a property dictionary.
  guint sub = g_dbus_connection_signal_subscribe(
      listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        const gchar* app = nullptr;
        GVariant* props = nullptr;
        g_variant_get(params, "(&s@a{sv})", &app, &props);
        // These defaults stay in place if a property is missing, so an absent key shows up as a
        // mismatch in the comparison below.
        gint64 count = -1;
        gboolean visible = FALSE;
        g_variant_lookup(props, "count", "x", &count);
        g_variant_lookup(props, "count-visible", "b", &visible);
        // The @ form hands back a reference of its own, which is released here, while the app
        // string is only borrowed from params.
        g_variant_unref(props);
        s->apps.push_back(app);
        s->badges.emplace_back(count, visible);
      },
      &seen, nullptr);
  // Make sure the match rule is in place before anything is emitted.
  GVariant* ping = g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // The synchronous call returns only after the bus has answered, and the bus handles this
  // connection's messages in order, so the earlier match rule is in place by then.
  if (ping) g_variant_unref(ping);

  auto desktop = make_linux_desktop("app.tamrick.desktop.desktop");
  desktop->set_badge(3);
  desktop->set_badge(std::nullopt);
  EXPECT_TRUE(pump_until(ctx, [&] { return seen.badges.size() >= 2; }));
  EXPECT_EQ(seen.badges, (std::vector<std::pair<std::int64_t, bool>>{{3, true}, {0, false}}));
  EXPECT_EQ(seen.apps, (std::vector<std::string>{"application://app.tamrick.desktop.desktop",
                                                 "application://app.tamrick.desktop.desktop"}));

  // Teardown runs in reverse order of setup: the subscription goes before the connection, and the
  // context is popped before its last reference is dropped.
  g_dbus_connection_signal_unsubscribe(listener, sub);
  g_object_unref(listener);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

}  // namespace
}  // namespace lark::platform
