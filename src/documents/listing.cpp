// The document list query: fixed fragments, bound values, date patterns.
#include "documents/listing.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <cstdio>
#include <limits>

#include "core/error.h"
#include "documents/text.h"
#include "vault/open.h"

namespace lark::documents {

namespace {

constexpr std::array<std::string_view, 12> MONTHS = {"january", "february", "march",     "april",   "may",      "june",
                                                     "july",    "august",   "september", "october", "november", "december"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The month (1..12) a word names, or 0.
int month_of(std::string_view w) {
  // Fewer than three letters never names a month, so "ma" or "ju" match nothing; with the checks
  // below, any prefix of three or more letters counts: "sep", "sept" and "september" all give 9.
  // Words are compared byte for byte, so callers pass them lowered.
  if (w.size() < 3) return 0;
  for (std::size_t i = 0; i < MONTHS.size(); ++i) {
    std::string_view name = MONTHS[i];
    if (w == name) return static_cast<int>(i + 1);
    if (w.size() == 3 && name.substr(0, 3) == w) return static_cast<int>(i + 1);
    if (w.size() >= 4 && name.size() >= w.size() && name.substr(0, w.size()) == w) return static_cast<int>(i + 1);
  }
  return 0;
}

// An unsigned decimal of at most four characters (optional leading "+").
std::optional<std::uint32_t> short_number(std::string_view s) {
  // The length is checked before the "+" is dropped, so "+2021" (five characters) is refused while
  // "2021" and "+12" pass; four digits at most keep the value under 10000.
  if (s.size() > 4) return std::nullopt;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// Pads to at least two digits: 3 gives "03", 12 stays "12".
std::string two_digits(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", v);
  return buf;
}

// Splits at each "/" or "-" and keeps empty pieces: "3/2021" gives {"3", "2021"}, "3//2021" gives
// {"3", "", "2021"}, and an empty piece then fails short_number.
std::vector<std::string_view> split_dates(std::string_view w) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= w.size(); ++i) {
    if (i == w.size() || w[i] == '/' || w[i] == '-') {
      parts.push_back(w.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

// Keys left out stay empty optionals, except the two flags, which default to false; descending
// stays unset so the sort can choose its own direction.
DocumentFilter read_document_filter(const core::Record& r) {
  DocumentFilter f;
  f.category = r.opt_text("category");
  f.tag = r.opt_text("tag");
  f.search = r.opt_text("search");
  f.favorites_only = r.opt_bool("favoritesOnly").value_or(false);
  f.related_condition_id = r.opt_i64("relatedConditionId");
  f.missing_text = r.opt_bool("missingText").value_or(false);
  f.sort = r.opt_text("sort");
  f.descending = r.opt_bool("descending");
  f.limit = r.opt_i64("limit");
  return f;
}

// Example: "50%_off" becomes "50\%\_off", so LIKE reads the percent sign and underscore literally
// instead of as wildcards.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// The size test counts the two "%" and every escape backslash: a plain 49,998-byte text gives a
// 50,000-byte pattern and still uses LIKE, while one byte more switches to instr, whose bound text
// needs no escaping since instr has no wildcards.
ContainsMatch contains_match(std::string_view column, std::string_view text, std::string_view mark) {
  std::string pattern = "%" + escape_like(text) + "%";
  if (pattern.size() <= MAX_LIKE_PATTERN_BYTES) {
    return {std::string(column) + " LIKE " + std::string(mark) + " ESCAPE '\\'", std::move(pattern)};
  }
  // The database's lower() and LIKE both fold ASCII letters only, so this
  // finds exactly what the LIKE would.
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return {"instr(lower(" + std::string(column) + "), " + std::string(mark) + ") > 0", std::move(lowered)};
}

// Example: "(March, 2021)" gives "March" and "2021", and a piece of only punctuation such as "--"
// is dropped. Only ASCII letters and digits stop the stripping, so non-ASCII characters at a
// piece's ends are cut too.
std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& piece : split_unicode_whitespace(text)) {
    std::size_t b = 0, e = piece.size();
    while (b < e && !is_ascii_alnum(piece[b])) ++b;
    while (e > b && !is_ascii_alnum(piece[e - 1])) --e;
    if (e > b) out.push_back(piece.substr(b, e - b));
  }
  return out;
}

std::vector<std::string> build_date_patterns(std::string_view search) {
  std::vector<std::string> patterns;
  const std::string lower = to_lower_unicode(search);
  const auto words = search_words(lower);

  // A whole-text pattern needs a digit plus either three digits in a row or a "/" or "-": "2021"
  // and "3/4" qualify, "12" alone does not.
  bool has_digit = false, has_run = false, has_sep = false;
  int run = 0;
  for (char c : lower) {
    if (is_ascii_digit(c)) {
      has_digit = true;
      if (++run >= 3) has_run = true;
    } else {
      run = 0;
    }
    if (c == '/' || c == '-') has_sep = true;
  }
  if (has_digit && (has_run || has_sep)) patterns.push_back("%" + escape_like(lower) + "%");

  if (!words.empty()) {
    // A leading month word followed by a year of at least 1000 gives "%2021-03%", and alone it
    // gives "%-03-%". "march 21" gives nothing, and a lone "may" adds no pattern.
    if (int m = month_of(words[0])) {
      if (words.size() == 2) {
        auto year = short_number(words[1]);
        if (year && *year >= 1000) patterns.push_back("%" + std::to_string(*year) + "-" + two_digits(m) + "%");
      } else if (words.size() == 1 && m != 5) {
        patterns.push_back("%-" + two_digits(m) + "-%");
      }
    }
  }

  // A single word of month-first numbers: "3/2021" gives "%2021-03%" and "3-14-2021" gives
  // "%2021-03-14%". "2021-03" fails here (2021 is no month) but the whole-text pattern "%2021-03%"
  // already covers it. Days 1 to 31 pass for every month.
  if (words.size() == 1) {
    auto parts = split_dates(words[0]);
    if (parts.size() == 2) {
      auto m = short_number(parts[0]), y = short_number(parts[1]);
      if (m && y && *m >= 1 && *m <= 12 && *y >= 1000) {
        patterns.push_back("%" + std::to_string(*y) + "-" + two_digits(*m) + "%");
      }
    } else if (parts.size() == 3) {
      auto m = short_number(parts[0]), d = short_number(parts[1]), y = short_number(parts[2]);
      if (m && d && y && *m >= 1 && *m <= 12 && *d >= 1 && *d <= 31 && *y >= 1000) {
        patterns.push_back("%" + std::to_string(*y) + "-" + two_digits(*m) + "-" + two_digits(*d) + "%");
      }
    }
  }
  return patterns;
}

ListQuery build_list_query(const DocumentFilter& f, bool text_ids) {
  ListQuery q;
  // "WHERE 1=1" lets every condition start with " AND". Each condition pushes its values in the
  // order of its "?" marks, and text_ids_param counts on that order.
  q.sql = "SELECT " + document_columns("d.") + " FROM documents d WHERE 1=1";
  if (f.category) {
    q.sql += " AND (d.category = ? OR instr(COALESCE(d.extra_categories, ''), ?) > 0)";
    q.params.emplace_back(*f.category);
    // The second value wraps the name in double quotes, so instr finds "tax" in extra_categories
    // only as the quoted entry, not inside "taxes".
    q.params.emplace_back("\"" + *f.category + "\"");
  }
  if (f.tag) {
    q.sql +=
        " AND EXISTS (SELECT 1 FROM document_tags dt JOIN tags t ON t.id = dt.tag_id"
        " WHERE dt.document_id = d.id AND t.name = ?)";
    q.params.emplace_back(*f.tag);
  }
  if (f.favorites_only) q.sql += " AND d.is_favorite = 1";
  if (f.related_condition_id) {
    q.sql += " AND d.related_condition_id = ?";
    q.params.emplace_back(*f.related_condition_id);
  }
  if (f.missing_text) {
    // Only documents with a stored file that is a PDF or one of the listed image types, and with
    // no document_text row, count as missing text.
    q.sql +=
        " AND d.file_blob_path != ''"
        " AND (d.mime_type = 'application/pdf'"
        " OR d.mime_type IN ('image/jpeg','image/png','image/webp','image/gif','image/bmp','image/tiff'))"
        " AND NOT EXISTS (SELECT 1 FROM document_text dx WHERE dx.document_id = d.id)";
  }
  if (f.search) {
    const std::string s = trim_unicode(*f.search);
    if (!s.empty()) {
      auto in = [&](std::string_view column) {
        ContainsMatch m = contains_match(column, s);
        q.params.emplace_back(std::move(m.param));
        return m.sql;
      };
      q.sql += " AND (" + in("d.title");
      q.sql += " OR " + in("d.notes");
      q.sql +=
          " OR EXISTS (SELECT 1 FROM document_tags dt JOIN tags t ON t.id = dt.tag_id"
          " WHERE dt.document_id = d.id AND " + in("t.name") + ")";
      if (text_ids) {
        q.sql += " OR d.id IN (SELECT value FROM json_each(?))";
        // Stays empty here; list_documents swaps in the JSON array of matching ids at index
        // text_ids_param before binding.
        q.params.emplace_back(std::string());  // the ids, filled in by the caller
      } else {
        q.sql += " OR EXISTS (SELECT 1 FROM document_text dx WHERE dx.document_id = d.id AND " + in("dx.text") + ")";
      }
      for (auto& p : build_date_patterns(s)) {
        if (p.size() > MAX_LIKE_PATTERN_BYTES) {
          // Only the whole-text pattern can be this long: the same search,
          // in the form the database accepts at any length.
          ContainsMatch m = contains_match("d.doc_date", to_lower_unicode(s));
          q.sql += " OR " + m.sql;
          q.params.emplace_back(std::move(m.param));
          continue;
        }
        q.sql += " OR d.doc_date LIKE ? ESCAPE '\\'";
        q.params.emplace_back(std::move(p));
      }
      q.sql += ")";
    }
  }

  const std::string_view sort = f.sort ? std::string_view(*f.sort) : std::string_view("addedAt");
  bool desc;
  // addedAt and docDate default to newest first, title to A-Z. Any other sort text orders by
  // added_at ascending unless descending is given: "size" gives "ORDER BY d.added_at ASC".
  if (sort == "addedAt" || sort == "docDate") desc = true;
  else desc = false;  // "title" and any other text
  if (f.descending) desc = *f.descending;
  const char* dir = desc ? "DESC" : "ASC";
  if (sort == "docDate") {
    // NULLS LAST keeps undated documents at the end in either direction; equal dates fall back to
    // newest added first.
    q.sql += std::string(" ORDER BY d.doc_date ") + dir + " NULLS LAST, d.added_at DESC";
  } else if (sort == "title") {
    q.sql += std::string(" ORDER BY d.title COLLATE NOCASE ") + dir;
  } else {
    q.sql += std::string(" ORDER BY d.added_at ") + dir;
  }

  // A limit of zero or below binds nothing and returns every row.
  if (f.limit && *f.limit > 0) {
    q.sql += " LIMIT ?";
    q.params.emplace_back(*f.limit);
  }
  return q;
}

namespace {

// The index in ListQuery::params of the text ids' value: the fifth of the
// search's values (title, notes, tag name, then the ids).
std::size_t text_ids_param(const DocumentFilter& f) {
  // Example: a filter with a category and a tag gives 2 + 1 + 3 = 5, the sixth bound value. This
  // must change whenever build_list_query's order of values does.
  std::size_t i = 0;
  if (f.category) i += 2;
  if (f.tag) i += 1;
  if (f.related_condition_id) i += 1;
  return i + 3;
}

// {3, 7} gives "[3,7]", and no ids give "[]", for which json_each yields no rows.
std::string json_id_array(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::vector<std::int64_t> find_text_matches(std::span<vault::Db> readers, std::string_view search,
                                            const std::function<void()>& meanwhile) {
  if (readers.empty()) throw core::internal_error("no reader for the page text");
  // With lo 0 and hi -1, an empty table (min and max null) returns no ids without scanning.
  std::int64_t lo = 0, hi = -1;
  {
    vault::Stmt ends = readers[0].prepare("SELECT min(rowid), max(rowid) FROM document_text");
    if (ends.step() && !ends.is_null(0)) {
      lo = ends.i64(0);
      hi = ends.i64(1);
    }
  }
  if (hi < lo) return {};
  const ContainsMatch m = contains_match("text", search, "?3");
  const std::string sql = "SELECT document_id FROM document_text WHERE rowid BETWEEN ?1 AND ?2 AND " + m.sql;
  const auto n = static_cast<std::int64_t>(readers.size());
  // Example: lo 1, hi 10 and three readers give width 4 and ranges 1-4, 5-8 and 9-10. The last
  // range always ends at hi, so rounding leaves no row out; with more readers than rows a range
  // can be empty, such as 3 to 2.
  const std::int64_t width = (hi - lo) / n + 1;  // n ranges of `width` cover lo..hi

  std::vector<std::vector<std::int64_t>> found(readers.size());
  std::vector<std::exception_ptr> failed(readers.size());
  auto scan = [&](std::size_t i) {
    try {
      const std::int64_t from = lo + static_cast<std::int64_t>(i) * width;
      const std::int64_t to = i + 1 == readers.size() ? hi : from + width - 1;
      // The vault may have grown since the unlock (an import, page text, a
      // sync): the cache follows it, as the session's connection's does.
      vault::follow_page_cache(readers[i]);
      auto st = readers[i].cached(sql);
      st->bind(1, from).bind(2, to).bind(3, m.param);
      while (st->step()) {
        const std::int64_t id = st->i64(0);
        // Only repeats next to each other are dropped here; the sort and unique after the join
        // remove the rest.
        if (found[i].empty() || found[i].back() != id) found[i].push_back(id);
      }
    } catch (...) {
      // Each failure is stored rather than let out of the thread, where it would end the program,
      // and is rethrown once every thread has joined. Only the first in reader order is rethrown.
      failed[i] = std::current_exception();
    }
  };
  {
    // The jthreads join when this block ends, also when meanwhile throws, so found and failed are
    // complete before they are read. Without meanwhile the calling thread scans range 0 itself.
    std::vector<std::jthread> threads;
    for (std::size_t i = meanwhile ? 0 : 1; i < readers.size(); ++i) threads.emplace_back(scan, i);
    if (meanwhile) {
      meanwhile();
    } else {
      scan(0);
    }
  }
  for (auto& e : failed) {
    if (e) std::rethrow_exception(e);
  }
  std::vector<std::int64_t> ids;
  for (auto& part : found) ids.insert(ids.end(), part.begin(), part.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<Document> list_documents(vault::Db& db, const DocumentFilter& filter, std::span<vault::Db> text_readers) {
  ListQuery q;
  bool parallel = false;
  // The readers are used only while db has no open transaction (autocommit nonzero), since they
  // would not see its uncommitted rows.
  if (!text_readers.empty() && filter.search && sqlite3_get_autocommit(db.raw()) != 0) {
    const std::string s = trim_unicode(*filter.search);
    if (!s.empty()) {
      // An AppError from the scan leaves parallel false, and the plain statement is built below;
      // other exceptions pass on.
      try {
        // While the readers scan the page text, the session's connection
        // reads what the final statement will read (the documents, their
        // tags) into its page cache, so that statement then finds it there:
        // right after an unlock that read costs as much as a reader's share.
        q = build_list_query(filter, true);
        auto warm = [&] {
          try {
            ListQuery w = q;
            // The warming statement binds "[]" for the ids, so it reads the same documents and
            // tags without waiting for the scan.
            w.params[text_ids_param(filter)] = std::string("[]");
            vault::Stmt st = db.prepare(w.sql);
            for (std::size_t i = 0; i < w.params.size(); ++i) {
              const int pos = static_cast<int>(i + 1);
              std::visit([&](const auto& v) { st.bind(pos, v); }, w.params[i]);
            }
            while (st.step()) {
            }
          } catch (const core::AppError&) {
            // Only a warming: the final statement reads on its own.
          }
        };
        std::vector<std::int64_t> ids = find_text_matches(text_readers, s, warm);
        q.params[text_ids_param(filter)] = json_id_array(ids);
        parallel = true;
      } catch (const core::AppError&) {
        // Read through the session's connection alone, as without readers.
      }
    }
  }
  if (!parallel) q = build_list_query(filter);
  vault::Stmt st = db.prepare(q.sql);
  for (std::size_t i = 0; i < q.params.size(); ++i) {
    const int pos = static_cast<int>(i + 1);
    // std::visit calls the bind for each value's type, text or integer, at its 1-based position.
    std::visit([&](const auto& v) { st.bind(pos, v); }, q.params[i]);
  }
  std::vector<Document> docs;
  std::vector<std::int64_t> ids;
  while (st.step()) {
    docs.push_back(map_document(st));
    ids.push_back(docs.back().id);
  }
  // Tags are fetched for the listed ids and moved onto their documents; a document absent from the
  // map keeps its default tags.
  auto tags = load_document_tags(db, ids);
  for (auto& d : docs) {
    if (auto it = tags.find(d.id); it != tags.end()) d.tags = std::move(it->second);
  }
  return docs;
}

}  // namespace lark::documents
