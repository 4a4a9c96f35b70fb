// Storing and reading the page text of a document.
#include "documents/page_text.h"

#include "documents/records.h"
#include "documents/text.h"
#include "documents/text_checks.h"
#include "vault/open.h"

namespace lark::documents {

void set_document_text(vault::Db& db, std::int64_t id, const std::vector<std::string>& pages) {
  (void)get_document_row(db, id);  // "Document not found." before anything changes
  vault::Transaction tx(db, /*immediate=*/false);
  ensure_text_totals_table(db);
  // The foreign key takes the totals with the text; said here as well, so no
  // totals of the old text can outlive it.
  db.prepare("DELETE FROM document_text WHERE document_id = ?1").bind(1, id).run();
  db.prepare("DELETE FROM document_text_totals WHERE document_id = ?1").bind(1, id).run();
  auto insert = db.prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, ?2, ?3)");
  bool any = false;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string text = trim_unicode(pages[i]);
    if (text.empty()) continue;
    insert.bind(1, id).bind(2, static_cast<std::int64_t>(i) + 1).bind(3, text).run();
    insert.reset();
    store_text_totals(db, id, static_cast<std::int64_t>(i) + 1, text);
    any = true;
  }
  if (!any) db.prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, 0, '')").bind(1, id).run();
  tx.commit();
  // The text is most of what the database holds: let the page cache follow it.
  vault::follow_page_cache(db);
}

core::Json text_status_json(const TextStatus& s) {
  core::Json j = core::Json::object();
  j["attempted"] = s.attempted;
  j["pages"] = s.pages;
  return j;
}

TextStatus document_text_status(vault::Db& db, std::int64_t id) {
  auto st = db.prepare(
      "SELECT COUNT(*), COUNT(CASE WHEN page > 0 THEN 1 END) "
      "FROM document_text WHERE document_id = ?1");
  st.bind(1, id);
  st.step();
  return TextStatus{st.i64(0) > 0, st.i64(1)};
}

std::vector<std::string> get_document_text(vault::Db& db, std::int64_t id) {
  auto st = db.prepare("SELECT text FROM document_text WHERE document_id = ?1 AND page > 0 ORDER BY page");
  st.bind(1, id);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace lark::documents
