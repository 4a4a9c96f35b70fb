// Start folders, offered names and confirmed paths of the file dialogs.
#include "frame/dialog_paths.h"

#include "core/args.h"
#include "core/path_text.h"
#include "frame/text_util.h"

namespace lark::frame {

namespace {

// The text before the last "/" ("/" for a file at the root); nothing for a
// name without one.
std::optional<std::string> parent_of(std::string_view path) {
  // For example, "/a/b.txt" gives "/a", "/x" gives "/", and "b.txt" gives nothing.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string last_component(std::string_view path) {
  // For example, "/a/b.txt" gives "b.txt"; a name with no '/' is returned whole.
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The page's text as path bytes; a malformed file URI names nothing.
std::optional<std::string> given_path(const std::optional<std::string>& text) {
  // Absent and empty text both mean no default path. A conversion error is swallowed and also
  // yields nothing.
  if (!text || text->empty()) return std::nullopt;
  try {
    return core::path_from_text(*text);
  } catch (const core::ArgCause&) {
    return std::nullopt;
  }
}

}  // namespace

std::string with_extension(std::string_view name, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return std::string(name);
  // The comparison ignores case, so ("Report.PDF", {"pdf"}) stays as it is. A name without a match
  // gets the first extension in its listed case: ("report", {"pdf","txt"}) gives "report.pdf".
  const std::string lower = ascii_lower(name);
  for (const auto& ext : extensions)
    if (lower.ends_with("." + ascii_lower(ext))) return std::string(name);
  return std::string(name) + "." + extensions.front();
}

std::vector<std::string> save_extensions(const DialogOptions& options) {
  std::vector<std::string> out;
  // Only the first filter's extensions count. Empty entries and "*" are skipped, so a catch-all
  // filter adds no extension.
  if (options.filters.empty()) return out;
  for (const auto& ext : options.filters.front().extensions)
    if (!ext.empty() && ext != "*") out.push_back(ext);
  return out;
}

DialogStart dialog_start(const DialogOptions& options, bool save, const std::optional<std::string>& last_used,
                         const std::string& documents, const std::string& home, const PathTest& is_folder) {
  DialogStart start;
  const std::optional<std::string> given = given_path(options.default_path);
  // An existing folder given by the page wins outright and offers no name.
  if (given && is_folder(*given)) {
    start.folder = *given;
    return start;
  }
  if (save && given) {
    start.name = with_extension(last_component(*given), save_extensions(options));
    // Only an absolute path supplies a folder, and only when its parent exists as a folder; a bare
    // name supplies just the offered name.
    if (given->starts_with('/')) {
      if (auto parent = parent_of(*given); parent && is_folder(*parent)) start.folder = *parent;
    }
  }
  if (!start.folder) {
    // The fallbacks are tried in order: the last folder used, then documents, then home. The first
    // non-empty one that is a folder is taken; if none is, the folder stays unset.
    for (const std::string* candidate : {last_used ? &*last_used : nullptr, &documents, &home}) {
      if (candidate && !candidate->empty() && is_folder(*candidate)) {
        start.folder = *candidate;
        break;
      }
    }
  }
  return start;
}

SaveTarget save_target(std::string_view chosen, const DialogOptions& options, const PathTest& exists) {
  SaveTarget target;
  target.path = with_extension(chosen, save_extensions(options));
  // A question is asked only when an extension was appended and the resulting path already exists;
  // a choice returned unchanged never asks here.
  target.ask_before_replacing = target.path != chosen && exists(target.path);
  return target;
}

std::optional<std::string> folder_to_remember(const std::vector<std::string>& chosen, bool folder_dialog) {
  if (chosen.empty()) return std::nullopt;
  // Only the first chosen entry counts. A folder dialog remembers that folder itself; a file
  // dialog remembers its parent, or nothing for a name without a '/'.
  if (folder_dialog) return chosen.front();
  return parent_of(chosen.front());
}

}  // namespace lark::frame
