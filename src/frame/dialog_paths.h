// Where the file dialogs open, the name a save dialog offers, and the path a
// confirmed save dialog answers.
//
// GTK-free and pure: the file system is asked through the predicates the
// caller passes, so tests decide what exists. Paths are byte strings (what the
// file chooser gives); the page sees them through core::path_to_text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/framework_args.h"

namespace lark::frame {

using PathTest = std::function<bool(const std::string& path)>;

// The name with the first of `extensions` ("pdf", no dot) added when it ends in
// none of them (letter case ignored); the name itself when there are none.
std::string with_extension(std::string_view name, const std::vector<std::string>& extensions);

// The extensions a save dialog adds: those of its first filter, "*" left out.
std::vector<std::string> save_extensions(const DialogOptions& options);

// The folder a dialog opens in and, for a save dialog, the name it offers.
struct DialogStart {
  std::optional<std::string> folder;  // nothing when no candidate is a folder
  std::optional<std::string> name;    // save only
};

// `default_path` (as given, plain or file-URI text) names a folder: that folder.
// A save dialog's absolute default path whose parent is a folder: that parent.
// Otherwise the folder last used in this run, else `documents`, else `home`,
// each only when `is_folder` says it still is one (an empty one is skipped). A
// save dialog offers the default path's last component with the extension of
// save_extensions() added, so the dialog's own "replace?" question names the
// file that will be written.
DialogStart dialog_start(const DialogOptions& options, bool save, const std::optional<std::string>& last_used,
                         const std::string& documents, const std::string& home, const PathTest& is_folder);

// What a confirmed save dialog answers: `chosen` with its extension added, and
// whether to ask before replacing it. The dialog itself asked about `chosen`
// when it exists; a name typed without its extension was not asked about, so
// the user is asked when the extended path exists.
struct SaveTarget {
  std::string path;
  bool ask_before_replacing = false;
};
SaveTarget save_target(std::string_view chosen, const DialogOptions& options, const PathTest& exists);

// The folder to remember after a dialog was confirmed: the chosen folder of a
// folder dialog, else the folder holding the first chosen file; nothing when
// nothing was chosen.
std::optional<std::string> folder_to_remember(const std::vector<std::string>& chosen, bool folder_dialog);

}  // namespace lark::frame
