// Where the vault lives: the application folder, the pointer file
// "location.json" in it that names the vault folder, and the test for a vault.
//
// The application folder is computed on every use, never cached. The pointer
// file is written in the two-space pretty form through a temporary name, synced
// and renamed into place (core/durable_file.h), so a crash never leaves it empty.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lark::vault {

// The application identifier, the application folder's last component.
inline constexpr std::string_view APP_ID = "app.tamrick.desktop";

// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with APP_ID. Throws
// AppError kind "io" "No config dir: <cause>" when no home folder is known.
std::filesystem::path get_app_folder();

// The user's home folder ($HOME, else the password database). Throws AppError
// kind "io" "No home dir: <cause>".
std::filesystem::path home_folder();

// An XDG base folder: the variable's value when it is an absolute path, else
// the home folder joined with `under_home` (".cache", ".config", ...); none
// when no home folder is known.
std::optional<std::filesystem::path> xdg_base_folder(const char* variable, const char* under_home);

// Where the window's web view keeps its data (local storage, cookies) and its
// cache: "webkit" in the application folder, and "webkit" in the application's
// cache folder ($XDG_CACHE_HOME or ~/.cache, joined with APP_ID). Throw as
// get_app_folder does.
std::filesystem::path web_view_data_folder();
std::filesystem::path app_cache_folder();
std::filesystem::path web_view_cache_folder();

// The vault folder recorded in "location.json" of `app_folder`, or none when
// the file's metadata cannot be read. Throws file_error when it cannot be read
// as UTF-8 text, data_format_error when it is not an object with a text
// "dataDir".
std::optional<std::filesystem::path> read_location_pointer(const std::filesystem::path& app_folder);

// Creates `app_folder` with its parents and durably writes "location.json"
// naming `vault_dir`, replacing any earlier content; throws file_error.
void write_location_pointer(const std::filesystem::path& app_folder, const std::filesystem::path& vault_dir);

// The exact bytes of "location.json" for `vault_dir`.
std::string location_pointer_text(const std::filesystem::path& vault_dir);

// True when both "vault.meta.json" and "vault.db" in `vault_dir` can be
// stat'ed (following links). Never fails.
bool vault_exists(const std::filesystem::path& vault_dir);

// `s` without the Unicode white space at either end.
std::string_view trim_white(std::string_view s);

// The number of characters (Unicode scalar values) of UTF-8 text, as a
// password's length rule counts them.
std::size_t count_chars(std::string_view s);

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by one
// U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Reads a whole file as UTF-8 text; throws file_error when it cannot be read
// or is not valid UTF-8.
std::string read_utf8_file(const std::filesystem::path& path);

}  // namespace lark::vault
