// Menu items, opened files and dropped files, turned into queue entries and
// page events.
#include "frame/app_events.h"

#include "core/json.h"
#include "frame/file_uri.h"

namespace lark::frame {

// Each id is matched exactly and case-sensitively. A missing event sink or an empty function only
// skips that step, so "quit" still exits when no clean-up function is wired.
void handle_menu_event(std::string_view id, const MenuPorts& ports) {
  if (id == "lock") {
    if (ports.events) ports.events->emit(std::string(kMenuLockEvent), "null");
  } else if (id == "settings") {
    if (ports.events) ports.events->emit(std::string(kMenuSettingsEvent), "null");
  } else if (id == "quit") {
    // The clean-up runs before the exit request, so it finishes before the event loop is asked to
    // end.
    if (ports.quit_from_menu) ports.quit_from_menu();
    if (ports.exit_app) ports.exit_app();
  }
}

std::vector<std::string> handle_open_uris(const std::vector<std::string>& uris, shell::OpenQueue& queue,
                                          platform::EventSink* events) {
  std::vector<std::string> paths = paths_from_uris(uris);
  // No local path means the queue is left alone and no event goes out. The empty list is returned
  // as it is.
  if (paths.empty()) return paths;
  queue.push(paths);
  // The event carries only null; the page finds the paths in the queue it was just given.
  if (events) events->emit(std::string(kOpenFilesEvent), "null");
  return paths;
}

namespace {

std::string paths_payload(const std::vector<std::string>& paths) {
  core::Json list = core::Json::array();
  for (const auto& p : paths) list.push_back(p);
  core::Json payload = core::Json::object();
  payload["paths"] = std::move(list);
  return core::dump_compact(payload);
}

}  // namespace

void handle_file_drag_enter(platform::EventSink* events) {
  // The enter payload is always {"paths":[]}, whatever is being dragged.
  if (events) events->emit(std::string(kDragEnterEvent), paths_payload({}));
}

void handle_file_drag_leave(platform::EventSink* events) {
  if (events) events->emit(std::string(kDragLeaveEvent), "null");
}

std::vector<std::string> handle_file_drop(const std::vector<std::string>& uris, platform::EventSink* events) {
  std::vector<std::string> paths = paths_from_uris(uris);
  // The drop event is sent even when no URI is local, with an empty list. Nothing is queued here;
  // the page receives the paths in the payload.
  if (events) events->emit(std::string(kDragDropEvent), paths_payload(paths));
  return paths;
}

}  // namespace lark::frame
