// The previewer on a freedesktop.org session: the desktop previewer service
// (org.gnome.NautilusPreviewer) over the session bus, its ShowFile signature
// read by introspection; else the file's default application through GIO.
#pragma once

#include <memory>

#include "platform/handoff.h"

namespace lark::platform {

std::shared_ptr<Previewer> make_linux_previewer();

}  // namespace lark::platform
