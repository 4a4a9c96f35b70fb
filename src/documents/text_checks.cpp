// Copy-integrity flags and condition mentions over the stored page text.
#include "documents/text_checks.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "claims/conditions.h"
#include "core/error.h"
#include "documents/listing.h"
#include "documents/text.h"

namespace lark::documents {

namespace {

// Flags documents whose page text claims more pages than the vault holds, and lists documents
// whose text mentions a condition. Each page's text is reduced to lower-case ASCII tokens, and
// every "page <n> of <total>" phrase yields a stated total. Those totals are cached per page in
// document_text_totals: store_text_totals writes a page's row, and copy_integrity_flags fills in
// any page still missing one while it answers. copy_integrity_flags merges the page list with the
// cached rows in (document, page) order. The two *_json functions give each result its camelCase
// JSON shape.
constexpr std::int64_t MIN_STATED_TOTAL = 2;
constexpr std::int64_t MAX_STATED_TOTAL = 2000;

// Only ASCII letters and digits count, so every byte of a multibyte UTF-8 character ends a token,
// as punctuation and spaces do.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A token of digits only, as a value that fits in 64 bits.
std::optional<std::int64_t> decimal(const std::string& t) {
  std::int64_t v = 0;
  // The digit check rejects signs before from_chars runs; from_chars then fails on overflow, so a
  // twenty-digit token gives nullopt.
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// One document's findings during the pass.
struct Pending {
  std::int64_t id = 0;
  std::string title;
  std::int64_t highest_page = 0;
  std::map<std::int64_t, std::set<std::int64_t>> stated;  // total -> pages stating it

  // Only the highest total stated on at least two pages decides, and totals stated on a single
  // page are skipped. With pages 1 to 3 present and pages 1 and 2 both reading "of 5", 5 >= 3 + 2
  // gives a flag (5, 3). If that total were 4, there would be no flag, even if a lower total were
  // also repeated.
  std::optional<CopyIntegrityFlag> flag() const {
    for (auto it = stated.rbegin(); it != stated.rend(); ++it) {
      if (it->second.size() < 2) continue;
      if (it->first >= highest_page + 2) return CopyIntegrityFlag{id, title, it->first, highest_page};
      return std::nullopt;
    }
    return std::nullopt;
  }
};

// Derived from `document_text`, one row per page with text: the totals that
// page states (stated_totals, in decimal, ascending, separated by single
// spaces; empty when none).
constexpr std::string_view kTotalsTable = R"sql(
CREATE TABLE IF NOT EXISTS document_text_totals (
  document_id INTEGER NOT NULL,
  page INTEGER NOT NULL,
  totals TEXT NOT NULL,
  PRIMARY KEY (document_id, page),
  FOREIGN KEY (document_id, page) REFERENCES document_text (document_id, page) ON DELETE CASCADE
) WITHOUT ROWID;
)sql";

// The format of the totals column: ascending totals joined by single spaces, for example {3, 12}
// gives "3 12". An empty list gives empty text.
std::string totals_text(const std::vector<std::int64_t>& totals) {
  std::string out;
  for (std::int64_t t : totals) {
    if (!out.empty()) out += ' ';
    out += std::to_string(t);
  }
  return out;
}

// This is the inverse of totals_text. A piece that does not parse fully, such as the empty piece
// between two spaces, is skipped rather than failing the row.
std::vector<std::int64_t> parse_totals(std::string_view text) {
  std::vector<std::int64_t> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view piece = text.substr(0, space);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec == std::errc() && end == piece.data() + piece.size()) out.push_back(v);
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace

// Lower-cases the whole text before splitting, so "PAGE" matches "page". For example, "Page 3 of
// 10." gives page, 3, of, 10.
std::vector<std::string> page_tokens(std::string_view text) {
  const std::string lower = to_lower_unicode(text);
  std::vector<std::string> out;
  std::string cur;
  for (char c : lower) {
    if (is_ascii_alnum(c)) {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The page number only has to be digits. The total must lie in 2..2000, so "page 1 of 1" and
// out-of-range totals add nothing. The set removes repeats and sorts the result.
std::vector<std::int64_t> stated_totals(std::string_view text) {
  const auto tokens = page_tokens(text);
  std::set<std::int64_t> found;
  for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
    if (tokens[i] != "page" || tokens[i + 2] != "of" || !decimal(tokens[i + 1])) continue;
    auto total = decimal(tokens[i + 3]);
    if (!total || *total < MIN_STATED_TOTAL || *total > MAX_STATED_TOTAL) continue;
    found.insert(*total);
  }
  return {found.begin(), found.end()};
}

void ensure_text_totals_table(vault::Db& db) { db.exec(kTotalsTable); }

// Requires the table from ensure_text_totals_table. Storing a page again replaces its row.
void store_text_totals(vault::Db& db, std::int64_t document_id, std::int64_t page, std::string_view text) {
  db.cached("INSERT OR REPLACE INTO document_text_totals (document_id, page, totals) VALUES (?1, ?2, ?3)")
      ->bind(1, document_id)
      .bind(2, page)
      .bind(3, totals_text(stated_totals(text)))
      .run();
}

std::vector<CopyIntegrityFlag> copy_integrity_flags(vault::Db& db) {
  // A connection that can neither find nor make the table still answers, from
  // the text of every page.
  bool have_table = true;
  try {
    ensure_text_totals_table(db);
  } catch (const core::AppError&) {
    have_table = false;
  }

  // Both in (document, page) order: every page with text, and the stored
  // totals, walked side by side. Stored totals without their page (never left
  // by this build: the foreign key removes them with the text) are passed over.
  std::vector<Pending> docs;
  // These pages are collected while the page query is still stepping, and their text is read only
  // after it finishes.
  std::vector<std::pair<std::int64_t, std::int64_t>> missing;  // (document, page) without stored totals
  {
    auto pages = db.prepare("SELECT document_id, page FROM document_text WHERE page > 0 ORDER BY document_id, page");
    std::optional<vault::Stmt> stored;
    bool more = false;
    if (have_table) {
      stored.emplace(db.prepare("SELECT document_id, page, totals FROM document_text_totals ORDER BY document_id, page"));
      more = stored->step();
    }
    while (pages.step()) {
      const std::int64_t id = pages.i64(0);
      const std::int64_t page = pages.i64(1);
      // Pages arrive ordered by document, so docs stays sorted by id; the lower_bound at the
      // backfill step relies on this.
      if (docs.empty() || docs.back().id != id) docs.push_back(Pending{id, {}, 0, {}});
      Pending& doc = docs.back();
      doc.highest_page = std::max(doc.highest_page, page);
      while (more && std::pair(stored->i64(0), stored->i64(1)) < std::pair(id, page)) more = stored->step();
      // The cursor has been advanced past smaller keys, so an exact key match means this page's
      // totals are cached.
      if (more && stored->i64(0) == id && stored->i64(1) == page) {
        for (std::int64_t total : parse_totals(stored->text(2))) doc.stated[total].insert(page);
      } else {
        missing.emplace_back(id, page);
      }
    }
  }

  // Uncached pages are counted from their text, so the answer is complete whether or not the
  // write-back below succeeds.
  if (!missing.empty()) {
    std::vector<std::pair<std::size_t, std::vector<std::int64_t>>> found;  // index in `missing`, totals
    {
      auto text = db.prepare("SELECT text FROM document_text WHERE document_id = ?1 AND page = ?2");
      for (std::size_t i = 0; i < missing.size(); ++i) {
        const auto [id, page] = missing[i];
        text.bind(1, id).bind(2, page);
        if (text.step()) {
          auto totals = stated_totals(text.text(0));
          auto doc = std::lower_bound(docs.begin(), docs.end(), id,
                                      [](const Pending& d, std::int64_t want) { return d.id < want; });
          for (std::int64_t total : totals) doc->stated[total].insert(page);
          found.emplace_back(i, std::move(totals));
        }
        text.reset();
      }
    }
    if (have_table) {
      try {
        // The writes share one transaction, so either every backfilled page is stored or none is.
        vault::Transaction tx(db, /*immediate=*/false);
        for (const auto& [i, totals] : found) {
          db.cached("INSERT OR REPLACE INTO document_text_totals (document_id, page, totals) VALUES (?1, ?2, ?3)")
              ->bind(1, missing[i].first)
              .bind(2, missing[i].second)
              .bind(3, totals_text(totals))
              .run();
        }
        tx.commit();
      } catch (const core::AppError&) {
        // Not stored this time (a busy or read-only database): the answer
        // is complete all the same, and the next call tries again.
      }
    }
  }

  std::vector<CopyIntegrityFlag> flags;
  // A document with page text but no documents row produces no flag.
  auto title = db.prepare("SELECT title FROM documents WHERE id = ?1");
  for (const auto& doc : docs) {
    auto f = doc.flag();
    if (!f) continue;
    title.bind(1, doc.id);
    if (title.step()) {
      f->title = title.text(0);
      flags.push_back(std::move(*f));
    }
    title.reset();
  }
  return flags;
}

// contains_match builds the filter on dx.text, with the condition name bound to ?1. COUNT(*) is
// the number of matching pages per document, most first. Ties go to the later doc_date, and in
// SQLite a null date sorts last under DESC.
std::vector<ConditionMention> condition_mentions(vault::Db& db, std::int64_t condition_id) {
  const std::string name = claims::get_condition_name(db, condition_id).value_or("");
  ContainsMatch match = contains_match("dx.text", name, "?1");
  auto st = db.prepare(
      "SELECT d.id, d.title, d.category, d.doc_date, COUNT(*) "
      "FROM documents d "
      "JOIN document_text dx ON dx.document_id = d.id "
      "WHERE dx.page > 0 AND " + match.sql + " "
      "GROUP BY d.id, d.title, d.category, d.doc_date "
      "ORDER BY COUNT(*) DESC, d.doc_date DESC");
  st.bind(1, match.param);
  std::vector<ConditionMention> out;
  while (st.step()) out.push_back(ConditionMention{st.i64(0), st.text(1), st.text(2), st.opt_text(3), st.i64(4)});
  return out;
}

// Each flag becomes {documentId, title, statedPages, presentPages}.
core::Json copy_integrity_flags_json(const std::vector<CopyIntegrityFlag>& flags) {
  core::Json out = core::Json::array();
  for (const auto& f : flags) {
    core::Json j = core::Json::object();
    j["documentId"] = f.document_id;
    j["title"] = f.title;
    j["statedPages"] = f.stated_pages;
    j["presentPages"] = f.present_pages;
    out.push_back(std::move(j));
  }
  return out;
}

// docDate is JSON null when the document has no date; pages is the matching page count.
core::Json condition_mentions_json(const std::vector<ConditionMention>& mentions) {
  core::Json out = core::Json::array();
  for (const auto& m : mentions) {
    core::Json j = core::Json::object();
    j["id"] = m.id;
    j["title"] = m.title;
    j["category"] = m.category;
    j["docDate"] = m.doc_date ? core::Json(*m.doc_date) : core::Json(nullptr);
    j["pages"] = m.pages;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace lark::documents
