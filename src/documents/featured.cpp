// Tag counts, category counts and the featured-document list.
#include "documents/featured.h"

#include <algorithm>
#include <limits>
#include <map>

#include "core/error.h"
#include "vault/schema.h"

namespace lark::documents {

using core::Json;
using vault::Db;

namespace {
constexpr const char* FEATURED_KEY = "featured_docs";
}

Json list_tags(Db& db) {
  // The LEFT JOIN keeps tags that no document carries, with a count of 0, since COUNT of the
  // joined column skips the NULLs.
  auto st = db.prepare(
      "SELECT t.id, t.name, COUNT(dt.document_id) FROM tags t LEFT JOIN document_tags dt ON dt.tag_id = t.id "
      "GROUP BY t.id ORDER BY t.name COLLATE NOCASE");
  Json out = Json::array();
  while (st.step()) {
    Json t = Json::object();
    t["id"] = st.i64(0);
    t["name"] = st.text(1);
    t["count"] = st.i64(2);
    out.push_back(std::move(t));
  }
  return out;
}

Json category_counts(Db& db) {
  auto st = db.prepare("SELECT category, extra_categories FROM documents");
  std::map<std::string, std::int64_t> counts;
  while (st.step()) {
    for (auto& name : parse_extra_categories(st.text(0), st.opt_text(1))) ++counts[name];
  }
  Json out = Json::array();
  auto emit = [&](const std::string& name, std::int64_t n) {
    Json c = Json::object();
    c["category"] = name;
    c["count"] = n;
    out.push_back(std::move(c));
  };
  // Names in DOCUMENT_CATEGORIES come first in that list's order; each is erased once emitted, so
  // the loop at the end adds only the other names, in the map's byte order.
  for (std::string_view c : DOCUMENT_CATEGORIES) {
    auto it = counts.find(std::string(c));
    if (it == counts.end()) continue;
    emit(it->first, it->second);
    counts.erase(it);
  }
  for (auto& [name, n] : counts) emit(name, n);
  return out;
}

std::vector<std::int64_t> read_featured_ids(Db& db) {
  auto text = vault::get_meta(db, FEATURED_KEY);
  if (!text) return {};
  // Parsing without exceptions makes a corrupt stored value read as the empty list rather than
  // failing the command.
  Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::int64_t> ids;
  for (const auto& e : parsed) {
    if (e.is_number_unsigned()) {
      auto u = e.get<std::uint64_t>();
      // An unsigned value above the int64 range makes the whole list unreadable, as does any
      // non-integer element.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
      ids.push_back(static_cast<std::int64_t>(u));
    } else if (e.is_number_integer()) {
      ids.push_back(e.get<std::int64_t>());
    } else {
      return {};
    }
  }
  return ids;
}

std::vector<std::int64_t> save_featured_ids(Db& db, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> kept;
  std::vector<std::int64_t> seen;
  // One statement is prepared and reset for each id rather than prepared again.
  auto exists = db.prepare("SELECT 1 FROM documents WHERE id = ?1");
  for (std::int64_t id : ids) {
    // The cap counts only kept ids, so duplicates and ids without a row don't use up places: e.g.
    // [5, 5, 9] with 9 deleted stores [5].
    if (kept.size() >= MAX_FEATURED_DOCUMENTS) break;
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    exists.reset();
    exists.bind(1, id);
    if (exists.step()) kept.push_back(id);
  }
  vault::set_meta(db, FEATURED_KEY, core::dump_compact(Json(kept)));
  return kept;
}

std::vector<std::int64_t> toggle_featured_document(Db& db, std::int64_t id) {
  auto ids = read_featured_ids(db);
  if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) {
    ids.erase(it);
    return save_featured_ids(db, ids);
  }
  // Only an id not yet pinned reaches this check, so unpinning is never refused by the cap.
  if (ids.size() >= MAX_FEATURED_DOCUMENTS) {
    throw core::app_error(core::ErrorKind::Validation, "You can feature up to 12 documents. Unpin one first.");
  }
  ids.push_back(id);
  return save_featured_ids(db, ids);
}

std::vector<Document> list_featured_documents(Db& db) {
  std::vector<Document> docs;
  for (std::int64_t id : read_featured_ids(db)) {
    // An AppError from reading one row skips that id only, so one stale pin doesn't fail the
    // listing.
    try {
      docs.push_back(get_document_row(db, id));
    } catch (const core::AppError&) {
      // A pinned document that is gone or unreadable is left out.
    }
  }
  return docs;
}

void remove_featured_id(Db& db, std::int64_t id) {
  auto ids = read_featured_ids(db);
  // Saving also drops any other ids whose rows are gone.
  std::erase(ids, id);
  save_featured_ids(db, ids);
}

}  // namespace lark::documents
