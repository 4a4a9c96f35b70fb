// Document records, category and tag rules, and the catalogue statements.
#include "documents/records.h"

#include <algorithm>
#include <mutex>

#include <sqlite3.h>

#include "core/error.h"
#include "core/time.h"
#include "documents/text.h"
#include "sync_rows/row_fit.h"
#include "vault/text_limits.h"

namespace lark::documents {

using core::AppError;
using core::ErrorKind;
using core::Json;
using vault::Db;
using vault::Stmt;

namespace {

// Ids bound per statement when loading tags (far below the engine's limit).
constexpr std::size_t TAG_ID_CHUNK = 500;

// Maps rows of the documents table to Document records and back, and enforces the title, category
// and tag rules on the way in. Reads select the columns named by document_columns, which
// map_document reads by position; get_document_row then adds the names from load_document_tags.
// insert_document_row runs every check before its transaction opens. It then inserts the row,
// replaces its tags and checks that the row fits before committing. Extra categories are stored as
// a compact JSON array without the primary and read back with the primary first.
AppError not_found() { return core::app_error(ErrorKind::Validation, "Document not found."); }

// Turns a column of an unexpected SQLite type into a database error naming the type, the index and
// the column. A type code outside 1..5 prints as "?", so the names table is never indexed out of
// range.
[[noreturn]] void wrong_column_type(const Stmt& st, int col) {
  static constexpr const char* names[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  int type = sqlite3_column_type(st.raw(), col);
  const char* name = sqlite3_column_name(st.raw(), col);
  throw core::database_error(std::string("Invalid column type ") + names[type >= 1 && type <= 5 ? type : 0] +
                             " at index: " + std::to_string(col) + ", name: " + (name ? name : "?"));
}

// Strict readers: a value whose stored type is not the expected one throws instead of being read
// anyway. For example, a title stored as the integer 5 fails rather than coming back as "5".
std::int64_t column_i64(const Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_INTEGER) wrong_column_type(st, col);
  return st.i64(col);
}
std::string column_text(const Stmt& st, int col) {
  if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT) wrong_column_type(st, col);
  return st.text(col);
}
// The optional readers take NULL as none; any type other than NULL or the expected one still
// throws.
std::optional<std::string> column_opt_text(const Stmt& st, int col) {
  int t = sqlite3_column_type(st.raw(), col);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t != SQLITE_TEXT) wrong_column_type(st, col);
  return st.text(col);
}
std::optional<std::int64_t> column_opt_i64(const Stmt& st, int col) {
  int t = sqlite3_column_type(st.raw(), col);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t != SQLITE_INTEGER) wrong_column_type(st, col);
  return st.i64(col);
}

// Whitespace-only titles such as "  " trim to nothing and fail with "Title is required."; the
// trimmed form is what gets stored.
std::string trimmed_title_or_fail(std::string_view title) {
  std::string t = trim_unicode(title);
  if (t.empty()) throw core::app_error(ErrorKind::Validation, "Title is required.");
  return t;
}

}  // namespace

// The order here is the order map_document reads by index, so the two must change together. Each
// name gets the prefix p: "d." gives "d.id, d.title, ...".
std::string document_columns(std::string_view p) {
  std::string s;
  for (const char* c : {"id", "title", "category", "file_blob_path", "original_filename", "mime_type", "file_size",
                        "doc_date", "added_at", "notes", "is_favorite", "related_condition_id", "extra_categories"}) {
    if (!s.empty()) s += ", ";
    s += p;
    s += c;
  }
  return s;
}

// An absent extraCategories or tags list becomes an empty vector, so later checks and inserts see
// no entries.
NewDocument read_new_document(const core::Record& r) {
  NewDocument d;
  d.title = r.text("title");
  d.category = r.text("category");
  d.extra_categories = r.opt_text_list("extraCategories").value_or(std::vector<std::string>{});
  d.doc_date = r.opt_text("docDate");
  d.notes = r.opt_text("notes");
  d.related_condition_id = r.opt_i64("relatedConditionId");
  d.tags = r.opt_text_list("tags").value_or(std::vector<std::string>{});
  return d;
}

