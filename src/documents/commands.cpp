// Registration of the document commands this folder implements: the catalogue,
// listing, tags and featured documents, and the file commands.
//
// The catalogue commands run under the AppState lock the dispatcher holds; the
// file commands are marked to lock for themselves and do so only around their
// database work.
#include <memory>

#include "core/command.h"
#include "core/error.h"
#include "documents/featured.h"
#include "documents/files.h"
#include "documents/handoff.h"
#include "documents/listing.h"
#include "documents/ocr.h"
#include "documents/page_text.h"
#include "documents/records.h"
#include "documents/text_checks.h"
#include "sync_rows/row_fit.h"

namespace lark::documents {

using core::Args;
using core::Body;
using core::Ctx;
using core::Json;
using core::Value;

namespace {

core::JsonText document_list(const std::vector<Document>& docs) { return {write_documents(docs)}; }

}  // namespace

void register_commands(core::Registry& reg) {
  // Catalogue records.
  reg.implement("create_document", [](const Args& a) {
    auto doc = a.record("new", "NewDocument", read_new_document);
    return Body([doc](Ctx& ctx) -> Value { return serialize_document(insert_document(ctx.vault().db(), doc, {})); });
  });
  reg.implement("get_document", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value { return serialize_document(get_document_row(ctx.vault().db(), id)); });
  });
  reg.implement("update_document", [](const Args& a) {
    auto id = a.i64("id");
    auto patch = a.record("patch", "DocumentUpdate", read_document_update);
    return Body([id, patch](Ctx& ctx) -> Value {
      // Kept only when phone sync can still carry the document (sync_rows/row_fit.h).
      auto& db = ctx.vault().db();
      return serialize_document(sync::write_fitting_row(db, "documents", [&] { return update_document(db, id, patch); }));
    });
  });
  reg.implement("set_document_tags", [](const Args& a) {
    auto id = a.i64("id");
    auto tags = a.text_list("tags");
    return Body([id, tags](Ctx& ctx) -> Value { return Json(set_document_tags(ctx.vault().db(), id, tags)); });
  });
  reg.implement("document_count", [](const Args&) {
    return Body([](Ctx& ctx) -> Value {
      auto st = ctx.vault().db().prepare("SELECT COUNT(*) FROM documents");
      st.step();
      return Json(st.i64(0));
    });
  });

  // Listing, tags, categories, featured.
  reg.implement("list_documents", [](const Args& a) {
    auto filter = a.record("filter", "DocumentFilter", read_document_filter);
    return Body([filter](Ctx& ctx) -> Value {
      return document_list(list_documents(ctx.vault().db(), filter, ctx.vault().text_readers));
    });
  });
  reg.implement("list_tags", [](const Args&) {
    return Body([](Ctx& ctx) -> Value { return list_tags(ctx.vault().db()); });
  });
  reg.implement("category_counts", [](const Args&) {
    return Body([](Ctx& ctx) -> Value { return category_counts(ctx.vault().db()); });
  });
  reg.implement("toggle_featured_document", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value { return Json(toggle_featured_document(ctx.vault().db(), id)); });
  });
  reg.implement("list_featured_documents", [](const Args&) {
    return Body([](Ctx& ctx) -> Value { return document_list(list_featured_documents(ctx.vault().db())); });
  });

  // Page text and text recognition.
  reg.implement("set_document_text", [](const Args& a) {
    auto id = a.i64("id");
    auto pages = a.text_list("pages");
    return Body([id, pages](Ctx& ctx) -> Value {
      set_document_text(ctx.vault().db(), id, pages);
      return core::null_value();
    });
  });
  reg.implement("document_text_status", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value { return text_status_json(document_text_status(ctx.vault().db(), id)); });
  });
  reg.implement("get_document_text", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value { return Json(get_document_text(ctx.vault().db(), id)); });
  });
  // Runs on the recognition pool, with no lock and no vault; a "lock" that
  // arrives after the call ends it (its arrival token). The image comes as the
  // raw body of the call (the page's way) or as a byte array.
  reg.implement("ocr_page", [](const Args& a) {
    auto image = std::make_shared<const core::Bytes>(a.bytes_or_body("image"));
    return Body([image](Ctx& ctx) -> Value { return Json(ocr_page(*image, ctx.arrival)); });
  });

  // Analyses of the page text.
  reg.implement("copy_integrity_flags", [](const Args&) {
    return Body([](Ctx& ctx) -> Value { return copy_integrity_flags_json(copy_integrity_flags(ctx.vault().db())); });
  });
  reg.implement("condition_mentions", [](const Args& a) {
    auto id = a.i64("conditionId");
    return Body([id](Ctx& ctx) -> Value { return condition_mentions_json(condition_mentions(ctx.vault().db(), id)); });
  });

  // File commands (they lock for themselves).
  reg.implement("import_document", [](const Args& a) {
    auto src = a.path("srcPath");
    auto doc = a.record("new", "NewDocument", read_new_document);
    return Body([src, doc](Ctx& ctx) -> Value { return import_document(ctx.state, src, doc); });
  });
  reg.implement("read_document_blob", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value { return read_document_blob(ctx.state, id, ctx.arrival); });
  });
  reg.implement("read_source_preview", [](const Args& a) {
    auto src = a.path("srcPath");
    return Body([src](Ctx& ctx) -> Value { return read_source_preview(ctx.state, src); });
  });
  reg.implement("export_document", [](const Args& a) {
    auto id = a.i64("id");
    auto given = a.text("destPath");
    auto dest = a.path("destPath");
    // The answer is the destination as the page gave it.
    return Body([id, dest, given](Ctx& ctx) -> Value {
      export_document(ctx.state, id, dest, ctx.arrival);
      return Json(given);
    });
  });
  reg.implement("export_documents", [](const Args& a) {
    auto ids = a.i64_list("ids");
    auto dir = a.path("destDir");
    return Body([ids, dir](Ctx& ctx) -> Value { return Json(export_documents(ctx.state, ids, dir, ctx.arrival)); });
  });
  reg.implement("delete_document", [](const Args& a) {
    auto id = a.i64("id");
    return Body([id](Ctx& ctx) -> Value {
      auto note = delete_document(ctx.state, id);
      return note ? Value(Json(*note)) : core::null_value();
    });
  });
  register_handoff_commands(reg);
}

}  // namespace lark::documents
