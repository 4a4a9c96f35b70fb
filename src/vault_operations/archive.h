// The vault archive: one backup file holding "vault.meta.json", "vault.db" and
// every document file of "blobs/" and "aux/", laid end to end behind a small
// header, with a digest of the whole content at its end. Nothing is
// decrypted or re-encrypted; an archive opens only with the master password in
// force when it was made.
//
// Layout, integers little-endian:
//
//   offset 0    8 bytes  magic: "TAMRICK" and the byte 0x01
//   offset 8    4 bytes  entry count (u32)
//   offset 12            the entries, one after the other, each:
//                          name length (u16), the UTF-8 name,
//                          data length (u64), the data (the file's bytes)
//   then       40 bytes  the digest trailer: "SHA-256" and the byte 0x01, then
//                          the SHA-256 of the entries' bytes (offset 12 up to
//                          the trailer) followed by the 12 header bytes
//
// The digest takes the header last because the writer learns the count only
// once every document file is open. The header and the entries are those of
// the first form of the format, whose readers ignore bytes after the last
// entry: they read an archive with a trailer as the same vault. Archives of
// that first form end right after their last entry; they still verify (with
// their contents unchecked) and restore. Any other bytes after the last entry
// (a cut or altered trailer, anything appended) mean the file is damaged.
//
// Bounds a reader enforces before it writes anything: at most
// MAX_ARCHIVE_DOCUMENT_FILES document files (so MAX_ARCHIVE_ENTRIES entries),
// names allowed by is_allowed_archive_entry, and no name twice.
//
// Archives are streamed both ways: the writer copies each file in chunks and
// the readers read the data in chunks, so a vault is never held in memory; a
// reader keeps 32 bytes per entry. Nothing here takes the AppState lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"
#include "file_safety/file_names.h"

namespace lark::vault {

inline constexpr std::uint64_t ARCHIVE_HEADER_BYTES = 12;
inline constexpr std::string_view ARCHIVE_DIGEST_TAG{"SHA-256\x01", 8};
inline constexpr std::uint64_t ARCHIVE_TRAILER_BYTES = 8 + 32;

// Each document row names at most one file, and a vault of a million documents
// is far beyond any claim file; the bound keeps a hostile archive from making
// a reader list, or a restore create, files without end.
inline constexpr std::uint32_t MAX_ARCHIVE_DOCUMENT_FILES = 1'000'000;
inline constexpr std::uint32_t MAX_ARCHIVE_ENTRIES = MAX_ARCHIVE_DOCUMENT_FILES + 2;

// is_allowed_archive_entry, ARCHIVE_MAGIC and the entries' names: file_safety/file_names.h.

struct ArchiveWriteOptions {
  // Called once, after the blob listing and the database entry are written:
  // from then on the writer reads only blob files, which are never changed in
  // place, so a caller holding the AppState lock may release it here.
  std::function<void()> after_database;
  // Checked once per chunk: a cancellation ends the write with the "locked"
  // error and leaves `dest` as it was.
  core::CancelToken cancel;
  // Called with the temporary file's name before it is created.
  std::function<void(const std::filesystem::path&)> before_temporary;
  // When set (not -1), `dest` is a plain name in the folder held open as this
  // descriptor, and the archive is created, renamed and synced relative to it.
  int dest_folder_fd = -1;
};

// Writes the archive of `vault_dir` to `dest` (mode 0600) through a unique
// temporary name beside it, synced and renamed over `dest`, so `dest` is
// either the old file or the whole new archive. Entries: "vault.meta.json",
// "vault.db", then every regular file directly in "blobs/" and then in "aux/"
// whose name is an allowed entry, in name order, whatever its extension; then
// the digest trailer. A missing folder gives no entries; a file that vanishes
// before it is opened is left out. Throws file_error (also when the vault
// holds more document files than an archive may carry); the temporary file is
// removed.
void write_vault_archive(const std::filesystem::path& vault_dir, const std::filesystem::path& dest,
                         const ArchiveWriteOptions& options = {});

// SHA-256, fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  void* ctx_;
};

