// Decrypted copies of documents for the previewer, the share chooser and
// drag-out, in the private staging folder (file_safety/staging.h).
//
// Each document gets its own folder "doc-<id>" holding at most its latest
// copy. A copy appears under its final name only after the blob's tag has
// verified, created 0600 and never through a symbolic link. The AppState lock
// is held only for the row lookup, never while decrypting or writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "documents/records.h"
#include "vault/state.h"

namespace lark::documents {

// What a copy is for; the words appear in "This entry has no stored file to
// <purpose>.".
inline constexpr std::string_view STAGE_FOR_PREVIEW = "preview";
inline constexpr std::string_view STAGE_FOR_SHARE = "share";
inline constexpr std::string_view STAGE_FOR_DRAG_OUT = "drag out";

struct StagedCopy {
  std::filesystem::path path;  // the decrypted copy
  Document document;           // the record it was made from
};

// Each "/", ":", "\" and each character below U+0020 becomes "_"; everything
// else (U+007F and all non-ASCII characters included) is kept.
std::string sanitize_file_name(std::string_view name);

// The name a document's copy is staged under: the original file name (else
// the title with "/" and "\" replaced, plus ".bin"), sanitised, trimmed of
// white space, without leading dots; "document" when nothing is left. Cut to
// the longest name the file system takes, keeping the extension.
std::string staged_file_name(const Document& d);

// Decrypts document `id` into its staging folder, replacing whatever that
// folder held. Errors: locked "The vault is locked."; validation "Document not
// found."; io "This entry has no stored file to <purpose>."; the blob errors;
// io "File error: ..." when the staging folder or the document's folder cannot
// be made, is not this user's, or is a link; io "Couldn't prepare the file:
// ..." when the copy cannot be written.
// `before_write`, when given, runs once the record is read and before anything
// is decrypted or written, with the record and the staged name; what it throws
// ends the staging with nothing written.
using BeforeStaging = std::function<void(const Document& d, const std::string& staged_name)>;
StagedCopy stage_document_copy(vault::AppState& state, std::int64_t id, std::string_view purpose,
                               const BeforeStaging& before_write = {});

// Removes a staged copy (and its document's folder when that is left empty);
// never fails.
void remove_staged_copy(const StagedCopy& copy);

}  // namespace lark::documents
