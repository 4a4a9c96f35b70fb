// The desktop port on a freedesktop.org session: the file manager through
// org.freedesktop.FileManager1 (else xdg-open), the launcher badge through the
// com.canonical.Unity.LauncherEntry signal (docks that ignore it show nothing).
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace lark::platform {

// `desktop_file_id` names the application's .desktop file, as launchers know it.
std::shared_ptr<Desktop> make_linux_desktop(std::string desktop_file_id = "app.tamrick.desktop.desktop");

// The file:// URI of an absolute path (percent-escaped as the URI rules ask).
std::string file_uri(const std::filesystem::path& path);

}  // namespace lark::platform
