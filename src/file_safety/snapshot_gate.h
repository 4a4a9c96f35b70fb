// The gate that keeps a vault's files as a backup's snapshot found them until
// the snapshot no longer needs them (vault_operations/snapshot.h takes the snapshots).
//
// A snapshot of a lock links the vault's database and, after the lock is let
// go, its document files. Until every document file is linked, nothing may
// add, replace or remove a file of the vault; until the archive writer has
// read the linked database, nobody may open (and so write) that database.
// Every path that could change a vault's files without an open session waits
// here first: the opener of the database, a restore and an erase once they
// have closed the session, and the settling of an interrupted operation.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace lark::vault {

// The snapshot folder `snapshot` still has document files to link; until
// release_snapshot_links with the same folder, wait_until_snapshots_taken waits.
void hold_snapshot_links(const std::filesystem::path& snapshot);
void release_snapshot_links(const std::filesystem::path& snapshot);

// The snapshot folder `snapshot` holds the database file of device `dev` and
// inode `ino` linked, and its archive writer has not read it yet; until
// release_snapshot_database with the same three, an opener of that file waits.
void hold_snapshot_database(dev_t dev, ino_t ino, const std::filesystem::path& snapshot);
void release_snapshot_database(dev_t dev, ino_t ino, const std::filesystem::path& snapshot);

// Waits, without a limit, while a snapshot of this process still has document
// files to link. Called before anything adds, replaces or removes a file of
// a vault without an open session. Links take little time; a failure ends
// the wait too.
void wait_until_snapshots_taken();

// Waits as wait_until_snapshots_taken(), then, without a limit, while a
// snapshot holds the file at `path` as its linked database and its archive
// writer has not read it yet; returns at once for any other file (a missing
// one, a database put in its place by a rename). Called before the vault's
// database is opened: the engine may write the file in place as soon as it
// opens it.
void wait_until_database_read(const std::filesystem::path& path);

// For tests: called at each step of a backup that works from a snapshot,
// "recorded" (named in the record, not made yet), "taken" (made, the lock
// still held; a lock's snapshot holds only its two files then), for a lock's
// snapshot "linking" (the lock let go, no document file linked yet) and
// "folder linked" (after each document folder), "archive" (every file taken,
// the archive not begun) and "database read" (the archive writer has read the
// database), with the snapshot's folder; "links wait" when a path begins to
// wait for a snapshot's links, and "database wait" when an opener of a linked
// database begins to wait for it to be read, with the folder of the snapshot
// it waits for.
void set_snapshot_probe_for_testing(std::function<void(std::string_view step, const std::filesystem::path&)> probe);
void snapshot_probe(std::string_view step, const std::filesystem::path& dir);

}  // namespace lark::vault
