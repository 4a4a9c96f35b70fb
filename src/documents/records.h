// Document records and the catalogue store: the record every document command
// answers, the input records the page sends, the category and tag rules, and
// the statements that read, insert and change `documents` rows and their tags.
//
// Every function here runs on the vault connection while the caller holds the
// AppState lock, except get_vault_context, which takes the lock only to copy
// the vault folder and key out of the session. Failures throw AppError.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "core/secure_bytes.h"
#include "vault/db.h"
#include "vault/state.h"

namespace lark::documents {

// The only accepted category names, in canonical order.
inline constexpr std::array<std::string_view, 11> DOCUMENT_CATEGORIES = {
    "DD-214 / Separation Docs",  "Service Treatment Records", "VA Medical Records", "Private Medical Records",
    "Buddy/Lay Statements",      "Personal Statements",       "VA Decision Letters", "Claim Correspondence",
    "Nexus Letters / DBQs",      "Financial",                 "Other",
};

// The column list every document query selects, in this order (map_document
// reads it). `prefix` is the table alias with its dot, or empty.
std::string document_columns(std::string_view prefix);

// One catalogue entry as the page sees it.
struct Document {
  std::int64_t id = 0;
  std::string title;
  std::string category;                 // the primary category
  std::vector<std::string> categories;  // primary first, then the extras
  std::string file_blob_path;           // empty: no stored file
  std::optional<std::string> original_filename;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> doc_date;
  std::string added_at;
  std::optional<std::string> notes;
  bool is_favorite = false;
  std::optional<std::int64_t> related_condition_id;
  std::vector<std::string> tags;  // ordered by name, ignoring ASCII case
};

// The `new` argument of "create_document" and "import_document".
struct NewDocument {
  std::string title;
  std::string category;
  std::vector<std::string> extra_categories;
  std::optional<std::string> doc_date;
  std::optional<std::string> notes;
  std::optional<std::int64_t> related_condition_id;
  std::vector<std::string> tags;
};

// The `patch` argument of "update_document". Required fields use optional
// (absent and null both leave them); clearable ones use Patch.
struct DocumentUpdate {
  std::optional<std::string> title;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> extra_categories;
  core::Patch<std::string> doc_date;
  core::Patch<std::string> notes;
  std::optional<bool> is_favorite;
  core::Patch<std::int64_t> related_condition_id;
};

// What insert_document records about a new document's stored file.
struct StoredFile {
  std::string file_blob_path;
  std::optional<std::string> original_filename;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> file_size;
};

// Copies of the vault folder and vault key, for file work outside the lock.
struct VaultContext {
  std::filesystem::path data_dir;
  core::SecureBytes key;
};

// Record readers (argument errors as the command layer reports them).
NewDocument read_new_document(const core::Record& r);
DocumentUpdate read_document_update(const core::Record& r);

// Locks AppState just long enough to copy the folder and key. Errors: locked
// "The vault is locked." (no connection or no key); internal "Data dir unknown.".
VaultContext get_vault_context(vault::AppState& state);

// Reads one row of document_columns() starting at column 0; tags stay empty.
// A column of the wrong SQL type is a database error.
Document map_document(const vault::Stmt& st);
// The document with its tags; validation "Document not found." when absent.
Document get_document_row(vault::Db& db, std::int64_t id);
// Tag names per document id, each list ordered by name ignoring ASCII case.
// Any number of ids: they are bound in chunks.
std::map<std::int64_t, std::vector<std::string>> load_document_tags(vault::Db& db, std::span<const std::int64_t> ids);

// validation "Unknown category: <name>" unless the name is one of the eleven.
void check_category(std::string_view name);
// The stored extra-categories text: the requested names other than the
// primary, each once, in canonical order, as compact JSON; none when empty.
std::optional<std::string> build_extra_categories(std::string_view primary, const std::vector<std::string>& requested);
// The `categories` list: the primary, then the stored extras that differ from
// it. Unreadable stored text adds nothing.
std::vector<std::string> parse_extra_categories(std::string_view primary, const std::optional<std::string>& stored);
// Trimmed, empties dropped, sorted by lower-case form, one spelling per
// lower-case form (the first given wins).
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);
// Refuses more tags than a document may carry, or a tag longer than a tag
// name may be, counted once normalised (vault/text_limits.h).
void check_tags(const std::vector<std::string>& tags);
// Replaces a document's tags inside the caller's transaction and removes tags
// that no document uses any more.
void replace_document_tags(vault::Db& db, std::int64_t id, const std::vector<std::string>& tags);
// Validates and inserts a document with its tags in one transaction and
// returns the new id once committed. Throws only when nothing was committed,
// also when the row would be too large for phone sync (sync_rows/row_fit.h).
std::int64_t insert_document_row(vault::Db& db, const NewDocument& doc, const StoredFile& file);
// insert_document_row, then the new document read back as stored.
Document insert_document(vault::Db& db, const NewDocument& doc, const StoredFile& file);
// Applies a patch field by field (no transaction: fields written before a
// failure stay) and returns the document.
Document update_document(vault::Db& db, std::int64_t id, const DocumentUpdate& patch);
// Replaces a document's tags and returns the normalised list; nothing changes
// when the document would be too large for phone sync (sync_rows/row_fit.h).
std::vector<std::string> set_document_tags(vault::Db& db, std::int64_t id, const std::vector<std::string>& tags);
// The fourteen keys of a Document in their fixed order.
core::Json serialize_document(const Document& d);
// A list of documents as the compact text of an array of serialize_document.
std::string write_documents(const std::vector<Document>& docs);

}  // namespace lark::documents
