// The vault archive: one backup file holding "vault.meta.json", "vault.db" and
// every document file of "blobs/" and "aux/", laid end to end behind a small
// header. Nothing is
// decrypted or re-encrypted; an archive opens only with the master password in
// force when it was made.
//
// Layout, integers little-endian: the 8-byte magic, an entry count (u32), then
// per entry a name length (u16), the UTF-8 name, a data length (u64) and the
// data. Bytes after the last entry are ignored.
//
// Archives are streamed both ways: the writer copies each file in chunks and
// the readers skip over data they do not need, so a vault is never held in
// memory. Nothing here takes the AppState lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lark::vault {

inline constexpr std::string_view ARCHIVE_MAGIC{"TAMRICK\x01", 8};
inline constexpr std::string_view ARCHIVE_META_ENTRY = "vault.meta.json";
inline constexpr std::string_view ARCHIVE_DB_ENTRY = "vault.db";

// True for "vault.db", "vault.meta.json", and "blobs/" or "aux/" followed by
// one plain file name: non-empty, not "." or "..", without "/", "\", ".." or NUL.
bool is_allowed_archive_entry(std::string_view name);

struct ArchiveWriteOptions {
  // Called once, after the blob listing and the database entry are written:
  // from then on the writer reads only blob files, which are never changed in
  // place, so a caller holding the AppState lock may release it here.
  std::function<void()> after_database;
};

// Writes the archive of `vault_dir` to `dest` through a unique temporary name
// beside it, synced and renamed over `dest`, so `dest` is either the old file
// or the whole new archive. Entries: "vault.meta.json", "vault.db", then
// every regular file directly in "blobs/" and then in "aux/" whose name is an
// allowed entry, in name order, whatever its extension. A missing folder gives
// no entries; a file that vanishes before it is opened is left out. Throws file_error; the temporary file is removed.
void write_vault_archive(const std::filesystem::path& vault_dir, const std::filesystem::path& dest,
                         const ArchiveWriteOptions& options = {});

// The verdict of verify_backup_file.
struct BackupVerification {
  bool ok = false;
  std::string summary;
  std::optional<std::string> vault_created_at;
  std::uint64_t file_bytes = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t blob_count = 0;

  // {"ok","summary","vaultCreatedAt","fileBytes","entryCount","blobCount"}
  core::Json to_json() const;
};

inline constexpr std::string_view VERIFY_NOT_ARCHIVE = "This file is not a Larkspindle backup archive.";
inline constexpr std::string_view VERIFY_DAMAGED =
    "This backup file is cut short or damaged. It cannot be restored; use a different copy if you have one.";
inline constexpr std::string_view VERIFY_MISSING =
    "This archive is missing the vault files, so it could not be restored.";

// Reads the archive at `path` as a stream and judges it. Throws file_error only
// when the file cannot be opened or its size read; every damage is a verdict.
BackupVerification verify_backup_file(const std::filesystem::path& path);

// One entry as a reader meets it.
struct ArchiveEntryHead {
  std::string name;
  std::uint64_t data_len = 0;
};

// Reads an archive front to back from an open file descriptor, one entry at a
// time, never past the file's size.
class ArchiveReader {
 public:
  enum class Status { Ok, NotArchive, Damaged, BadName };

  ArchiveReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  // Reads the magic and the count.
  Status open(std::uint32_t& count);
  // Reads the next entry's name and data length; Damaged when the file ends or
  // the data would run past it, BadName when the name is not UTF-8.
  Status next(ArchiveEntryHead& head);
  // Skips the current entry's data.
  Status skip(const ArchiveEntryHead& head);
  // Reads the current entry's data (the caller bounds its length).
  Status read_data(const ArchiveEntryHead& head, std::string& out);
  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return size_ - pos_; }

 private:
  bool read_exact(void* out, std::size_t n);
  int fd_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

}  // namespace lark::vault
