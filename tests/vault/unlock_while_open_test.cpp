// A second unlock of a vault that is open already — the saved sign-in runs
// beside the command worker — leaves the vault's files alone: an import
// writing its document file at that moment completes and reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "documents/files.h"
#include "platform/fake/fake_keyring.h"
#include "support/app_env.h"
#include "support/file_ops.h"
#include "support/files.h"
#include "encrypted_files/blob.h"
#include "vault/session.h"
#include "vault/signin.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using lark::testing::spill;

// Only ends a hang of the code under test; a passing run never waits for it.
constexpr auto kHangBound = std::chrono::seconds(60);

// Holds the first import at the moment its temporary file exists, until let go.
class HoldImport {
 public:
  explicit HoldImport(testing::RecordingFileOps& ops) {
    ops.on_op = [this](std::size_t, const testing::FileOp& op) {
      if (op.op != "create" || !op.path.filename().string().starts_with(".import-")) return;
      std::unique_lock lk(mu_);
      if (held_) return;
      held_ = true;
      temp_ = op.path;
      cv_.notify_all();
      cv_.wait_for(lk, kHangBound, [this] { return released_; });
    };
  }
  // Waits until the import holds; its temporary file's path.
  std::optional<fs::path> wait_held() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, kHangBound, [this] { return held_; })) return std::nullopt;
    return temp_;
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
  fs::path temp_;
};

TEST(UnlockWhileOpen, ASecondUnlockLeavesAnImportUnderWayAndTheFilesAlone) {
  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  AppState state;
  platform::FakeKeyring keyring;
  setup_vault(state, "password1", std::nullopt);
  set_remember_signin(state, &keyring, "password1", true);
  fs::path vault_dir = env.app_folder();
  // A temporary file left by an import that a crash cut short: an unlock of
  // the locked vault removes it, a second unlock of the open one does not.
  fs::create_directories(vault_dir / BLOB_FOLDER);
  const fs::path leftover = vault_dir / BLOB_FOLDER / ".import-00000000000000000000000000000000.part";
  spill(leftover, "left by a crash");
  const fs::path src = env.root() / "letter.txt";
  spill(src, "the letter");

  testing::RecordingFileOps ops;
  HoldImport hold(ops);
  std::optional<core::Json> imported;
  std::string import_error;
  std::thread importer([&] {
    try {
      documents::NewDocument doc;
      doc.title = "Letter";
      doc.category = "Other";
      imported = documents::import_document(state, src.string(), doc);
    } catch (const core::AppError& e) {
      import_error = e.message;
    }
  });
  const auto temp = hold.wait_held();
  ASSERT_TRUE(temp.has_value());
  std::string unlock_error;
  try {
    unlock_remembered(state, &keyring, nullptr);
  } catch (const core::AppError& e) {
    unlock_error = e.message;
  }
  EXPECT_TRUE(fs::exists(*temp));
  EXPECT_TRUE(fs::exists(leftover));
  hold.release();
  importer.join();
  EXPECT_EQ(unlock_error, "");
  ASSERT_TRUE(imported.has_value()) << import_error;
  const auto back = documents::read_document_blob(state, (*imported)["id"].get<std::int64_t>());
  EXPECT_EQ(std::string(back.begin(), back.end()), "the letter");

  // Locked, the same unlock tidies up as before.
  {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
  }
  unlock_remembered(state, &keyring, nullptr);
  EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
}  // namespace lark::vault
