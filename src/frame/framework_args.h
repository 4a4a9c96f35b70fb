// Reading the arguments of the framework ("plugin:") calls the frame answers
// itself, and shaping their answers. GTK-free; failures are argument errors
// (core::ArgError) in the same words as the program's own commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.h"
#include "core/json.h"

namespace lark::frame {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "pdf", "png"
};

// The options of "plugin:dialog|open" and "plugin:dialog|save", given as
// {"options": {...}}; every field is optional and unknown fields are ignored.
struct DialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;  // a folder, or (save) a file name or path
  bool multiple = false;                    // open only
  bool directory = false;                   // open only: choose folders
};

DialogOptions read_dialog_options(std::string_view command, std::string_view body);

// The answer of an open dialog: null when cancelled, the path, or (multiple)
// the list of paths.
core::Json open_dialog_answer(const std::vector<std::string>& paths, bool multiple);

// "plugin:opener|open_url": the "url" text.
std::string read_open_url(std::string_view command, std::string_view body);

// "plugin:webview|set_webview_zoom": the "value" factor, finite and between
// 0.1 and 10.
double read_zoom_value(std::string_view command, std::string_view body);

// "plugin:event|listen": the "event" name.
std::string read_listen_event(std::string_view command, std::string_view body);

}  // namespace lark::frame
