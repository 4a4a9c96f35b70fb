// A picture of the vault's files at one moment, from which a backup archive is
// written after the AppState lock has been let go (and, for the automatic
// backup of a lock, after the session has closed and its keys are wiped: the
// archive holds the encrypted files as they are, so no key is needed).
//
// Document files are never changed in place (a new version is written under a
// temporary name and renamed over the old one, and a deletion only removes the
// name), so a hard link keeps each one as it is now; "vault.meta.json" is
// likewise replaced, never rewritten, so it is linked too. The database,
// checkpointed by the caller, is written in place by the engine.
//
// While the session stays open (a manual backup, the automatic backup of a
// quit), everything is taken with the lock held, in time that grows with the
// number of files rather than their size, and the database is copied (a
// clone where the file system offers one, else a copy in the kernel).
//
// When the caller closes its connection right after (the lock), the work
// under the lock does not grow with the vault: the folder is recorded and
// made and "vault.meta.json" and "vault.db" are linked, a handful of system
// calls. The
// document files are linked afterwards by the archive writer
// (link_documents). The picture stays the vault at the lock because, until
// then, nothing may add, replace or remove a file of the vault: every path
// that could, without an open session, first waits (wait_until_snapshots_taken,
// file_safety/snapshot_gate.h)
// - whoever opens the vault's database (open_vault_db: an unlock, a setup,
//   and through an unlock every later writer), which also waits until the
//   archive writer has read the linked database (wait_until_database_read);
// - a restore and an erase, once they have closed the session and before
//   they move or remove anything;
// - the settling of an interrupted operation at a start or an unlock.
// A phone sync and a password change hold the lock for their whole run. The
// commands that write document files outside it cannot change what the
// picture holds: an import's new file is written under a temporary name
// (never linked) and renamed to a new name that no row of the snapshot's
// database names, and a deletion removes its file only after its row, which
// the checkpoint before the snapshot already left out. A file system without
// hard links gets copies (the next opener then waits for them).
//
// The snapshot is a folder ".backup-snapshot-<16 hex digits>" in the vault
// folder (hard links need the same file system), private to its owner. It is
// named in "backup-temporaries.json" before it is made and removed when the
// VaultSnapshot goes (a failure while linking drops it and ends the wait), so
// a process killed at any step leaves a folder that the next start (or the
// next backup) removes; removing it removes only its names, never the vault's
// own files they link to.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/fd.h"
#include "file_safety/file_names.h"
#include "file_safety/snapshot_gate.h"

namespace lark::vault {

class RecordedTemporary;

// The folder's name: VAULT_SNAPSHOT_PREFIX and is_vault_snapshot_name in
// file_safety/file_names.h.

// How the snapshot keeps "vault.db".
enum class SnapshotDatabase {
  Copied,  // the session stays open and may write it
  Linked,  // the caller closes its connection right after, writing nothing more;
           // the document files are then linked by link_documents()
};

class VaultSnapshot {
 public:
  // Takes the snapshot of `vault_dir`. The caller holds the AppState lock and
  // has checkpointed the write-ahead log into "vault.db" (so the log is empty
  // and closing the connection writes nothing). Throws file_error (nothing
  // is left behind then).
  static std::unique_ptr<VaultSnapshot> take(const std::filesystem::path& vault_dir,
                                             SnapshotDatabase database = SnapshotDatabase::Copied);
  // Lets go of the database as database_read() does, then removes the folder.
  ~VaultSnapshot();
  VaultSnapshot(const VaultSnapshot&) = delete;
  VaultSnapshot& operator=(const VaultSnapshot&) = delete;

  // The folder to archive as a vault folder.
  const std::filesystem::path& dir() const { return dir_; }

  // Links the document files of a snapshot taken with a linked database,
  // then lets every path that waits for it go on (also on failure); does
  // nothing for any other snapshot or when called again. Called by the
  // archive writer, without the lock. Throws file_error: the snapshot must
  // then be dropped.
  void link_documents();

  // Called once the archive writer has read the snapshot's "vault.db": a
  // linked database may be opened (and written) again from now on.
  void database_read();

 private:
  VaultSnapshot() = default;
  void let_go_of_database();  // without the "database read" step
  void let_go_of_links();
  std::filesystem::path dir_;
  // Held while the document files are still to be linked.
  core::Fd vault_fd_;
  core::Fd dir_fd_;
  bool links_pending_ = false;
  std::unique_ptr<RecordedTemporary> recorded_;
  bool database_held_ = false;
  bool database_done_ = false;
  dev_t database_dev_ = 0;
  ino_t database_ino_ = 0;
};

// remove_vault_snapshot_at: file_safety/backup_temporaries.h.

}  // namespace lark::vault
