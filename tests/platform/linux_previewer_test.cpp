// The Linux previewer against a stand-in previewer service on the suite's
// private session bus: the call's form read by introspection, the file URI's
// encoding, and the Close that ending the session sends.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <stdlib.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/linux_desktop.h"
#include "platform/linux/linux_previewer.h"
#include "shell/lifecycle.h"
#include "support/bus_service.h"
#include "support/temp_dir.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

// Owns org.gnome.NautilusPreviewer, declares one interface in the given form,
// and records each call as "Method <params>".
class FakePreviewerService {
 public:
  FakePreviewerService(const std::string& interface, const std::string& show_args)
      : service_(g_getenv("DBUS_SESSION_BUS_ADDRESS"), "org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer",
                 "<node><interface name='" + interface + "'><method name='ShowFile'>" + show_args +
                     "</method><method name='Close'/></interface></node>",
                 [this](const std::string& method, GVariant* params) {
                   gchar* printed = g_variant_print(params, TRUE);
                   std::lock_guard g(mu_);
                   calls_.push_back(method + " " + printed);
                   g_free(printed);
                 }) {}
  std::vector<std::string> calls() {
    std::lock_guard g(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  testing::BusService service_;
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
