// The page text of documents: one row of `document_text` per page that has
// text, or a single page-0 marker row when text extraction was tried and found
// nothing. The search, the copy-integrity flags and the condition mentions
// read the same rows.
//
// All functions run on the vault connection under the AppState lock; the
// replacement is one transaction, so a reader never sees half of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "vault/db.h"

namespace lark::documents {

// Replaces the page text of a document. Page i (from 1) holds the i-th text,
// trimmed; empty texts are left out but keep their place in the numbering.
// When no page has text, the page-0 marker is stored. Errors: validation
// "Document not found."; database errors (nothing is changed).
void set_document_text(vault::Db& db, std::int64_t id, const std::vector<std::string>& pages);

struct TextStatus {
  bool attempted = false;  // any row, the marker included
  std::int64_t pages = 0;  // rows with text
};
// {"attempted","pages"}, in that order.
core::Json text_status_json(const TextStatus& s);
// An id without a document reads as never attempted.
TextStatus document_text_status(vault::Db& db, std::int64_t id);

// The texts of the pages with text, in page order (gaps not marked).
std::vector<std::string> get_document_text(vault::Db& db, std::int64_t id);

}  // namespace lark::documents
