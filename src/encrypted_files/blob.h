// Encrypted document files ("blobs") inside the vault folder.
//
// A blob is "TRB1", a 12-byte random nonce, the AES-256-GCM ciphertext of the
// document's bytes and the 16-byte tag: exactly 32 bytes more than the document.
// Files live in "<vault>/blobs/" under random names; the catalogue stores the
// relative path "blobs/<32 hex>.trb". Encryption and decryption stream in chunks,
// so a large document never has to fit in memory, and no plaintext is handed on
// as verified before the tag has been checked.
//
// Guarantees: a new blob is created exclusively, written completely and synced
// (with its folder entry) before write_blob_* returns, and a partly written one
// is removed; deleting never removes a folder. Nothing here holds a lock or
// keeps state: callers copy the vault folder and key out of the session first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/cancel.h"
#include "core/json.h"
#include "file_safety/file_names.h"

namespace lark::vault {

inline constexpr std::string_view BLOB_MAGIC = "TRB1";
inline constexpr std::size_t BLOB_NONCE_LEN = 12;
inline constexpr std::size_t BLOB_HEADER_LEN = 16;  // magic + nonce
inline constexpr std::size_t BLOB_TAG_LEN = 16;
inline constexpr std::size_t BLOB_OVERHEAD = BLOB_HEADER_LEN + BLOB_TAG_LEN;
// BLOB_FOLDER, AUX_FOLDER and DOCUMENT_FOLDERS: file_safety/file_names.h.

// The message of a blob whose file is gone.
inline constexpr std::string_view BLOB_MISSING_MESSAGE =
    "This document's file is missing from your vault. It may have been moved or removed by another "
    "program. If you have a backup, restoring it will bring the file back.";

// Fills the buffer with up to its size in plaintext bytes and returns how many;
// 0 means the end. Throws (an AppError) to abandon the write.
using PlainSource = std::function<std::size_t(std::span<std::uint8_t>)>;
// Receives decrypted bytes in order. They are unverified until the decrypting
// call returns normally.
using PlainSink = std::function<void(std::span<const std::uint8_t>)>;

// True for the names this build gives blob files: 32 lower-case hexadecimal
// digits and ".trb".
bool is_blob_file_name(std::string_view name);

// Checks a stored relative path and joins it to the vault folder. The first
// component must be "blobs" or "aux"; absolute paths, a leading "." and any
// ".." are refused with kind crypto "Invalid blob path.".
std::filesystem::path resolve_blob_path(const std::filesystem::path& vault_dir, std::string_view rel);

// A newly written blob: its relative path and the number of plaintext bytes.
struct WrittenBlob {
  std::string rel_path;
  std::uint64_t plaintext_size = 0;
};

// Encrypts what `source` yields into a new blob under `key` (32 bytes).
// Errors: the folder or file cannot be made or written: io "File error: ...";
// the cipher fails: crypto "Encryption failed."; errors thrown by `source` pass
// through. On any error no file is left behind.
// is_temporary_blob_name: file_safety/file_names.h.

// Creates `dir` with its missing parents (file_error); when anything was
// made, `dir` is made private (0700). Document files themselves are 0600.
void make_private_folder(const std::filesystem::path& dir);

WrittenBlob write_blob_stream(const std::filesystem::path& vault_dir, std::span<const std::uint8_t> key,
                              const PlainSource& source);
// The same for bytes in memory; returns the relative path.
std::string write_blob_file(const std::filesystem::path& vault_dir, std::span<const std::uint8_t> key,
                            std::span<const std::uint8_t> plaintext);

// A new blob written piece by piece: the file is created exclusively at
// `path` (O_EXCL, never following a link) with the header, append() encrypts
// and writes each piece as it comes, finish() writes the tag and syncs and
// closes the file. Until keep() is called the destructor removes the file, so
// an abandoned or failed write leaves nothing behind. The caller syncs the
// folder (and renames the file, when `path` is a temporary name).
// Errors: io "File error: ..." for the file; crypto "Encryption failed.".
class BlobWriter {
 public:
  BlobWriter(std::filesystem::path path, std::span<const std::uint8_t> key);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  void append(std::span<const std::uint8_t> plain);
  // The same, encrypting `plain` where it lies: afterwards it holds ciphertext,
  // so no copy of the plaintext is left behind.
  void append_in_place(std::span<std::uint8_t> plain);
  void finish();
  // Writes the tag but leaves the file open and not yet synced: sync() must
  // follow (from any one thread) before the file is relied on.
  void finish_unsynced();
  // Syncs and closes a file finish_unsynced() left open.
  void sync();
  // The file stays where it is (after finish()).
  void keep() { armed_ = false; }

  std::filesystem::path path() const { return path_; }
  std::uint64_t plaintext_size() const { return total_; }

