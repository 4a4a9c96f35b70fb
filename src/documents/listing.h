// "list_documents": the filter record, the statement built from it and the run.
//
// The statement is assembled only from fixed SQL fragments chosen by which
// filter keys are set; every value from the page (texts, ids, the limit, the
// LIKE patterns) is a bound parameter. build_list_query is pure, so the whole
// SQL text can be checked without a database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/args.h"
#include "documents/records.h"
#include "vault/db.h"

namespace lark::documents {

// The `filter` argument. Null keys count as absent.
struct DocumentFilter {
  std::optional<std::string> category;
  std::optional<std::string> tag;
  std::optional<std::string> search;
  bool favorites_only = false;
  std::optional<std::int64_t> related_condition_id;
  bool missing_text = false;
  std::optional<std::string> sort;
  std::optional<bool> descending;
  std::optional<std::int64_t> limit;
};

DocumentFilter read_document_filter(const core::Record& r);

// A bound value: texts as text, ids and the limit as integers.
using SqlParam = std::variant<std::string, std::int64_t>;

struct ListQuery {
  std::string sql;
  std::vector<SqlParam> params;  // in the order of the "?" marks
};

// Backslash, "%" and "_" each get a backslash in front (for ESCAPE '\').
std::string escape_like(std::string_view text);
// Longest LIKE pattern the database accepts, in bytes; a longer one fails the
// whole statement ("LIKE or GLOB pattern too complex").
inline constexpr std::size_t MAX_LIKE_PATTERN_BYTES = 50'000;

// A condition that `column` contains `text` anywhere, ignoring the case of
// ASCII letters only, and the value to bind at its one "?" (which is numbered
// `mark`, e.g. "?1", or plain "?" when empty). Normally
// "column LIKE ? ESCAPE '\'" with "%" + escape_like(text) + "%"; a text whose
// pattern the database would refuse as too long is found the same way with
// "instr(lower(column), ?) > 0" and the text with its ASCII letters lowered.
struct ContainsMatch {
  std::string sql;
  std::string param;
};
ContainsMatch contains_match(std::string_view column, std::string_view text, std::string_view mark = "?");

// Pieces between white space, stripped at both ends of everything but ASCII
// letters and digits; empty pieces dropped.
std::vector<std::string> search_words(std::string_view text);
// The doc_date LIKE patterns a search text implies ("march 2021" -> the whole
// text and "%2021-03%"). `search` is the trimmed search text.
std::vector<std::string> build_date_patterns(std::string_view search);
// The statement and its parameters for a filter. With `text_ids`, a search
// does not look into the page text itself: a document's text counts as
// matching when its id is in the JSON array of ids bound last among the
// search's values (where the text condition stands), as found beforehand by
// find_text_matches.
ListQuery build_list_query(const DocumentFilter& filter, bool text_ids = false);

// The ids of the documents with a page whose text contains the trimmed search
// text `search` (as the search's text condition has it), found by splitting
// the page rows into as many ranges of row ids as there are `readers` and
// scanning each on its own thread with its own connection, whose page cache
// first follows the database's size (vault::follow_page_cache). Ascending,
// each once. Throws when any reader fails. With `meanwhile`, every range is
// scanned on a thread of its own and `meanwhile` runs on the calling thread
// while they do (what it throws is the caller's to catch).
std::vector<std::int64_t> find_text_matches(std::span<vault::Db> readers, std::string_view search,
                                            const std::function<void()>& meanwhile = {});

// Runs the filter: one statement for the documents, tags loaded in chunks.
// With `text_readers` (connections to the same database that see what `db`
// has committed) a search scans the page text on them in parallel, unless
// `db` is inside a transaction (they would not see its changes) or a reader
// fails; the rows and their order are the same either way.
std::vector<Document> list_documents(vault::Db& db, const DocumentFilter& filter,
                                     std::span<vault::Db> text_readers = {});

}  // namespace lark::documents
