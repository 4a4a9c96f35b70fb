// Building and running the application window.
//
// run_app assembles the program in a fixed order: the per-process invoke key,
// the framework calls (file dialogs, opener), the window hooks, the managed
// state, the dispatcher, the configuration (built on its own thread), then the
// GtkApplication whose start-up installs the menu and the quit hooks, and
// finally the event loop. It returns the exit status once the loop has ended.
#pragma once

#include <functional>

#include "core/command.h"

namespace lark::frame {

// Makes the command registry the dispatcher serves.
using RegistryFactory = std::function<core::Registry()>;

int run_app(int argc, char** argv, const RegistryFactory& make_registry);

}  // namespace lark::frame
