// What setup, import and delete put on disk, and in which order, before they
// answer success: every file that a crash must not lose is synced (and its
// folder entry with it) before anything that depends on it exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/dispatcher.h"
#include "support/app_env.h"
#include "support/file_ops.h"
#include "support/files.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using testing::FileOp;
using testing::RecordingFileOps;

// Drives the full command registry the way the shell does, with arguments sent as compact JSON
// text. documents() holds the state lock and needs an open session.
class DurableWrites : public ::testing::Test {
 protected:
  shell::Reply call(const char* name, const core::Json& args) {
    return dispatcher.call(name, shell::CallBody::json_text(core::dump_compact(args)));
  }
  std::int64_t documents() {
    std::lock_guard g(services.state.mu);
    auto st = services.state.session.db().prepare("SELECT count(*) FROM documents");
    st.step();
    return st.i64(0);
  }

  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  shell::Services services;
  shell::Dispatcher dispatcher{shell::build_registry(), services};
};

TEST_F(DurableWrites, SetupImportAndDeleteSyncBeforeAnswering) {
  // The rows run in order and share doc_id and blob. Setup opens the vault, import fills both
  // values, and delete uses them.
  const fs::path vault = env.root() / "vault";
  const fs::path source = env.root() / "scan.pdf";
  testing::spill(source, std::string(300000, 'x'));
  std::int64_t doc_id = 0;
  fs::path blob;

  struct Row {
    const char* name;
    std::function<shell::Reply()> run;
    // Checks the recorded operations; `seen` holds what the hook noted at each one.
    std::function<void(const std::vector<FileOp>&, const std::vector<std::string>&)> check;
  };
  const Row rows[] = {
      {"setup",
       [&] { return call("setup", {{"password", "password1"}, {"dataDir", vault.string()}}); },
       [&](const std::vector<FileOp>& ops, const std::vector<std::string>& seen) {
         std::string why;
         // Returns an index into ops, or a negative value with the reason in why. seen has one
         // entry per op, so the same index tells what the hook saw at that moment.
         long meta = testing::durable_replace(ops, vault / "vault.meta.json", why);
         ASSERT_GE(meta, 0) << why;
         EXPECT_EQ(seen[static_cast<std::size_t>(meta)], "no vault.db") << "metadata durable before the database exists";
         long pointer = testing::durable_replace(ops, env.app_folder() / "location.json", why);
         ASSERT_GE(pointer, 0) << why;
         // The application folder's pointer to the vault becomes durable only after the vault's
         // metadata.
         EXPECT_GT(pointer, meta);
         EXPECT_GE(testing::find_op(ops, "fsync", vault.parent_path()), 0) << "new vault folder's entry synced";
       }},
      {"import",
       [&] {
         // The blob's path comes back relative to the vault folder.
         auto r = call("import_document", {{"srcPath", source.string()}, {"new", {{"title", "Scan"}, {"category", "Other"}}}});
         if (r.ok) {
           auto d = core::Json::parse(r.json);
           doc_id = d["id"].get<std::int64_t>();
           blob = vault / d["fileBlobPath"].get<std::string>();
         }
         return r;
       },
       [&](const std::vector<FileOp>& ops, const std::vector<std::string>& seen) {
         // Written under a temporary name, synced, renamed into place: a crash
         // never leaves part of a file under the name a row will own.
         std::string why;
         long folder = testing::durable_replace(ops, blob, why);
         ASSERT_GE(folder, 0) << why;
         // find_op gives -1 when no matching operation was recorded.
         EXPECT_EQ(testing::find_op(ops, "create", blob), -1) << "never created under its final name";
         // At the point where the blob becomes durable, no row exists yet.
         EXPECT_EQ(seen[static_cast<std::size_t>(folder)], "0 documents") << "blob durable before its row commits";
         EXPECT_EQ(documents(), 1);
       }},
      {"delete",
       [&] { return call("delete_document", {{"id", doc_id}}); },
       [&](const std::vector<FileOp>& ops, const std::vector<std::string>& seen) {
         long gone = testing::find_op(ops, "unlink", blob);
         ASSERT_GE(gone, 0);
         // When the file is unlinked, the row is already gone. Its folder must then be synced
         // after the unlink, searching from that index onward.
         EXPECT_EQ(seen[static_cast<std::size_t>(gone)], "0 documents") << "row deleted before the file";
         EXPECT_GT(testing::find_op(ops, "fsync", blob.parent_path(), static_cast<std::size_t>(gone)), gone);
         EXPECT_FALSE(fs::exists(blob));
       }},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingFileOps rec;
    std::vector<std::string> seen;
    // Read once before the run. During setup the session is closed, so the hook checks for
    // vault.db instead of counting rows.
    const bool open = services.state.session.is_open();
    // Records one entry at every file operation, keeping seen aligned index by index with
    // rec.ops().
    rec.on_op = [&](std::size_t, const FileOp&) {
      if (!open) {
        seen.push_back(fs::exists(vault / "vault.db") ? "vault.db" : "no vault.db");
      } else {
        seen.push_back(std::to_string(documents()) + " documents");
      }
    };
    auto reply = row.run();
    ASSERT_TRUE(reply.ok) << reply.json;
    row.check(rec.ops(), seen);
  }
}

}  // namespace
}  // namespace lark::vault