// Title, category and isFavorite keep only a given value. docDate, notes and relatedConditionId
// stay patches, so a present but unset value clears the column: update_document binds NULL for it.
DocumentUpdate read_document_update(const core::Record& r) {
  DocumentUpdate u;
  u.title = r.patch_text("title").given();
  u.category = r.patch_text("category").given();
  u.extra_categories = r.opt_text_list("extraCategories");
  u.doc_date = r.patch_text("docDate");
  u.notes = r.patch_text("notes");
  u.is_favorite = r.patch_bool("isFavorite").given();
  u.related_condition_id = r.patch_i64("relatedConditionId");
  return u;
}

// Copies the data folder and a clone of the key while the session lock is held, so the caller can
// use them after it is released. A closed session or an empty key is "locked"; an open session
// without a data folder is an internal error.
VaultContext get_vault_context(vault::AppState& state) {
  std::lock_guard<vault::SessionMutex> lock(state.mu);
  const auto& s = state.session;
  if (!s.is_open()) throw core::locked_error();
  if (!s.data_dir) throw core::internal_error("Data dir unknown.");
  if (s.key.empty()) throw core::locked_error();
  return VaultContext{*s.data_dir, s.key.clone()};
}

// Expects the column order of document_columns. Categories always start with the primary. Tags are
// not read here; get_document_row adds them.
Document map_document(const Stmt& st) {
  Document d;
  d.id = column_i64(st, 0);
  d.title = column_text(st, 1);
  d.category = column_text(st, 2);
  d.file_blob_path = column_text(st, 3);
  d.original_filename = column_opt_text(st, 4);
  d.mime_type = column_opt_text(st, 5);
  d.file_size = column_opt_i64(st, 6);
  d.doc_date = column_opt_text(st, 7);
  d.added_at = column_text(st, 8);
  d.notes = column_opt_text(st, 9);
  d.is_favorite = column_i64(st, 10) != 0;
  d.related_condition_id = column_opt_i64(st, 11);
  d.categories = parse_extra_categories(d.category, column_opt_text(st, 12));
  return d;
}

