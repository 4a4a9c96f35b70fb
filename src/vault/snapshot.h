// A picture of the vault's files at one moment, from which a backup archive is
// written after the AppState lock has been let go (and, for the automatic
// backup of a lock, after the session has closed and its keys are wiped: the
// archive holds the encrypted files as they are, so no key is needed).
//
// It is taken with the lock held, in time that grows with the number of files
// rather than their size: document files are never changed in place (a new
// version is written under a temporary name and renamed over the old one, and
// a deletion only removes the name), so a hard link keeps each one as it is
// now; "vault.meta.json" is likewise replaced, never rewritten, so it is
// linked too; the database, checkpointed by the caller, is copied (a clone
// where the file system offers one, else a copy in the kernel). A file system
// without hard links gets copies.
//
// The snapshot is a folder ".backup-snapshot-<16 hex digits>" in the vault
// folder (hard links need the same file system), private to its owner. It is
// named in "backup-temporaries.json" before it is made and removed when the
// VaultSnapshot goes, so a process killed at any step leaves a folder that the
// next start (or the next backup) removes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace lark::vault {

class RecordedTemporary;

inline constexpr std::string_view VAULT_SNAPSHOT_PREFIX = ".backup-snapshot-";

// ".backup-snapshot-" followed by 16 lower-case hexadecimal digits.
bool is_vault_snapshot_name(std::string_view name);

class VaultSnapshot {
 public:
  // Takes the snapshot of `vault_dir`. The caller holds the AppState lock and
  // has checkpointed the write-ahead log into "vault.db". Throws file_error
  // (nothing is left behind then).
  static std::unique_ptr<VaultSnapshot> take(const std::filesystem::path& vault_dir);
  ~VaultSnapshot();
  VaultSnapshot(const VaultSnapshot&) = delete;
  VaultSnapshot& operator=(const VaultSnapshot&) = delete;

  // The folder to archive as a vault folder.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  VaultSnapshot() = default;
  std::filesystem::path dir_;
  std::unique_ptr<RecordedTemporary> recorded_;
};

// Removes the snapshot folder `name` in the folder held open as `parent_fd`:
// the files directly in it and in its "blobs" and "aux" folders (names only:
// a hard link's other names stay), then those folders and itself. Never
// follows a link. True when it is gone.
bool remove_vault_snapshot_at(int parent_fd, std::string_view name);

// For tests: called at each step of a backup that works from a snapshot,
// "recorded" (named in the record, not made yet), "taken" (made, the lock
// still held) and "archive" (the lock let go, the archive not begun), with
// the snapshot's folder.
void set_snapshot_probe_for_testing(std::function<void(std::string_view step, const std::filesystem::path&)> probe);
void snapshot_probe(std::string_view step, const std::filesystem::path& dir);

}  // namespace lark::vault
