// The menu handler, the handler of "open these files" requests, and files
// dragged from the desktop onto the window.
//
// GTK-free: the window's actions and its "open" signal call these with the
// ports of the running application, and tests call them with fakes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shell/open_queue.h"

namespace lark::frame {

inline constexpr std::string_view kMenuLockEvent = "menu://lock";
inline constexpr std::string_view kMenuSettingsEvent = "menu://settings";
inline constexpr std::string_view kOpenFilesEvent = "open://files";
inline constexpr std::string_view kDragEnterEvent = "drag://enter";
inline constexpr std::string_view kDragLeaveEvent = "drag://leave";
inline constexpr std::string_view kDragDropEvent = "drag://drop";

// What the menu's custom items reach.
struct MenuPorts {
  platform::EventSink* events = nullptr;   // may be null: events are then dropped
  std::function<void()> quit_from_menu;    // the quit clean-up (backup, staging)
  std::function<void()> exit_app;          // asks the event loop to end with status 0
};

// A custom menu item by id: "lock" and "settings" send their event (payload
// null), "quit" runs the quit clean-up and then exits; any other id does nothing.
void handle_menu_event(std::string_view id, const MenuPorts& ports);

// Files the desktop asked us to open, as URIs: the local ones go to the end of
// `queue` in their order, followed by one "open://files" event; when none is
// local nothing changes and no event is sent. Returns the queued paths.
std::vector<std::string> handle_open_uris(const std::vector<std::string>& uris, shell::OpenQueue& queue,
                                          platform::EventSink* events);

// Files dragged from the desktop over the window. While they hover the page
// hears "drag://enter" with {"paths": []} (the paths are known only at the
// drop) and "drag://leave" (null) when they go; a drop sends "drag://drop" with
// {"paths": [...]}, the local paths of `uris` in order (others are left out),
// which the page queues for import. Returns the dropped paths.
void handle_file_drag_enter(platform::EventSink* events);
void handle_file_drag_leave(platform::EventSink* events);
std::vector<std::string> handle_file_drop(const std::vector<std::string>& uris, platform::EventSink* events);

}  // namespace lark::frame
