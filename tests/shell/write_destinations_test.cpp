// Every command that writes to a path the user chose refuses a destination
// inside the vault folder or the application folder, however the path reaches
// it (a link, a relative link, a ".." after a link or after a folder that does
// not exist yet), and writes nothing there. A destination that is a second
// name (a hard link) of one of the vault's files is replaced, never written
// through: the vault's file keeps its bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_handoff.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/test_vault.h"
#include "vault_operations/auto_backup.h"
#include "vault/backup_status.h"
#include "file_safety/destination.h"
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
    // A read after the last write, as the page makes one: the database's
    // shared index then already holds the mark the exports' reads take.
    v.ok("list_appointments", Json::object());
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
      EXPECT_EQ(e["message"], std::string(INSIDE_PROTECTED_FOLDER_MESSAGE));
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

// Where a destination leads, walked on descriptors: the deepest folder that
// exists (by its real path) and what would be made below it.
TEST(WalkDestination, FollowsLinksAndDotsLikeTheSystem) {
  testing::TempDir t;
  const fs::path root = fs::canonical(t.path());
  fs::create_directories(root / "a" / "b");
  fs::create_symlink(root / "a" / "b", root / "lb");
  fs::create_symlink("lb/../b", root / "chain");  // relative, through another link
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  // The whole path the walk reaches: the folder and the names to be made.
  auto reached = [](const fs::path& in) {
    auto w = walk_destination_for_testing(in.native(), DestinationKind::Folder);
    fs::path p = w.existing;
    for (const auto& m : w.missing) p /= m;
    return p;
  };
  struct Case {
    fs::path in;
    fs::path out;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reached(c.in), c.out);
  }
  EXPECT_THROW(reached(root / "loop1" / "f"), core::AppError);
  // A file's final name: a link is followed to the file it leads to.
  fs::create_symlink(root / "a" / "file.txt", root / "to-file");
  auto f = walk_destination_for_testing((root / "to-file").native(), DestinationKind::File);
  EXPECT_EQ(f.existing, (root / "a").string());
  EXPECT_EQ(f.name, "file.txt");
  auto d = walk_destination_for_testing((root / "lb" / "").native(), DestinationKind::File);
  EXPECT_EQ(d.name, std::nullopt);  // names a folder
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(reached("lb/f"), root / "a" / "b" / "f");
  fs::current_path(cwd);
}

// ---- paths the check must not be fooled by ----

// Makes folders one in the other below `base`, relative to descriptors, until
// the deepest one's path is `length` bytes long; returns that path.
std::string make_deep_chain(const fs::path& base, std::size_t length) {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = base.string();
  while (path.size() + 1 < length) {
    const std::string name(std::min<std::size_t>(255, length - path.size() - 1), 'd');
    EXPECT_EQ(::mkdirat(dir, name.c_str(), 0777), 0);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    path += "/" + name;
  }
  ::close(dir);
  return path;
}

// Removes the entry `name` of the folder `dir` with everything in it, by
// descriptors (for trees whose paths pass PATH_MAX).
void remove_tree_at(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0) return;
  int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return;
  if (DIR* d = ::fdopendir(sub)) {
    std::vector<std::string> names;
    while (const struct dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    }
    for (const auto& n : names) remove_tree_at(::dirfd(d), n.c_str());
    ::closedir(d);
  }
  ::unlinkat(dir, name, AT_REMOVEDIR);
}

// The vault's files, without those a backup or a stored setting may change.
std::map<std::string, std::string> vault_files(const fs::path& vault) {
  auto all = snapshot(vault);
  std::erase_if(all, [](const auto& e) {
    return e.first.starts_with("vault.db") || e.first == vault::AUTO_BACKUP_STATUS_FILE;
  });
  return all;
}

