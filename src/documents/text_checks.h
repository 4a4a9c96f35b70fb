// Two analyses of the stored page text: documents that look like incomplete
// copies (their pages print "page N of M" and M exceeds the pages present by
// two or more), and the documents whose text mentions a claimed condition by
// name.
//
// The first needs, of each page, only the totals its "page N of M" statements
// give. They are worked out once, when the page's text is stored, and kept
// beside it in `document_text_totals` (one row per page with text; derived,
// never synced, removed with the text by its foreign key). Pages whose text
// was stored without them (by an older build) get them on the next check.
//
// Both run on the vault connection under the AppState lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "vault/db.h"

namespace lark::documents {

struct CopyIntegrityFlag {
  std::int64_t document_id = 0;
  std::string title;
  std::int64_t stated_pages = 0;   // the total the pages state
  std::int64_t present_pages = 0;  // the highest page number with text
};

struct ConditionMention {
  std::int64_t id = 0;  // the document
  std::string title;
  std::string category;
  std::optional<std::string> doc_date;
  std::int64_t pages = 0;  // pages whose text names the condition
};

// The text lower-cased by the Unicode rules, cut into the maximal runs of
// ASCII letters and digits; every other character only separates.
std::vector<std::string> page_tokens(std::string_view text);

// The totals M (2 <= M <= 2000) that a page's text states in "page N of M"
// (four consecutive page_tokens: "page", a decimal N that fits 64 bits, "of",
// M), ascending, each once.
std::vector<std::int64_t> stated_totals(std::string_view text);

// Creates `document_text_totals` when the vault has none yet.
void ensure_text_totals_table(vault::Db& db);

// Stores the stated totals of one page that has just been stored in
// `document_text` (inside the caller's transaction).
void store_text_totals(vault::Db& db, std::int64_t document_id, std::int64_t page, std::string_view text);

// Documents whose pages state a total (a "page N of M" footer, 2 <= M <= 2000,
// stated on at least two distinct pages; of several such totals the largest)
// of at least their highest page with text plus two; ascending by document id.
// Reads the page numbers and the stored totals, not the text: only pages
// without stored totals are read and tokenised, and their totals are stored
// (when that store fails, the answer is still complete and the next call
// tries again).
std::vector<CopyIntegrityFlag> copy_integrity_flags(vault::Db& db);

// Documents whose page text contains the condition's name (literally, ASCII
// case ignored), most matching pages first, then newest document date, undated
// last. Errors: validation "Condition not found."; database errors.
std::vector<ConditionMention> condition_mentions(vault::Db& db, std::int64_t condition_id);

// {"documentId","title","statedPages","presentPages"} per flag.
core::Json copy_integrity_flags_json(const std::vector<CopyIntegrityFlag>& flags);
// {"id","title","category","docDate","pages"} per mention.
core::Json condition_mentions_json(const std::vector<ConditionMention>& mentions);

}  // namespace lark::documents
