// Finishing a master-password change that was cut short.
#include "vault/unfinished_change.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/durable_file.h"
#include "core/error.h"
#include "encrypted_files/blob.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link named like the file counts as present and is not followed; any kind of
// entry at `p` gives true.
bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Verifies a whole blob under `key` without keeping its plaintext.
bool verifies_under(const fs::path& vault_dir, const std::string& rel, std::span<const std::uint8_t> key) {
  // Any exception, from opening the blob, a wrong key or damaged data, makes the answer false.
  try {
    BlobReader reader = BlobReader::open(vault_dir, rel);
    // The sink drops each decrypted piece, so the whole blob is checked without its plaintext
    // being kept.
    reader.decrypt(key, [](std::span<const std::uint8_t>) {});
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::vector<std::string> files_under_document_folders(const fs::path& vault_dir) {
  std::vector<std::string> out;
  for (std::string_view folder : DOCUMENT_FOLDERS) {
    const fs::path root = vault_dir / folder;
    std::error_code ec;
    // symlink_status keeps a folder that is a link from being walked; a missing folder sets `ec`
    // and is skipped.
    if (!fs::is_directory(fs::symlink_status(root, ec))) continue;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) throw core::file_error(ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) throw core::file_error(ec);
      std::error_code st;
      // is_regular_file follows links, so a link to a regular file passes it; the is_symlink test
      // is what leaves links out.
      if (!it->is_regular_file(st) || it->is_symlink(st)) continue;
      out.push_back(std::string(folder) + "/" + it->path().lexically_relative(root).generic_string());
    }
    if (ec) throw core::file_error(ec);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void sync_folders_quietly(const std::set<fs::path>& folders) {
  for (const auto& f : folders) {
    try {
      core::fsync_folder(f);
    } catch (...) {
    }
  }
}

void finish_interrupted_change(const fs::path& vault_dir, std::span<const std::uint8_t> vault_key,
                               bool opened_with_new_meta) {
  const fs::path meta_new = vault_dir / META_NEW_FILE;
  if (opened_with_new_meta) {
    // The sync runs only after a rename that worked; a failed rename leaves "vault.meta.json.new"
    // where it is.
    if (core::file_ops().rename(meta_new.c_str(), (vault_dir / "vault.meta.json").c_str()) == 0) {
      sync_folders_quietly({vault_dir});
    }
  } else if (exists_nofollow(meta_new)) {
    core::file_ops().unlink(meta_new.c_str());  // the change never reached the database
    sync_folders_quietly({vault_dir});
  }
  // The database opened, so this copy never took its place.
  if (exists_nofollow(vault_dir / DB_NEW_FILE) && core::file_ops().unlink((vault_dir / DB_NEW_FILE).c_str()) == 0) {
    sync_folders_quietly({vault_dir});
  }

  std::vector<std::string> files;
  try {
    files = files_under_document_folders(vault_dir);
  } catch (...) {
    return;
  }
  std::set<fs::path> touched;
  for (const auto& rel : files) {
    if (!std::string_view(rel).ends_with(REENCRYPTED_SUFFIX)) continue;
    const fs::path tmp = vault_dir / rel;
    // Cutting the suffix off the end gives the path of the file this one is to replace.
    const fs::path full = vault_dir / rel.substr(0, rel.size() - REENCRYPTED_SUFFIX.size());
    if (verifies_under(vault_dir, rel, vault_key)) {
      core::file_ops().rename(tmp.c_str(), full.c_str());
    } else {
      core::file_ops().unlink(tmp.c_str());  // written for a key that never took over
    }
    // The folder is recorded whether the rename or the unlink ran; neither result is checked.
    touched.insert(tmp.parent_path());
  }
  // The set holds each folder once, so each is synced a single time however many files it held.
  sync_folders_quietly(touched);
}

}  // namespace lark::vault
