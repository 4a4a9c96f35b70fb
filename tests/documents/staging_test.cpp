// Staged copies: their names, where they go, what protects them, and their
// removal.
#include "documents/staging.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/app_env.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "file_safety/staging.h"

namespace lark::documents {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lark::testing::error_of;
using lark::testing::slurp;
using lark::testing::spill;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StagingNames, Table) {
  struct Case {
    std::optional<std::string> original;
    std::string title;
    std::string staged;
  };
  const std::string long_stem(300, 'x');
  const Case cases[] = {
      {"a:b/c.pdf", "t", "a_b_c.pdf"},
      {".secret.pdf", "t", "secret.pdf"},
      {"...", "t", "document"},
      {"   ", "t", "document"},
      {" .. ", "t", "document"},
      {". x.pdf", "t", " x.pdf"},  // trimmed before the dots go
      {"  Scan 1.pdf\u00a0", "t", "Scan 1.pdf"},
      {"x.pdf\t", "t", "x.pdf_"},  // a control character is replaced before trimming
      {std::string("a\tb\x01\\c.pdf"), "t", "a_b__c.pdf"},
      {std::string("del\x7f\u00e9.pdf"), "t", "del\u00e9.pdf"},
      {"\u202Efdp.exe", "t", "fdp.exe"},  // would display as "exe.pdf"
      {"a\u200Fb\u2066c\u0085.pdf", "t", "abc.pdf"},
      {"two\u2028lines\u2029.pdf", "t", "twolines.pdf"},  // shown as line breaks
      {"\u202E.bashrc", "t", "bashrc"},
      {std::nullopt, "Report 1/2", "Report 1_2.bin"},
      {std::nullopt, "a\\b: c", "a_b_ c.bin"},
      {std::nullopt, "..", "bin"},  // "...bin" loses every leading dot
      {long_stem + ".pdf", "t", std::string(251, 'x') + ".pdf"},
  };
  for (const auto& c : cases) {
    Document d;
    d.title = c.title;
    d.original_filename = c.original;
    EXPECT_EQ(staged_file_name(d), c.staged) << c.original.value_or(c.title);
  }
  EXPECT_EQ(sanitize_file_name("/:\\\x1f \x7f"), "____ \x7f");
}

class Staging : public ::testing::Test {
 protected:
  // Imports a file with the given name and contents and returns its id.
  std::int64_t import(const std::string& name, const std::string& bytes, const std::string& title = "Doc") {
    const fs::path src = v.dir.path() / name;
    spill(src, bytes);
    Json doc = v.ok("import_document", {{"srcPath", src.string()}, {"new", {{"title", title}, {"category", "Other"}}}});
    return doc["id"].get<std::int64_t>();
  }
  void rename_original(std::int64_t id, const std::string& name) {
    v.db().prepare("UPDATE documents SET original_filename = ?1 WHERE id = ?2").bind(1, name).bind(2, id).run();
  }
  StagedCopy stage(std::int64_t id, std::string_view purpose = STAGE_FOR_PREVIEW) {
    return stage_document_copy(v.services.state, id, purpose);
  }

  testing::StagingEnv env;  // first, so it outlives the vault folder inside it
  testing::OpenVault v;
};

TEST_F(Staging, CopyIsTheDocumentInAPrivateFolderOfItsOwn) {
  const auto id = import("scan.pdf", "%PDF-1.7 the document");
  // A folder left open by someone (or an older version) is made private again.
  fs::create_directories(env.root());
  fs::permissions(env.root(), fs::perms(0755));

  StagedCopy c = stage(id);
  EXPECT_EQ(c.path, env.root() / ("doc-" + std::to_string(id)) / "scan.pdf");
  EXPECT_EQ(c.document.id, id);
  EXPECT_EQ(c.document.title, "Doc");
  EXPECT_EQ(slurp(c.path), "%PDF-1.7 the document");
  EXPECT_EQ(mode_of(env.root()), 0700u);
  EXPECT_EQ(mode_of(c.path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(c.path), 0600u);
  EXPECT_TRUE(fs::exists(env.root() / ".trackerignore"));
  EXPECT_EQ(names_in(c.path.parent_path()), std::vector<std::string>{"scan.pdf"});
}

TEST_F(Staging, AgainLeavesOnlyTheLatestCopyAndOtherDocumentsAlone) {
  const auto a = import("first.pdf", "A");
  const auto b = import("other.txt", "B");
  const auto b_copy = stage(b).path;
  stage(a);
  // A stray file and a sub-folder in the document's folder: the file goes,
  // the non-empty folder stays (removal failures are ignored).
  const fs::path folder = env.root() / ("doc-" + std::to_string(a));
  spill(folder / "stray", "x");
  fs::create_directories(folder / "sub" / "inner");
  rename_original(a, "second.pdf");
  const auto second = stage(a, STAGE_FOR_SHARE);
  EXPECT_EQ(second.path.filename(), "second.pdf");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"second.pdf", "sub"}));
  // The same name twice: one file, the latest bytes.
  stage(a);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"second.pdf", "sub"}));
  EXPECT_EQ(slurp(b_copy), "B");
}

