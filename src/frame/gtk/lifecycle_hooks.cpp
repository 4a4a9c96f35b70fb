// Binds the window's exit paths to the session clean-up of the shell.
#include "frame/gtk/lifecycle_hooks.h"

#include "frame/updater_calls.h"
#include "shell/lifecycle.h"
#include "file_safety/staging.h"

namespace lark::frame {

LifecycleHooks lifecycle_hooks(shell::Services& services) {
  LifecycleHooks h;
  h.clear_staging = [] { vault::clear_staging(); };
  h.close_request = [&services] { shell::on_close_requested(services); };
  h.quit = [&services] { shell::on_quit_menu(services); };
  h.terminate = [&services] { shell::on_terminate(services); };
  h.restart = [&services](const std::filesystem::path& launcher) {
    request_restart(launcher);
    shell::on_quit_menu(services);
  };
  return h;
}

}  // namespace lark::frame
