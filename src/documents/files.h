// Document file commands: import into the vault, hand decrypted bytes to the
// page, preview a file before import, export copies, delete with the file.
//
// Each takes the AppState lock itself and only around database work; reading,
// encrypting, decrypting and writing files happen outside it with copies of the
// vault folder and key (get_vault_context). Decrypted copies appear under their
// final name only after the blob's tag has verified, and an export never
// replaces a file of the user's that it did not choose to replace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/error.h"
#include "core/json.h"
#include "documents/records.h"
#include "encrypted_files/blob.h"
#include "vault/state.h"

namespace lark::documents {

// Largest file "read_source_preview" hands to the page (50 MiB).
inline constexpr std::uint64_t MAX_PREVIEW_BYTES = 52'428'800;
// Longest file name the exports create, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// What "delete_document" answers when the document's row is gone but its file
// could not be removed.
inline constexpr std::string_view FILE_LEFT_AFTER_DELETE =
    "The document was deleted, but its encrypted file couldn't be removed just now. "
    "It will be removed the next time you unlock the vault.";

// The MIME type for a file name, by its extension (ASCII case ignored).
std::string mime_type_for(std::string_view file_name);
// The last component of a source path when it is a plain name in valid UTF-8,
// else "file".
std::string original_file_name(std::string_view src_path);
// Splits at the last "." unless that is the first character: (stem, ".ext").
std::pair<std::string, std::string> split_extension(std::string_view name);
// stem + suffix + ext cut to MAX_FILE_NAME_BYTES: the stem is shortened at a
// UTF-8 character boundary and the extension kept (an absurdly long extension
// is treated as part of the stem).
std::string fit_file_name(std::string_view stem, std::string_view suffix, std::string_view ext);
// A document's file name as stored: its original file name with "/" replaced,
// else its title with "/" and "\" replaced plus ".bin"; NUL bytes become "_"
// too. The staging copies make their own name from it.
std::string document_file_name(const Document& d);
// The name "export_documents" gives a document: its original file name made
// safe (core::safe_file_name), else, when it has none or nothing of it is
// left, its title made safe with "\" replaced too, plus ".bin" ("document.bin"
// when nothing of the title is left either).
std::string export_file_name(const Document& d);

// Turns the cause of a failed write into the caller's error.
using WriteFailure = std::function<core::AppError(std::string_view)>;
// The system's text for an errno value and its number, as causes read.
std::string os_cause(int err);
// Decrypts an opened blob into the open file `fd`. The bytes written are
// unverified until this returns normally: write them under a name nobody
// reads, and move them into place only afterwards. Write failures go through
// `fail`; decryption errors as vault::BlobReader::decrypt. A cancelled
// `cancel` (the vault locking) stops it at the next chunk with "locked".
void decrypt_into_fd(vault::BlobReader& blob, std::span<const std::uint8_t> key, int fd, const WriteFailure& fail,
                     const core::CancelToken& cancel = {});

// The bodies of the six commands.
core::Json import_document(vault::AppState& state, const std::string& src_path, const NewDocument& doc);
// The decrypted file, read into the buffer that is answered. A lock that
// arrives after the call did (`cancel`, the call's arrival token) ends it at
// the next chunk with "locked": no decrypted byte is answered after a lock.
core::Bytes read_document_blob(vault::AppState& state, std::int64_t id, const core::CancelToken& cancel = {});
core::Bytes read_source_preview(vault::AppState& state, const std::string& src_path);
// The two exports run beside the other commands (on the file worker): each
// document's row is read and its file opened under the lock, and the copies
// are written without it. `cancel` (the call's arrival token; the state's
// file-work token when none is given) stops them at the next chunk with
// "locked" once the vault locks.
std::string export_document(vault::AppState& state, std::int64_t id, const std::string& dest_path,
                            const std::optional<core::CancelToken>& cancel = std::nullopt);
std::vector<std::string> export_documents(vault::AppState& state, const std::vector<std::int64_t>& ids,
                                          const std::string& dest_dir,
                                          const std::optional<core::CancelToken>& cancel = std::nullopt);
// Deletes the row (with its featured entry), then the file. Answers nothing
// when both went, or FILE_LEFT_AFTER_DELETE when the file could not be
// removed: the document is deleted all the same.
std::optional<std::string> delete_document(vault::AppState& state, std::int64_t id);

}  // namespace lark::documents