TEST_F(Staging, ALinkPlantedAsTheCopyIsReplacedNotFollowed) {
  const auto id = import("scan.pdf", "secret");
  const fs::path folder = env.root() / ("doc-" + std::to_string(id));
  fs::create_directories(folder);
  const fs::path elsewhere = env.tmp() / "elsewhere.txt";
  spill(elsewhere, "untouched");
  fs::create_symlink(elsewhere, folder / "scan.pdf");
  const auto c = stage(id);
  EXPECT_FALSE(fs::is_symlink(c.path));
  EXPECT_EQ(slurp(c.path), "secret");
  EXPECT_EQ(slurp(elsewhere), "untouched");
}

TEST_F(Staging, RefusesASymlinkedOrSquattedRoot) {
  const auto id = import("scan.pdf", "secret");
  const fs::path target = env.tmp() / "target";
  fs::create_directories(target);
  fs::create_symlink(target, env.root());
  auto e = error_of([&] { stage(id); });
  EXPECT_EQ(e.kind, core::ErrorKind::Io);
  EXPECT_TRUE(e.message.starts_with("File error: ")) << e.message;
  EXPECT_TRUE(fs::is_empty(target));
  // Clearing removes the link itself and never what it points to.
  spill(target / "keep", "k");
  vault::clear_staging();
  EXPECT_FALSE(fs::exists(fs::symlink_status(env.root())));
  EXPECT_TRUE(fs::exists(target / "keep"));

  // A folder of that name owned by someone else (only root can make one).
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directories(env.root());
  ASSERT_EQ(::chown(env.root().c_str(), 65534, 65534), 0);
  e = error_of([&] { stage(id); });
  EXPECT_EQ(e.message, "File error: " + env.root().string() + " belongs to another user");
  EXPECT_TRUE(fs::is_empty(env.root()));
  vault::clear_staging();
  EXPECT_TRUE(fs::exists(env.root()));  // theirs to keep
}

TEST_F(Staging, Refusals) {
  const auto bare = v.ok("create_document", {{"new", {{"title", "Note"}, {"category", "Other"}}}})["id"];
  EXPECT_EQ(error_of([&] { stage(bare.get<std::int64_t>(), STAGE_FOR_SHARE); }),
            core::app_error(core::ErrorKind::Io, "This entry has no stored file to share."));
  EXPECT_EQ(error_of([&] { stage(bare.get<std::int64_t>(), STAGE_FOR_DRAG_OUT); }).message,
            "This entry has no stored file to drag out.");
  EXPECT_EQ(error_of([&] { stage(9999); }), core::app_error(core::ErrorKind::Validation, "Document not found."));
  // A blob that fails its tag leaves no copy behind.
  const auto id = import("scan.pdf", "secret bytes");
  const auto blob = v.dir.path() / v.ok("get_document", {{"id", id}})["fileBlobPath"].get<std::string>();
  std::string bytes = slurp(blob);
  bytes.back() ^= 1;
  spill(blob, bytes);
  EXPECT_EQ(error_of([&] { stage(id); }).message, "Decryption failed: blob corrupt or key mismatch.");
  EXPECT_TRUE(fs::is_empty(env.root() / ("doc-" + std::to_string(id))));

  v.ok("lock");
  EXPECT_EQ(error_of([&] { stage(id); }), core::locked_error());
}

TEST_F(Staging, LockRemovesTheWholeTree) {
  const auto id = import("scan.pdf", "secret");
  stage(id);
  ASSERT_TRUE(fs::exists(env.root()));
  v.ok("lock");
  EXPECT_FALSE(fs::exists(env.root()));
  vault::clear_staging();  // nothing there: nothing happens
  EXPECT_FALSE(fs::exists(env.root()));
}

}  // namespace
}  // namespace lark::documents
