// The files a merge leaves without a row: a document the phone deletes, or
// points at another file, takes its old file with it once the merge commits;
// a file another row still names stays.
#include <gtest/gtest.h>

#include "sync/sync_run.h"

namespace lark::sync {
namespace {

class DroppedFiles : public SyncRun {
 protected:
  // A desktop document with a file, known to the phone after one exchange.
  void SetUp() override {
    rel = desktop_file("scan of the letter");
    v.db().prepare("INSERT INTO documents (title, category, file_blob_path, file_size, added_at) "
                   "VALUES ('Letter', 'medical', ?1, 18, '2026-01-02')")
        .bind(1, rel)
        .run();
    doc = text("SELECT sync_uid FROM documents");
    ASSERT_FALSE(sync().contains("error"));
    ASSERT_TRUE(store.rows["documents"].contains(doc));
    ASSERT_TRUE(fs::exists(v.dir.path() / rel));
  }

  std::string rel;
  std::string doc;
};

TEST_F(DroppedFiles, ADocumentThePhoneDeletesTakesItsFile) {
  // A second document keeps its file.
  const std::string other = desktop_file("another");
  v.db().prepare("INSERT INTO documents (title, category, file_blob_path, added_at) VALUES ('Other', 'medical', ?1, '2026-01-02')")
      .bind(1, other)
      .run();
  store.remove("documents", doc, phone_now(std::chrono::milliseconds(0)));
  const Json r = sync_again();
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["deleted"], 1);
  EXPECT_FALSE(fs::exists(v.dir.path() / rel));
  EXPECT_TRUE(fs::exists(v.dir.path() / other));
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 1);
}

TEST_F(DroppedFiles, ADocumentThePhonePointsAtAnotherFileLeavesTheOldOne) {
  auto& cols = store.rows["documents"][doc];
  cols["file_blob_path"] = "aux/rescan.pdf";
  cols["file_size"] = 6;
  cols["updated_at"] = phone_now(std::chrono::milliseconds(0));
  store.files["aux/rescan.pdf"] = bytes_of("rescan");
  const Json r = sync_again();
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(text("SELECT file_blob_path FROM documents"), "aux/rescan.pdf");
  EXPECT_EQ(read_file("aux/rescan.pdf"), bytes_of("rescan"));
  EXPECT_FALSE(fs::exists(v.dir.path() / rel));
}

// The phone points the document at a file it does not send: the desktop
// keeps the document's file, so nothing is removed.
TEST_F(DroppedFiles, AFileTheMergeKeepsStays) {
  auto& cols = store.rows["documents"][doc];
  cols["file_blob_path"] = "aux/missing.pdf";
  cols["updated_at"] = phone_now(std::chrono::milliseconds(0));
  const Json r = sync_again();
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(text("SELECT file_blob_path FROM documents"), rel);
  EXPECT_TRUE(fs::exists(v.dir.path() / rel));
}

}  // namespace
}  // namespace lark::sync
