// Every command that writes to a path the user chose refuses a destination
// inside the vault folder or the application folder, however the path reaches
// it (a link, a relative link, a ".." after a link or after a folder that does
// not exist yet), and writes nothing there. A destination that is a second
// name (a hard link) of one of the vault's files is replaced, never written
// through: the vault's file keeps its bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_handoff.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "vault/auto_backup.h"
#include "vault/backup_status.h"
#include "vault/destination.h"
#include "vault/schema.h"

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
    fs::create_directories(vault() / "aux");
    fs::create_symlink(vault() / "aux", scratch.path() / "to-aux");
    fs::create_symlink(app(), scratch.path() / "to-app");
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

// Destinations that reach into the vault or application folder.
std::vector<fs::path> inside_destinations(const fs::path& s, const fs::path& vault, const fs::path& app,
                                          const std::string& blob) {
  const fs::path vault_name = vault.filename();
  return {
      vault / "vault.meta.json",
      vault / "vault.db",
      vault / blob,
      vault,
      vault / "blobs" / "new.bin",
      vault / "new-folder" / "deeper",
      s / "to-vault" / "vault.meta.json",        // a link on the way
      s / "relative-link" / "vault.db",          // a relative link on the way
      s / "to-blobs" / ".." / "vault.meta.json",  // ".." after a link: the vault, not `s`
      vault.parent_path() / "elsewhere" / ".." / vault_name / "vault.db",
      s / "." / "to-vault",
      s / "to-meta",   // the final component is a link into the vault
      s / "dangling",  // ... to a file that does not exist yet
      app / "location.json",
      app,
      // A link reached after a folder that does not exist yet: once the
      // writer has made "new", "new/.." is `s` and the link is followed.
      s / "new" / ".." / "to-blobs",
      s / "new" / ".." / "to-blobs" / "copy.bin",
      s / "new" / ".." / "to-aux",
      s / "new" / "deeper" / ".." / ".." / "to-vault",
      s / "new" / ".." / "to-vault" / "vault.meta.json",
      s / "new" / ".." / "to-app",
      s / "new" / ".." / "relative-link" / "file",
  };
}

TEST_F(WriteDestinations, InsideTheVaultOrApplicationFolderIsRefusedAndNothingChanges) {
  const fs::path s = scratch.path();
  const auto dests = inside_destinations(s, vault(), app(), blob);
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

// The folder for automatic backups: refused when it is chosen, and again when
// a backup runs with such a folder already stored; nothing is written there.
TEST_F(WriteDestinations, TheAutomaticBackupFolderIsRefusedInsideTooAndNothingIsWritten) {
  const fs::path s = scratch.path();
  // The vault's database changes with the stored setting; its other files may not.
  auto files = [this] {
    auto all = snapshot(vault());
    std::erase_if(all, [](const auto& e) { return e.first.starts_with("vault.db") || e.first == vault::AUTO_BACKUP_STATUS_FILE; });
    return all;
  };
  const auto vault_before = files();
  const auto app_before = snapshot(app());
  const auto scratch_before = snapshot(s);
  for (const auto& dest : inside_destinations(s, vault(), app(), blob)) {
    SCOPED_TRACE("set_auto_backup_dir -> " + dest.string());
    auto r = v.call("set_auto_backup_dir", {{"dir", dest.string()}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(Json::parse(r.json)["kind"], "validation");
  }
  const auto status_file = vault() / vault::AUTO_BACKUP_STATUS_FILE;
  for (const auto& dest : {s / "new" / ".." / "to-blobs", s / "new" / ".." / "to-aux", s / "new" / ".." / "to-vault",
                           s / "new" / ".." / "to-app"}) {
    SCOPED_TRACE("automatic backup -> " + dest.string());
    vault::set_meta(v.db(), "auto_backup_dir", dest.string());
    vault::run_auto_backup_now(v.session());
    ASSERT_TRUE(vault::wait_for_auto_backup_copies(std::chrono::seconds(60)));
    EXPECT_EQ(slurp(status_file).substr(0, 4), "err\t");
  }
  EXPECT_EQ(files(), vault_before);
  EXPECT_EQ(snapshot(app()), app_before);
  EXPECT_EQ(snapshot(s), scratch_before);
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
  // A link that leads out of the vault's neighbourhood is followed, not refused,
  // also after a folder that does not exist yet.
  fs::create_directories(scratch.path() / "real");
  fs::create_symlink(scratch.path() / "real", scratch.path() / "to-real");
  EXPECT_TRUE(write_to("export_document", scratch.path() / "to-real" / "x.txt").ok);
  EXPECT_EQ(slurp(scratch.path() / "real" / "x.txt"), "letter");
  auto r = write_to("export_documents", scratch.path() / "made" / ".." / "to-real");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(slurp(scratch.path() / "real" / "in.txt"), "letter");
}

// What must stay of a vault file that a hard link outside the vault shares:
// its inode under its own name and its bytes. The database is written by the
// backup's checkpoint, so only its first 16 bytes (the salt, which no write
// changes) are compared for it.
struct Kept {
  ino_t ino = 0;
  std::string bytes;
  bool operator==(const Kept&) const = default;
};

Kept kept(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  std::string bytes = slurp(p);
  if (p.filename() == "vault.db") bytes.resize(16);
  return {st.st_ino, bytes};
}

TEST_F(WriteDestinations, AHardLinkToAVaultFileIsReplacedNotWrittenThrough) {
  v.db().exec("PRAGMA wal_checkpoint(TRUNCATE);");  // "vault.db" holds its header
  const fs::path s = scratch.path();
  const std::vector<fs::path> targets = {vault() / "vault.meta.json", vault() / "vault.db", vault() / blob};
  std::map<fs::path, Kept> before;
  for (const auto& t : targets) before[t] = kept(t);
  ASSERT_GE(before[vault() / "vault.db"].bytes.size(), 16u);

  for (const char* cmd : kWritingCommands) {
    for (const auto& target : targets) {
      SCOPED_TRACE(std::string(cmd) + " over a hard link to " + target.string());
      // export_documents writes into a folder: the link there has the name
      // the document's copy would take.
      const bool into_folder = std::string(cmd) == "export_documents";
      const fs::path dest = into_folder ? s / "folder" : s / "hard-link";
      const fs::path link = into_folder ? dest / "in.txt" : dest;
      fs::create_directories(link.parent_path());
      fs::remove(link);
      fs::create_hard_link(target, link);

      auto r = write_to(cmd, dest);
      ASSERT_TRUE(r.ok) << r.json;
      EXPECT_EQ(kept(target), before[target]);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      if (!into_folder) {
        EXPECT_EQ(st.st_nlink, 1u);  // the link's name now holds the new file
      }
      fs::remove(link);
    }
  }
  auto back = v.call("read_document_blob", {{"id", doc}});
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "letter");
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
      {root / "missing" / ".." / "lb" / "f", root / "a" / "b" / "f"},
      {root / "missing" / "x" / ".." / ".." / "chain", root / "a" / "b"},
      {root / "missing" / "x" / ".." / "lb", root / "missing" / "lb"},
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