 private:
  // Its text alone: a writer kept until its file is placed (a phone sync
  // keeps one per file it receives) holds no parsed path.
  std::string path_;
  struct Cipher;
  std::unique_ptr<Cipher> cipher_;
  int fd_ = -1;
  bool armed_ = true;
  bool finished_ = false;
  std::uint64_t total_ = 0;
};

// An opened blob whose header has been checked. Move-only; closes its file.
class BlobReader {
 public:
  // Resolves and opens the blob and checks its header. Errors: the path check;
  // io with BLOB_MISSING_MESSAGE when the file does not exist; io "File error:
  // ..." for other read failures; crypto "Not a Larkspindle blob (corrupt or
  // wrong file)." when shorter than 16 bytes or without the magic.
  static BlobReader open(const std::filesystem::path& vault_dir, std::string_view rel);
  // The same for a full path its caller has already checked.
  static BlobReader open_file(const std::filesystem::path& full_path);

  BlobReader(BlobReader&& o) noexcept;
  BlobReader& operator=(BlobReader&& o) noexcept;
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;
  ~BlobReader();

  const std::filesystem::path& path() const { return path_; }
  // The plaintext length implied by the file size (0 when the file is too short
  // to hold a tag; decrypt() then fails).
  std::uint64_t plaintext_size() const;
  // Decrypts the rest of the file into `sink` and verifies the tag. Can run once.
  // Errors: crypto "Decryption failed: blob corrupt or key mismatch." (no room
  // for a tag, wrong key, any changed byte); io "File error: ..."; whatever
  // `sink` throws.
  void decrypt(std::span<const std::uint8_t> key, const PlainSink& sink);
  // The same, with the reading and decrypting done on a helper thread up to
  // two pieces ahead of `sink`, which runs on the calling thread: a sink that
  // writes the bytes out (an export) overlaps its writes with the decryption
  // of what follows. Same order, same errors, and the same rule: the bytes
  // are verified only when the call returns normally. When `sink` throws, the
  // helper stops and is joined before the exception passes on. A document of
  // one piece (1 MiB or less) is decrypted on the calling thread, as decrypt().
  void decrypt_ahead(std::span<const std::uint8_t> key, const PlainSink& sink);
  // The whole plaintext in one buffer (see decrypt_blob), checked against
  // `cancel` before each chunk. Same errors as decrypt(), and "locked".
  core::Bytes decrypt_into_memory(std::span<const std::uint8_t> key, const core::CancelToken& cancel = {});

 private:
  BlobReader() = default;
  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t file_size_ = 0;
  std::uint8_t nonce_[BLOB_NONCE_LEN] = {};
  bool used_ = false;
};

// The largest document decrypt_blob holds in memory (1 GiB); larger ones are
// streamed (exports, staging copies).
inline constexpr std::uint64_t MAX_IN_MEMORY_PLAINTEXT = 1ull << 30;

// Decrypts a whole blob into memory and returns the bytes once the tag has
// verified. The document is held once: read into the returned buffer and
// decrypted there, which is reserved for the file as opened (address space
// only) and filled as it is read, so resident memory follows the bytes
// actually read. A file that holds more than it did when opened fails as a
// changed blob. Errors as BlobReader::open and BlobReader::decrypt;
// validation "Document too large to open here. Export it instead." above
// MAX_IN_MEMORY_PLAINTEXT; a cancelled `cancel` (the vault locking) stops it
// at the next chunk, or after the tag, with "locked", and nothing is returned.
core::Bytes decrypt_blob(const std::filesystem::path& vault_dir, std::span<const std::uint8_t> key,
                         std::string_view rel, const core::CancelToken& cancel = {});

// Re-encrypts a blob under `new_key` into "<full path>.new" beside it and returns
// (full path, temporary path); the blob itself is untouched and the caller
// renames the temporary file over it. Errors: those of decrypting with
// `old_key`; crypto "Re-encryption failed."; io "File error: ..." when the
// temporary file cannot be written (it is then removed, as it is when the old
// tag fails to verify). `cancel` is checked once per chunk: cancelled, the
// temporary file is removed and the "locked" error thrown.
std::pair<std::filesystem::path, std::filesystem::path> reencrypt_blob(const std::filesystem::path& vault_dir,
                                                                       std::span<const std::uint8_t> old_key,
                                                                       std::span<const std::uint8_t> new_key,
                                                                       std::string_view rel,
                                                                       const core::CancelToken& cancel = {});

// Removes a blob file. An empty path and an already missing file succeed; a
// path that names a folder fails (folders are never removed). Errors: the path
// check; io "File error: ...".
void delete_blob_file(const std::filesystem::path& vault_dir, std::string_view rel);

}  // namespace lark::vault
