// Tag counts, category counts and the featured (pinned) documents.
//
// The featured list is the app_meta value "featured_docs": a compact JSON
// array of document ids, at most MAX_FEATURED_DOCUMENTS, no id twice, and (at
// the moment it is saved) only ids that have a row. A missing or unreadable
// value reads as the empty list. Callers hold the AppState lock, so read-
// modify-write never interleaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "documents/records.h"
#include "vault/db.h"

namespace lark::documents {

inline constexpr std::size_t MAX_FEATURED_DOCUMENTS = 12;

// Every tag with the number of documents carrying it, by name ignoring ASCII case.
core::Json list_tags(vault::Db& db);
// {category, count} for every name that at least one document's categories
// list holds (primary and extras), canonical names first.
core::Json category_counts(vault::Db& db);

// The stored featured ids; an unreadable value gives the empty list.
std::vector<std::int64_t> read_featured_ids(vault::Db& db);
// Keeps at most twelve distinct ids that have a row, stores and returns them.
std::vector<std::int64_t> save_featured_ids(vault::Db& db, const std::vector<std::int64_t>& ids);
// Unpins a featured document or pins a new one at the end; validation error
// when twelve are pinned already. Returns the list as saved.
std::vector<std::int64_t> toggle_featured_document(vault::Db& db, std::int64_t id);
// The featured documents in stored order; ids that cannot be read are skipped.
std::vector<Document> list_featured_documents(vault::Db& db);
// Drops every occurrence of a (deleted) document and saves the rest.
void remove_featured_id(vault::Db& db, std::int64_t id);

}  // namespace lark::documents
