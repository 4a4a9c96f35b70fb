// Every command that writes to a path the user chose refuses a destination
// inside the vault folder or the application folder, however the path reaches
// it, and writes nothing there.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_handoff.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "vault/destination.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lark::testing::slurp;
using lark::testing::spill;

// Every entry under `root` with its kind and, for files, a digest of its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = std::to_string(std::hash<std::string>{}(slurp(it->path())));
    }
  }
  return out;
}

class WriteDestinations : public ::testing::Test {
 protected:
  WriteDestinations() {
    fs::create_directories(app());
    spill(app() / "location.json", R"({"dataDir": ")" + vault().string() + R"("})");
    spill(vault() / "vault.meta.json", R"({"version":1})");
    printer->on_print = [](const fs::path& out, std::optional<platform::PageSize>, platform::PdfPrinter::Done done) {
      spill(out, "%PDF");
      done(std::nullopt);
    };
    v.services.platform.pdf = printer;
    spill(scratch.path() / "in.txt", "letter");
    doc = v.ok("import_document", {{"srcPath", (scratch.path() / "in.txt").string()},
                                   {"new", {{"title", "Letter"}, {"category", "Other"}}}})["id"]
              .get<std::int64_t>();
    blob = v.ok("get_document", {{"id", doc}})["fileBlobPath"].get<std::string>();
    appt = v.ok("create_appointment", {{"new", {{"title", "Exam"}, {"scheduledAt", "2025-03-01T14:30:00.000Z"}}}})["id"]
               .get<std::int64_t>();
    fs::create_symlink(vault(), scratch.path() / "to-vault");
    fs::create_symlink(vault() / "blobs", scratch.path() / "to-blobs");
    fs::create_symlink(vault() / "vault.meta.json", scratch.path() / "to-meta");
    fs::create_symlink(vault() / "blobs" / "not-yet.bin", scratch.path() / "dangling");
    fs::create_symlink("to-vault", scratch.path() / "relative-link");
  }

  fs::path vault() const { return v.dir.path(); }
  fs::path app() const { return env.app_folder(); }

  // Runs one writing command with `dest` as its destination.
  shell::Reply write_to(const std::string& cmd, const fs::path& dest) {
    if (cmd == "export_document") return v.call(cmd, {{"id", doc}, {"destPath", dest.string()}});
    if (cmd == "export_documents") return v.call(cmd, {{"ids", {doc}}, {"destDir", dest.string()}});
    if (cmd == "export_appointment_ics") return v.call(cmd, {{"id", appt}, {"destPath", dest.string()}});
    if (cmd == "export_journal_pdf") return v.call(cmd, {{"destPath", dest.string()}});
    return v.call(cmd, {{"destPath", dest.string()}});
  }

  testing::AppFolderEnv env;
  testing::StagingEnv staging;
  testing::OpenVault v;
  testing::TempDir scratch;
  std::shared_ptr<platform::FakePdfPrinter> printer = std::make_shared<platform::FakePdfPrinter>();
  std::int64_t doc = 0, appt = 0;
  std::string blob;
};

const char* const kWritingCommands[] = {"export_document", "export_documents", "export_appointment_ics",
                                        "export_journal_pdf", "create_backup"};

TEST_F(WriteDestinations, InsideTheVaultOrApplicationFolderIsRefusedAndNothingChanges) {
  const fs::path s = scratch.path();
  const fs::path vault_name = vault().filename();
  const std::vector<fs::path> dests = {
      vault() / "vault.meta.json",
      vault() / "vault.db",
      vault() / blob,
      vault(),
      vault() / "blobs" / "new.bin",
      vault() / "new-folder" / "deeper",
      s / "to-vault" / "vault.meta.json",        // a link on the way
      s / "relative-link" / "vault.db",          // a relative link on the way
      s / "to-blobs" / ".." / "vault.meta.json",  // ".." after a link: the vault, not `s`
      vault().parent_path() / "elsewhere" / ".." / vault_name / "vault.db",
      s / "." / "to-vault",
      s / "to-meta",   // the final component is a link into the vault
      s / "dangling",  // ... to a file that does not exist yet
      app() / "location.json",
      app(),
  };
  const auto vault_before = snapshot(vault());
  const auto app_before = snapshot(app());
  const auto scratch_before = snapshot(s);
  for (const char* cmd : kWritingCommands) {
    for (const auto& dest : dests) {
      SCOPED_TRACE(std::string(cmd) + " -> " + dest.string());
      auto r = write_to(cmd, dest);
      ASSERT_FALSE(r.ok);
      const Json e = Json::parse(r.json);
      EXPECT_EQ(e["kind"], "validation");
      EXPECT_EQ(e["message"],
                "Choose a location outside the vault folder and Larkspindle's application folder: "
                "the files there belong to the vault.");
    }
  }
  EXPECT_EQ(snapshot(vault()), vault_before);
  EXPECT_EQ(snapshot(app()), app_before);
  EXPECT_EQ(snapshot(s), scratch_before);
  auto back = v.call("read_document_blob", {{"id", doc}});
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "letter");
}

TEST_F(WriteDestinations, OutsideEveryCommandWrites) {
  for (const char* cmd : kWritingCommands) {
    SCOPED_TRACE(cmd);
    const fs::path dest = scratch.path() / "out" / cmd / "file";
    fs::create_directories(dest.parent_path());
    auto r = write_to(cmd, dest);
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_TRUE(fs::exists(dest));
  }
  // A link that leads out of the vault's neighbourhood is followed, not refused.
  fs::create_directories(scratch.path() / "real");
  fs::create_symlink(scratch.path() / "real", scratch.path() / "to-real");
  EXPECT_TRUE(write_to("export_document", scratch.path() / "to-real" / "x.txt").ok);
  EXPECT_EQ(slurp(scratch.path() / "real" / "x.txt"), "letter");
}

TEST(ResolveForWrite, FollowsLinksAndDotsLikeTheSystem) {
  testing::TempDir t;
  const fs::path root = fs::canonical(t.path());
  fs::create_directories(root / "a" / "b");
  fs::create_symlink(root / "a" / "b", root / "lb");
  fs::create_symlink("lb/../b", root / "chain");  // relative, through another link
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  struct Case {
    fs::path in;
    std::optional<fs::path> out;
  };
  const Case cases[] = {
      {root / "lb" / "f", root / "a" / "b" / "f"},
      {root / "lb" / ".." / "f", root / "a" / "f"},
      {root / "chain" / "f", root / "a" / "b" / "f"},
      {root / "missing" / "x" / "f", root / "missing" / "x" / "f"},
      {root / "a" / "." / "b" / "", root / "a" / "b"},
      {root / "loop1" / "f", std::nullopt},
      {fs::path(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(resolve_for_write(c.in), c.out);
  }
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(resolve_for_write("lb/f"), root / "a" / "b" / "f");
  fs::current_path(cwd);
}

}  // namespace
}  // namespace lark::vault