// Why an archive is refused.
enum class ArchiveFault {
  None,
  NotArchive,  // not our magic
  Damaged,     // cut short, a name that is not UTF-8, stray bytes at the end, or a digest that does not match
  Unexpected,  // a name that is not allowed
  Repeated,    // a name given twice
  TooMany,     // more entries than a vault can hold
  Missing,     // no "vault.meta.json" or no "vault.db"
};

// One entry as a reader meets it.
struct ArchiveEntryHead {
  std::string name;
  std::uint64_t data_len = 0;
};

// What a reader remembers of each entry: where its head starts, its data
// length and a fingerprint of its name (the first 16 bytes of its SHA-256).
struct ArchiveEntryMark {
  std::array<std::uint8_t, 16> name_print{};
  std::uint64_t head_offset = 0;
  std::uint64_t data_len = 0;
};

// What one pass over an archive found. On a fault, the counts and the
// creation stamp are those gathered before it.
struct ArchiveScan {
  ArchiveFault fault = ArchiveFault::None;
  std::string entry;                            // the name an Unexpected or Repeated fault is about
  std::uint32_t count = 0;                      // from the header
  std::uint64_t entries_read = 0;               // entries read in full
  std::uint64_t blob_count = 0;                 // document files among them
  std::optional<std::string> meta_text;         // "vault.meta.json" when at most 1,000,000 bytes
  std::optional<std::string> vault_created_at;  // its "createdAt" (or "created_at") text
  // The trailer's digest; none for an archive of the first form. Checked
  // against the content only by a pass that reads the data.
  std::optional<std::array<std::uint8_t, 32>> digest;
  std::vector<ArchiveEntryMark> marks;  // one per entry read, in archive order
};

// Reads the archive open at `fd` (of `size` bytes) front to back. With
// `read_data`, every byte is read and the digest checked (a mismatch is
// Damaged); without it the data is skipped and only the trailer's shape is
// checked. Any other fault found in an archive whose digest does not match is
// reported as Damaged. Checks `cancel` once per entry and once per chunk of data (it then
// throws the "locked" error). Never reads past `size`.
ArchiveScan scan_archive(int fd, std::uint64_t size, bool read_data, const core::CancelToken& cancel = {});

// True when the file ends with a digest trailer whose digest does not match the
// bytes before it, read as they lie (no entry is parsed). False for an archive
// of the first form. Checks `cancel` once per chunk.
bool archive_digest_fails(int fd, std::uint64_t size, const core::CancelToken& cancel = {});

// The first 16 bytes of the SHA-256 of `name`.
std::array<std::uint8_t, 16> archive_name_print(std::string_view name);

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
inline constexpr std::string_view VERIFY_TOO_MANY =
    "This archive lists more files than a vault can hold. Do not restore it.";
inline constexpr std::string_view VERIFY_UNCHECKED =
    " It was made by an earlier version without a checksum, so its contents could not be checked.";

// Reads the whole archive at `path` as a stream, checks its digest, and judges
// it. Throws file_error only when the file cannot be opened or its size read,
// and the "locked" error when `cancel` is cancelled; every damage is a verdict.
BackupVerification verify_backup_file(const std::filesystem::path& path, const core::CancelToken& cancel = {});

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
  // Reads the current entry's data in chunks of at most 1 MiB, handing each
  // to `sink`; checks `cancel` before each chunk.
  Status stream_data(const ArchiveEntryHead& head, const core::CancelToken& cancel,
                     const std::function<void(std::span<const std::uint8_t>)>& sink);
  // Reads `n` bytes at the current position.
  bool read_exact(void* out, std::size_t n);
  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return size_ - pos_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> chunk_;
};

// The bytes of an entry's head as the file holds them.
std::string archive_entry_head_bytes(const ArchiveEntryHead& head);

}  // namespace lark::vault
