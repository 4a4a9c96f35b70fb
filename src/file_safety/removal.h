// Deleting the program's data safely: the rule that decides which folders may
// be removed whole, and removal that never follows a link nor crosses into
// another file system.
//
// The rule refuses the root, any path with a ".." component, the home folder,
// the standard folders of the home folder (under their usual names and, as the
// desktop reports them, in the user's language), the XDG base folders
// ("~/.config", "~/.local", "~/.local/share", "~/.cache", ...), every mount
// point, and anything that lies above one of these. Paths are compared
// component by component, ignoring repeated and trailing "/", "." components
// and letter case (so a differently cased spelling of a protected folder is
// refused too). The places are gathered once per command into ProtectedPlaces,
// which tests build for a fake home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lark::vault {

// Names below the home folder that are never removed (the usual English
// names of the standard folders, and those of other systems a home may carry).
inline constexpr const char* PROTECTED_HOME_FOLDERS[] = {
    "Desktop",  "Documents",       "Downloads",       "Pictures",         "Music",    "Videos",
    "OneDrive", "AppData",         "AppData/Local",   "AppData/Roaming",  "AppData/LocalLow",
    "Library",  "Movies",          "Applications",    "Public",           "Templates",
    ".config",  ".local",          ".local/share",    ".local/state",     ".cache",
};

struct ProtectedPlaces {
  std::filesystem::path home;
  std::vector<std::filesystem::path> folders;       // never removed, nor anything above them (home included)
  std::vector<std::filesystem::path> mount_points;  // likewise
};

// The places for `home` with the given XDG user folders (any language), XDG
// base folders and mount points.
ProtectedPlaces protected_places_from(const std::filesystem::path& home,
                                      const std::vector<std::filesystem::path>& user_folders,
                                      const std::vector<std::filesystem::path>& base_folders,
                                      std::vector<std::filesystem::path> mount_points);

// The places of this session: the XDG user folders from the desktop's settings
// (g_get_user_special_dir), the XDG base folders from the environment, and the
// mount points of /proc/self/mountinfo.
ProtectedPlaces protected_places(const std::filesystem::path& home);

// True when `a` and `b` name the same folder by the comparison above.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// True when `above` is a proper ancestor of `below` by the same comparison.
bool lies_above(const std::filesystem::path& above, const std::filesystem::path& below);

// The rule, on the path's text only.
bool is_deletable_folder(const std::filesystem::path& p, const ProtectedPlaces& places);

// The rule for a folder about to be removed whole: the text passes, the path
// itself is a real directory (not a link), it is not the root of a mounted
// file system, and its resolved location passes too (no link on the way
// leads into a protected place).
bool is_deletable_dir(const std::filesystem::path& p, const ProtectedPlaces& places);

// [what, reason] pairs of what could not be removed.
using RemovalFailures = std::vector<std::pair<std::string, std::string>>;

// Removes `p` and, when it is a directory, everything in it. Links are removed,
// never followed; a directory on another file system (a mount) is left with a
// failure. A folder without write permission for its owner gets it first; a
// file that cannot be removed gets its write bits and one more try. True when
// `p` is gone; each failure is added to `failures`.
bool remove_tree(const std::filesystem::path& p, RemovalFailures& failures);

// Removes one file, link or empty folder (write bits added and one more try on
// failure). True when it is gone.
bool remove_entry(const std::filesystem::path& p, RemovalFailures& failures);

// The sum of the sizes of the files below `folder` (links count 0, other file
// systems are not entered); saturates at the largest 64-bit value. An
// unreadable folder counts 0; a plain file counts its own size.
std::uint64_t folder_size(const std::filesystem::path& folder);

// True when `p` exists (its own metadata can be read; links not followed).
bool path_exists_nofollow(const std::filesystem::path& p);

}  // namespace lark::vault