// An id with no row fails with the validation "Document not found." before any tag query runs.
Document get_document_row(Db& db, std::int64_t id) {
  Stmt st = db.prepare("SELECT " + document_columns("") + " FROM documents WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) throw not_found();
  Document d = map_document(st);
  auto tags = load_document_tags(db, std::span<const std::int64_t>(&id, 1));
  if (auto it = tags.find(id); it != tags.end()) d.tags = std::move(it->second);
  return d;
}

// Binds at most TAG_ID_CHUNK ids per statement: 1200 ids run as three queries of 500, 500 and 200
// placeholders. Documents without tags have no entry in the map. Each document's names come sorted
// case-insensitively, chunk by chunk.
std::map<std::int64_t, std::vector<std::string>> load_document_tags(Db& db, std::span<const std::int64_t> ids) {
  std::map<std::int64_t, std::vector<std::string>> out;
  for (std::size_t start = 0; start < ids.size(); start += TAG_ID_CHUNK) {
    auto chunk = ids.subspan(start, std::min(TAG_ID_CHUNK, ids.size() - start));
    std::string sql =
        "SELECT dt.document_id, t.name FROM document_tags dt JOIN tags t ON t.id = dt.tag_id "
        "WHERE dt.document_id IN (";
    for (std::size_t i = 0; i < chunk.size(); ++i) sql += i ? ",?" : "?";
    sql += ") ORDER BY t.name COLLATE NOCASE";
    Stmt st = db.prepare(sql);
    for (std::size_t i = 0; i < chunk.size(); ++i) st.bind(static_cast<int>(i + 1), chunk[i]);
    while (st.step()) out[column_i64(st, 0)].push_back(column_text(st, 1));
  }
  return out;
}

// Exact, case-sensitive match against DOCUMENT_CATEGORIES.
void check_category(std::string_view name) {
  if (std::find(DOCUMENT_CATEGORIES.begin(), DOCUMENT_CATEGORIES.end(), name) == DOCUMENT_CATEGORIES.end()) {
    throw core::app_error(ErrorKind::Validation, "Unknown category: " + std::string(name));
  }
}

// Every requested name is validated first, so one unknown name fails the whole call. Survivors are
// emitted in DOCUMENT_CATEGORIES order, without the primary and without repeats. Requesting [C, A,
// C] with primary A stores ["C"]. An empty result is none, so the column is stored as NULL.
std::optional<std::string> build_extra_categories(std::string_view primary, const std::vector<std::string>& requested) {
  for (const auto& name : requested) check_category(name);
  Json kept = Json::array();
  for (std::string_view c : DOCUMENT_CATEGORIES) {
    if (c == primary) continue;
    if (std::find(requested.begin(), requested.end(), c) != requested.end()) kept.push_back(std::string(c));
  }
  if (kept.empty()) return std::nullopt;
  return core::dump_compact(kept);
}

// Malformed JSON, a non-array, or any non-string element yields just the primary. A stored copy of
// the primary is skipped, so it never appears twice even after the primary has changed.
std::vector<std::string> parse_extra_categories(std::string_view primary, const std::optional<std::string>& stored) {
  std::vector<std::string> out{std::string(primary)};
  if (!stored) return out;
  Json parsed = Json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  for (const auto& e : parsed) {
    if (!e.is_string()) return {std::string(primary)};
  }
  for (const auto& e : parsed) {
    const auto& name = e.get_ref<const std::string&>();
    if (name != primary) out.push_back(name);
  }
  return out;
}

// Trims each tag, drops empty ones, stable-sorts by lowercase form and keeps the first spelling of
// each case-insensitive duplicate. For example, ["b", "Apple", "apple "] gives ["Apple", "b"].
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
  struct Entry {
    std::string lower;
    std::string text;
  };
  std::vector<Entry> entries;
  for (const auto& t : tags) {
    std::string trimmed = trim_unicode(t);
    if (trimmed.empty()) continue;
    entries.push_back({to_lower_unicode(trimmed), std::move(trimmed)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.lower < b.lower; });
  std::vector<std::string> out;
  const std::string* last = nullptr;
  for (auto& e : entries) {
    // Duplicates are adjacent only because of the sort above; last points into entries, which no
    // longer changes size.
    if (last && *last == e.lower) continue;
    last = &e.lower;
    out.push_back(e.text);
  }
  return out;
}

// Counts and lengths are checked on the normalised set, so duplicates and blanks don't count
// toward the tag limit.
void check_tags(const std::vector<std::string>& tags) {
  const auto names = normalize_tags(tags);
  vault::check_tag_count(names.size());
  for (const auto& name : names) vault::check_text_length("tags", "name", name);
}

// Runs no transaction of its own; callers wrap it so the delete and the relinking land together.
// The statements are prepared once and reset before each reuse.
void replace_document_tags(Db& db, std::int64_t id, const std::vector<std::string>& tags) {
  db.prepare("DELETE FROM document_tags WHERE document_id = ?1").bind(1, id).run();
  Stmt ins_tag = db.prepare("INSERT OR IGNORE INTO tags (name) VALUES (?1)");
  Stmt get_tag = db.prepare("SELECT id FROM tags WHERE name = ?1");
  Stmt link = db.prepare("INSERT OR IGNORE INTO document_tags (document_id, tag_id) VALUES (?1, ?2)");
  for (const auto& name : normalize_tags(tags)) {
    ins_tag.reset();
    ins_tag.bind(1, name).run();
    get_tag.reset();
    get_tag.bind(1, name);
    // The name was just inserted or was already present, so a missing row means the tags table is
    // not as expected.
    if (!get_tag.step()) throw core::database_error("Query returned no rows");
    std::int64_t tag_id = column_i64(get_tag, 0);
    link.reset();
    link.bind(1, id).bind(2, tag_id).run();
  }
  // Drops every tag that no document links to any more, including those this call just unlinked.
  db.exec("DELETE FROM tags WHERE id NOT IN (SELECT DISTINCT tag_id FROM document_tags)");
}

// All validation happens before the transaction opens, so a rejected document writes nothing.
std::int64_t insert_document_row(Db& db, const NewDocument& doc, const StoredFile& file) {
  const std::string title = trimmed_title_or_fail(doc.title);
  check_category(doc.category);
  const auto extras = build_extra_categories(doc.category, doc.extra_categories);
  vault::check_text_length("documents", "title", title);
  vault::check_text_length("documents", "doc_date", doc.doc_date);
  vault::check_text_length("documents", "notes", doc.notes);
  vault::check_text_length("documents", "original_filename", file.original_filename);
  vault::check_text_length("documents", "mime_type", file.mime_type);
  check_tags(doc.tags);

  vault::Transaction tx(db, /*immediate=*/false);
  db.prepare(
        "INSERT INTO documents (title, category, file_blob_path, original_filename, mime_type, "
        "file_size, doc_date, added_at, notes, related_condition_id, extra_categories) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
      .bind(1, title)
      .bind(2, doc.category)
      .bind(3, file.file_blob_path)
      .bind(4, file.original_filename)
      .bind(5, file.mime_type)
      .bind(6, file.file_size)
      .bind(7, doc.doc_date)
      .bind(8, core::now_iso8601_utc())
      .bind(9, doc.notes)
      .bind(10, doc.related_condition_id)
      .bind(11, extras)
      .run();
  // Read right after the insert on the same connection and transaction, so the tags and the fit
  // check use the new row's id.
  const std::int64_t id = db.last_insert_rowid();
  replace_document_tags(db, id, doc.tags);
  // Checked after the tags are linked and before commit, so a throw here leaves nothing committed.
  sync::check_row_fits(db, "documents", id);
  tx.commit();
  return id;
}

// Reads the row back so the result carries the stored added_at time, the parsed categories and the
// normalised tags.
Document insert_document(Db& db, const NewDocument& doc, const StoredFile& file) {
  return get_document_row(db, insert_document_row(db, doc, file));
}

// Each patched column is a separate UPDATE, with no transaction here. An unknown id updates
// nothing, and the final get_document_row reports "Document not found.".
Document update_document(Db& db, std::int64_t id, const DocumentUpdate& patch) {
  // Every length is checked before the first write.
  if (patch.title) vault::check_text_length("documents", "title", trim_unicode(*patch.title));
  if (patch.doc_date.is_set()) vault::check_text_length("documents", "doc_date", patch.doc_date.value);
  if (patch.notes.is_set()) vault::check_text_length("documents", "notes", patch.notes.value);
  // The value goes to ?1 and the id is always bound to ?2.
  auto set_column = [&](const char* sql, auto&& bind_value) {
    Stmt st = db.prepare(sql);
    bind_value(st);
    st.bind(2, id).run();
  };
  if (patch.title) {
    std::string t = trimmed_title_or_fail(*patch.title);
    set_column("UPDATE documents SET title = ?1 WHERE id = ?2", [&](Stmt& st) { st.bind(1, t); });
  }
  if (patch.category) {
    check_category(*patch.category);
    set_column("UPDATE documents SET category = ?1 WHERE id = ?2", [&](Stmt& st) { st.bind(1, *patch.category); });
  }
  // Runs after the category update, so the primary read back is the new one. Without new extras,
  // the stored ones are re-filtered: if a former extra B becomes the primary, it leaves the extra
  // list.
  if (patch.category || patch.extra_categories) {
    Stmt st = db.prepare("SELECT category, extra_categories FROM documents WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) throw not_found();
    const std::string primary = column_text(st, 0);
    const auto stored = column_opt_text(st, 1);
    const auto requested = patch.extra_categories ? *patch.extra_categories : parse_extra_categories(primary, stored);
    const auto extras = build_extra_categories(primary, requested);
    set_column("UPDATE documents SET extra_categories = ?1 WHERE id = ?2", [&](Stmt& s) { s.bind(1, extras); });
  }
  // An absent patch leaves the column alone, a set one writes its value and a cleared one writes
  // NULL.
  auto patch_text = [&](const core::Patch<std::string>& p, const char* sql) {
    if (p.absent()) return;
    set_column(sql, [&](Stmt& st) {
      if (p.is_set()) st.bind(1, p.value);
      else st.bind_null(1);
    });
  };
  patch_text(patch.doc_date, "UPDATE documents SET doc_date = ?1 WHERE id = ?2");
  patch_text(patch.notes, "UPDATE documents SET notes = ?1 WHERE id = ?2");
  if (!patch.related_condition_id.absent()) {
    set_column("UPDATE documents SET related_condition_id = ?1 WHERE id = ?2", [&](Stmt& st) {
      if (patch.related_condition_id.is_set()) st.bind(1, patch.related_condition_id.value);
      else st.bind_null(1);
    });
  }
  if (patch.is_favorite) {
    set_column("UPDATE documents SET is_favorite = ?1 WHERE id = ?2",
               [&](Stmt& st) { st.bind(1, std::int64_t{*patch.is_favorite ? 1 : 0}); });
  }
  return get_document_row(db, id);
}

// Tags are checked before the transaction. The answer is the normalised list, the same names
// replace_document_tags stored.
std::vector<std::string> set_document_tags(Db& db, std::int64_t id, const std::vector<std::string>& tags) {
  check_tags(tags);
  vault::Transaction tx(db, /*immediate=*/false);
  replace_document_tags(db, id, tags);
  // Rewrites is_favorite with its own value, touching the document row inside the same transaction
  // as the tag change.
  db.prepare("UPDATE documents SET is_favorite = is_favorite WHERE id = ?1").bind(1, id).run();
  sync::check_row_fits(db, "documents", id);
  tx.commit();
  return normalize_tags(tags);
}

// Optional fields become JSON null rather than being left out.
Json serialize_document(const Document& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["title"] = d.title;
  j["category"] = d.category;
  j["categories"] = d.categories;
  j["fileBlobPath"] = d.file_blob_path;
  j["originalFilename"] = d.original_filename ? Json(*d.original_filename) : Json(nullptr);
  j["mimeType"] = d.mime_type ? Json(*d.mime_type) : Json(nullptr);
  j["fileSize"] = d.file_size ? Json(*d.file_size) : Json(nullptr);
  j["docDate"] = d.doc_date ? Json(*d.doc_date) : Json(nullptr);
  j["addedAt"] = d.added_at;
  j["notes"] = d.notes ? Json(*d.notes) : Json(nullptr);
  j["isFavorite"] = d.is_favorite;
  j["relatedConditionId"] = d.related_condition_id ? Json(*d.related_condition_id) : Json(nullptr);
  j["tags"] = d.tags;
  return j;
}

// Streams the same keys, in the same order and with the same nulls, as serialize_document, without
// building a Json tree.
std::string write_documents(const std::vector<Document>& docs) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& d : docs) {
    w.begin_object();
    w.key("id");
    w.integer(d.id);
    w.key("title");
    w.string(d.title);
    w.key("category");
    w.string(d.category);
    w.key("categories");
    w.strings(d.categories);
    w.key("fileBlobPath");
    w.string(d.file_blob_path);
    w.key("originalFilename");
    w.optional(d.original_filename);
    w.key("mimeType");
    w.optional(d.mime_type);
    w.key("fileSize");
    w.optional(d.file_size);
    w.key("docDate");
    w.optional(d.doc_date);
    w.key("addedAt");
    w.string(d.added_at);
    w.key("notes");
    w.optional(d.notes);
    w.key("isFavorite");
    w.boolean(d.is_favorite);
    w.key("relatedConditionId");
    w.optional(d.related_condition_id);
    w.key("tags");
    w.strings(d.tags);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace lark::documents
