// Menu items and opened files, turned into queue entries and page events.
#include "frame/app_events.h"

#include "frame/file_uri.h"

namespace lark::frame {

void handle_menu_event(std::string_view id, const MenuPorts& ports) {
  if (id == "lock") {
    if (ports.events) ports.events->emit(std::string(kMenuLockEvent), "null");
  } else if (id == "settings") {
    if (ports.events) ports.events->emit(std::string(kMenuSettingsEvent), "null");
  } else if (id == "quit") {
    if (ports.quit_from_menu) ports.quit_from_menu();
    if (ports.exit_app) ports.exit_app();
  }
}

std::vector<std::string> handle_open_uris(const std::vector<std::string>& uris, shell::OpenQueue& queue,
                                          platform::EventSink* events) {
  std::vector<std::string> paths = paths_from_uris(uris);
  if (paths.empty()) return paths;
  queue.push(paths);
  if (events) events->emit(std::string(kOpenFilesEvent), "null");
  return paths;
}

}  // namespace lark::frame