class LongResolvedPaths : public WriteDestinations {
 protected:
  LongResolvedPaths() {
    // "s/deep" leads to a chain of real folders about 4,000 bytes long; in
    // its last one, "d…d/V" and "d…d/A" lead to the vault and application
    // folders. The texts given are short; what they reach passes 4096 bytes.
    fs::create_directories(scratch.path() / "chain");
    const std::string deep = make_deep_chain(scratch.path() / "chain", 4000);
    EXPECT_EQ(deep.size(), 4000u);
    fs::create_symlink(deep, scratch.path() / "deep");
    const std::string inner(120, 'd');
    int last = ::open((scratch.path() / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::mkdirat(last, inner.c_str(), 0777), 0);
    EXPECT_EQ(::symlinkat(vault().c_str(), last, (inner + "/V").c_str()), 0);
    EXPECT_EQ(::symlinkat(app().c_str(), last, (inner + "/A").c_str()), 0);
    ::close(last);
    long_dir = scratch.path() / "deep" / inner;
    EXPECT_GT(deep.size() + 1 + inner.size() + 2, 4096u);
  }
  ~LongResolvedPaths() override {
    int s = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    remove_tree_at(s, "chain");
    ::close(s);
  }
  fs::path long_dir;
};

TEST_F(LongResolvedPaths, EveryWritingCommandRefusesTheVaultReachedPastPathMaxAndWritesOutside) {
  const auto vault_before = vault_files(vault());
  const auto app_before = snapshot(app());
  const std::vector<fs::path> inside = {long_dir / "V" / "vault.meta.json", long_dir / "V" / "vault.db",
                                        long_dir / "V" / blob, long_dir / "V", long_dir / "V" / "new" / "f",
                                        long_dir / "A" / "location.json"};
  for (const char* cmd : kWritingCommands) {
    for (const auto& dest : inside) {
      SCOPED_TRACE(std::string(cmd) + " -> " + dest.string());
      auto r = write_to(cmd, dest);
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(Json::parse(r.json)["message"], std::string(INSIDE_PROTECTED_FOLDER_MESSAGE));
    }
    // The file:// form of the same destination.
    auto r = write_to(cmd, "file://" + (long_dir / "V" / "vault.meta.json").string());
    ASSERT_FALSE(r.ok) << cmd;
    EXPECT_EQ(Json::parse(r.json)["message"], std::string(INSIDE_PROTECTED_FOLDER_MESSAGE)) << cmd;
  }
  // The folder for automatic backups: refused when chosen, and a backup with
  // such a folder already stored writes nothing there.
  for (const auto& dir : {long_dir / "V", long_dir / "V" / "backups", long_dir / "A"}) {
    SCOPED_TRACE(dir);
    auto r = v.call("set_auto_backup_dir", {{"dir", dir.string()}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(Json::parse(r.json)["kind"], "validation");
    vault::set_meta(v.db(), "auto_backup_dir", dir.string());
    vault::run_auto_backup_now(v.session());
    ASSERT_TRUE(vault::wait_for_auto_backup_copies(std::chrono::seconds(60)));
    EXPECT_EQ(slurp(vault() / vault::AUTO_BACKUP_STATUS_FILE).substr(0, 4), "err\t");
  }
  EXPECT_EQ(vault_files(vault()), vault_before);
  EXPECT_EQ(snapshot(app()), app_before);
  auto back = v.call("read_document_blob", {{"id", doc}});
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "letter");

  // Outside, the same long folders are written: nothing needs the resolved
  // path's text to be short.
  for (const char* cmd : kWritingCommands) {
    SCOPED_TRACE(cmd);
    const std::string folder = std::string(cmd) + "-out";
    auto r = write_to(cmd, long_dir / folder / "file");
    if (std::string(cmd) == "export_documents" || std::string(cmd) == "export_journal_pdf") {
      EXPECT_TRUE(r.ok) << r.json;  // these make their folders
    } else {
      EXPECT_FALSE(r.ok);  // the folder does not exist: the system's answer
      ::mkdirat(AT_FDCWD, (long_dir / folder).c_str(), 0777);
      r = write_to(cmd, long_dir / folder / "file");
      EXPECT_TRUE(r.ok) << r.json;
    }
    struct stat st {};
    EXPECT_EQ(::stat((long_dir / folder / "file").c_str(), &st), 0);
  }
  ASSERT_TRUE(v.call("set_auto_backup_dir", {{"dir", (long_dir / "auto").string()}}).ok);
  vault::run_auto_backup_now(v.session());
  ASSERT_TRUE(vault::wait_for_auto_backup_copies(std::chrono::seconds(60)));
  EXPECT_EQ(slurp(vault() / vault::AUTO_BACKUP_STATUS_FILE).substr(0, 3), "ok\t");
  EXPECT_EQ(vault_files(vault()), vault_before);
}

// ---- a folder swapped while the command runs ----

// "RACE/D", a plain folder, and "RACE/L", a link to the vault folder, change
// names (renameat2 with RENAME_EXCHANGE).
class SwappedFolder : public WriteDestinations {
 protected:
  SwappedFolder() {
    fs::create_directories(race() / "D");
    fs::create_symlink(vault(), race() / "L");
    race_fd = ::open(race().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~SwappedFolder() override { ::close(race_fd); }
  fs::path race() const { return scratch.path() / "RACE"; }
  void swap() const { ASSERT_EQ(::renameat2(race_fd, "D", race_fd, "L", RENAME_EXCHANGE), 0) << std::strerror(errno); }

  // Runs every writing command, and an automatic backup, with the swapped
  // folder as destination.
  void run_every_command() {
    for (const char* cmd : kWritingCommands) {
      write_to(cmd, std::string(cmd) == "export_documents" ? race() / "D" : race() / "D" / "vault.meta.json");
    }
    vault::run_auto_backup_now(v.session());
    ASSERT_TRUE(vault::wait_for_auto_backup_copies(std::chrono::seconds(60)));
  }

  int race_fd = -1;
};

// No temporary of a write was left in the vault folder.
void expect_no_temporaries(const fs::path& vault) {
  for (const auto& e : fs::directory_iterator(vault)) {
    const std::string n = e.path().filename().string();
    EXPECT_FALSE(n.starts_with(".lark-export-") || n.starts_with(".larkspindle-pdf-") ||
                 (n.starts_with(".") && n.ends_with(".tmp")))
        << n;
  }
}

TEST_F(SwappedFolder, AFolderSwappedRightAfterItWasCheckedIsStillTheOneWritten) {
  vault::set_meta(v.db(), "auto_backup_dir", (race() / "D").string());
  const auto vault_before = vault_files(vault());
  // Each destination is exchanged for the link to the vault at the worst
  // moment: after its folder was checked, before anything is written.
  set_destination_probe_for_testing([this] { swap(); });
  for (const std::string cmd : {"export_document", "export_documents", "export_appointment_ics", "export_journal_pdf",
                                "create_backup", "automatic backup"}) {
    SCOPED_TRACE(cmd);
    if (fs::is_symlink(race() / "D")) swap();  // "D" is the plain folder again
    if (cmd == "automatic backup") {
      vault::run_auto_backup_now(v.session());
      ASSERT_TRUE(vault::wait_for_auto_backup_copies(std::chrono::seconds(60)));
    } else {
      auto r = write_to(cmd, cmd == "export_documents" ? race() / "D" : race() / "D" / "vault.meta.json");
      EXPECT_TRUE(r.ok) << r.json;
    }
    // What was written is in the folder that was checked, now named "L".
    ASSERT_TRUE(fs::is_symlink(race() / "D"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(race() / "L")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << cmd;
    if (cmd == "automatic backup") {
      EXPECT_TRUE(vault::is_auto_backup_name(names[0])) << names[0];
    } else {
      EXPECT_EQ(names[0], cmd == "export_documents" ? "in.txt" : "vault.meta.json");
    }
    fs::remove(race() / "L" / names[0]);
    EXPECT_EQ(vault_files(vault()), vault_before);
    expect_no_temporaries(vault());
  }
  set_destination_probe_for_testing(nullptr);
  auto back = v.call("read_document_blob", {{"id", doc}});
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "letter");
}

TEST_F(SwappedFolder, AFolderExchangedInALoopNeverLetsAWriteIntoTheVault) {
  vault::set_meta(v.db(), "auto_backup_dir", (race() / "D").string());
  const auto vault_before = vault_files(vault());
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; i < 50'000'000 && !stop.load(); ++i) ::renameat2(race_fd, "D", race_fd, "L", RENAME_EXCHANGE);
  });
  for (int round = 0; round < 25; ++round) run_every_command();
  stop = true;
  swapper.join();
  EXPECT_EQ(vault_files(vault()), vault_before);
  expect_no_temporaries(vault());
  auto back = v.call("read_document_blob", {{"id", doc}});
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(std::string(back.bytes.begin(), back.bytes.end()), "letter");
}

// ---- texts and nodes refused ----

TEST_F(WriteDestinations, TextsThatAreNotAbsolutePathsOrArePastPathMaxAreRefusedAtOnce) {
  std::string huge;
  for (int i = 0; i < 32'000; ++i) huge += "a/";
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  const auto scratch_before = snapshot(scratch.path());
  const std::vector<std::string> texts = {"file:" + (scratch.path() / "x").string(),
                                          "FILE://" + (scratch.path() / "x").string(), "relative.txt",
                                          "sub/relative.txt", "/" + huge + "f"};
  for (const char* cmd : kWritingCommands) {
    for (const auto& text : texts) {
      SCOPED_TRACE(std::string(cmd) + " -> " + text.substr(0, 60));
      auto r = write_to(cmd, text);
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(Json::parse(r.json)["kind"], "validation") << r.json;
    }
  }
  for (const auto& text : texts) {
    auto r = v.call("set_auto_backup_dir", {{"dir", text}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(Json::parse(r.json)["kind"], "validation") << r.json;
  }
  // The long text is refused for its length, before any folder is looked at;
  // "lock" sent meanwhile is answered.
  auto pending = std::async(std::launch::async, [&] { return write_to("export_journal_pdf", "/" + huge + "f"); });
  EXPECT_TRUE(v.call("lock").ok);
  auto r = pending.get();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json)["message"], "That path is too long: the system accepts at most 4095 bytes.");
  fs::current_path(cwd);
  EXPECT_EQ(snapshot(scratch.path()), scratch_before);  // no "file:" folders made
}

TEST_F(WriteDestinations, APipeOrADeviceIsRefusedAndStaysAsItWas) {
  const fs::path fifo = scratch.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, scratch.path() / "to-pipe");
  struct stat null_before {};
  ASSERT_EQ(::stat("/dev/null", &null_before), 0);
  for (const char* cmd : {"export_document", "export_appointment_ics", "export_journal_pdf", "create_backup"}) {
    for (const fs::path& dest : {fifo, scratch.path() / "to-pipe", fs::path("/dev/null")}) {
      SCOPED_TRACE(std::string(cmd) + " -> " + dest.string());
      auto r = write_to(cmd, dest);
      ASSERT_FALSE(r.ok);
      const Json e = Json::parse(r.json);
      EXPECT_EQ(e["kind"], "validation");
      const bool device = dest == "/dev/null";
      EXPECT_EQ(e["message"], std::string("Can't save there: it is ") + (device ? "a device" : "a pipe") +
                                  ", not a regular file. Choose a file name to save to.");
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_ino, null_before.st_ino);
  EXPECT_EQ(st.st_rdev, null_before.st_rdev);
  // A link to a regular file is followed: the file it leads to is replaced,
  // the link stays.
  spill(scratch.path() / "real.txt", "old");
  fs::create_symlink(scratch.path() / "real.txt", scratch.path() / "to-real.txt");
  ASSERT_TRUE(write_to("export_document", scratch.path() / "to-real.txt").ok);
  EXPECT_EQ(slurp(scratch.path() / "real.txt"), "letter");
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "to-real.txt"));
}

}  // namespace
}  // namespace lark::vault
