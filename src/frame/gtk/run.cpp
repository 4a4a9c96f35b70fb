// run_app: the start-up order of the program, around the GTK frame.
#include "frame/gtk/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "frame/config.h"
#include "frame/gtk/frame.h"
#include "frame/gtk/lifecycle_hooks.h"
#include "frame/updater_calls.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/linux_previewer.h"
#include "platform/linux/polkit_check.h"
#include "platform/linux/secret_keyring.h"
#include "shell/dispatcher.h"
#include "shell/services.h"

namespace lark::frame {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Builds the configuration on a thread of its own with an 8 MiB stack and waits
// for it; the process ends when that thread cannot be started.
AppConfig build_config_on_own_thread() {
  AppConfig config;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        *static_cast<AppConfig*>(out) = build_app_config();
        return nullptr;
      },
      &config);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return config;
}

// "--automation" exists only in test builds (LARK_TEST_AUTOMATION): elsewhere
// the option is unknown and the program refuses to start with it.
bool wants_automation([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef LARK_TEST_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
#endif
  return false;
}

}  // namespace

int run_app(int argc, char** argv, const RegistryFactory& make_registry) {
  const bool automation = wants_automation(argc, argv);
  // The managed state, in its fixed order: AppState, OpenQueue, SyncPhoneState.
  shell::Services services;
  // The desktop ports; the frame adds the application handle and page events.
  services.platform.desktop = platform::make_linux_desktop();
  services.platform.keyring = platform::make_secret_keyring();
  services.platform.biometric = platform::make_polkit_check();
  services.platform.previewer = platform::make_linux_previewer();
  shell::Dispatcher dispatcher(make_registry(), services);
  AppConfig config = build_config_on_own_thread();
  int status = 0;
  {
    Frame frame(std::move(config), services, dispatcher, lifecycle_hooks(services), automation);
    status = frame.run(argc, argv);
    // Calls still running finish now; their replies have no page to go to.
    dispatcher.drain();
  }
  // An installed update takes this process's place once the window is gone.
  if (auto launcher = take_restart_request()) {
    std::fflush(nullptr);
    const std::string program = launcher->string();
    char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), args);
    std::fprintf(stderr, "larkspindle: cannot start the updated program %s: %s\n", program.c_str(),
                 std::strerror(errno));
  }
  return status;
}

}  // namespace lark::frame
