// The rules that tell the program's own files by name.
#include "file_safety/file_names.h"

#include <string>

namespace lark::vault {

namespace {

// Longest file name accepted after "blobs/" or "aux/", in bytes.
constexpr std::size_t kMaxEntryFileName = 255;

}  // namespace

// Both ends must match: ".import-ab" without ".part" is not temporary, and neither is "x.part".
bool is_temporary_blob_name(std::string_view name) {
  return (name.starts_with(".import-") || name.starts_with(".sync-")) && name.ends_with(".part");
}

bool is_allowed_archive_entry(std::string_view name) {
  if (name == ARCHIVE_DB_ENTRY || name == ARCHIVE_META_ENTRY) return true;
  std::string_view rest;
  for (std::string_view folder : DOCUMENT_FOLDERS) {
    // Checking for '/' right after the folder name keeps "blobsx/a" from counting as inside
    // "blobs"; when no folder matches, `rest` stays empty and the name is refused below.
    if (name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/') {
      rest = name.substr(folder.size() + 1);
      break;
    }
  }
  if (rest.empty() || rest == "." || rest.size() > kMaxEntryFileName) return false;
  // Any "..", even inside a name such as "a..b", is refused.
  return rest.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         rest.find("..") == std::string_view::npos;
}

bool is_vault_snapshot_name(std::string_view name) {
  if (!name.starts_with(VAULT_SNAPSHOT_PREFIX)) return false;
  name.remove_prefix(VAULT_SNAPSHOT_PREFIX.size());
  // Exactly 16 digits after the prefix; upper-case digits are refused.
  if (name.size() != VAULT_SNAPSHOT_SUFFIX_DIGITS) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace lark::vault
