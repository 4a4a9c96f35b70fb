// Crash-safe writes: the order of the system calls, and what a failure leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/durable_file.h"
#include "core/error.h"
#include "support/file_ops.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace lark::core {
namespace {

namespace fs = std::filesystem;
using testing::RecordingFileOps;

// Counts every entry in the folder, not recursively, which is how the tests prove that nothing was
// left beside the target file.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The recorder is set up before the write so that it captures that write's system calls;
// durable_replace checks their order and gives a negative result, with why filled in, when the
// order is wrong.
TEST(DurableFile, ReplacesThroughATemporaryNameAndSyncsTheFolder) {
  testing::TempDir dir;
  const fs::path file = dir / "a.json";
  testing::spill(file, "old content");
  RecordingFileOps rec;
  write_file_durably(file, "new");
  EXPECT_EQ(testing::slurp(file), "new");
  EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
  std::string why;
  EXPECT_GE(testing::durable_replace(rec.ops(), file, why), 0) << why;
}

// Whatever step fails, the old content stays whole and no temporary file is left.
TEST(DurableFile, AFailedStepKeepsTheOldFile) {
  // One step is made to fail with EIO in each round, and each round uses a fresh folder so
  // leftovers from one round cannot hide in the next.
  for (const char* step : {"write", "fsync", "rename"}) {
    SCOPED_TRACE(step);
    testing::TempDir dir;
    const fs::path file = dir / "meta.json";
    testing::spill(file, "old content");
    RecordingFileOps rec;
    rec.fail(step, EIO);
    // The injected failure surfaces as AppError, not as a raw system error.
    EXPECT_THROW(write_file_durably(file, "new content"), AppError);
    EXPECT_EQ(testing::slurp(file), "old content");
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

// The final name is 254 bytes, so the leading dot and the ".<16 hex>.tmp" suffix cannot be added
// whole; the temporary name has to be cut to fit.
TEST(DurableFile, ALongNameStillGetsATemporaryName) {
  testing::TempDir dir;
  const fs::path file = dir / (std::string(250, 'n') + ".zip");
  write_file_durably(file, "archive");
  EXPECT_EQ(testing::slurp(file), "archive");
  EXPECT_EQ(entries(dir.path()), 1u);
}

// The test a clean-up uses before it removes a file as a temporary of ours:
// the names DurableFile makes (long names cut as it cuts them), nothing else.
TEST(DurableFile, TemporaryNamesAreRecognisedExactly) {
  testing::TempDir dir;
  for (const std::string& final_name : {std::string("claim.larkspindle"), std::string(250, 'n') + ".zip"}) {
    fs::path seen;
    // The constructor's callback receives the temporary path, which is recorded here to check that
    // it equals temp_path().
    DurableFile f(dir / final_name, 0600, [&](const fs::path& temp) { seen = temp; });
    EXPECT_EQ(seen, f.temp_path());
    // The check must also accept a temporary name that was cut short for a long final name.
    EXPECT_TRUE(is_temporary_name_of(f.temp_path().filename().string(), final_name)) << f.temp_path();
  }
  struct Case {
    const char* name;
    bool ours;
  };
  // Only a leading dot, the exact final name, a dot, 16 lowercase hex digits and ".tmp" count as
  // one of ours.
  for (const Case& c : {Case{".claim.larkspindle.0123456789abcdef.tmp", true},
                        Case{".claim.larkspindle.0123456789ABCDEF.tmp", false},   // not our hex
                        Case{".claim.larkspindle.0123456789abcde.tmp", false},    // too short
                        Case{".claim.larkspindle.0123456789abcdef0.tmp", false},  // too long
                        Case{"claim.larkspindle.0123456789abcdef.tmp", false},    // no leading dot
                        Case{".other.larkspindle.0123456789abcdef.tmp", false},   // another file's
                        Case{".claim.larkspindle.0123456789abcdef.part", false}}) {
    EXPECT_EQ(is_temporary_name_of(c.name, "claim.larkspindle"), c.ours) << c.name;
  }
}

// Destroying a DurableFile that was never committed removes its temporary and never creates the
// final name, so the folder ends up empty.
TEST(DurableFile, UncommittedLeavesNothing) {
  testing::TempDir dir;
  {
    DurableFile f(dir / "x.bin");
    f.write(std::string_view("partial"));
    // Data written before a commit goes only to the temporary path.
    EXPECT_TRUE(fs::exists(f.temp_path()));
  }
  EXPECT_EQ(entries(dir.path()), 0u);
}

// create_folders_durably returns true when it made something and false when everything already
// existed; each mkdir must be followed by an fsync of its parent.
TEST(DurableFile, FoldersAndRemovalAreSynced) {
  testing::TempDir dir;
  RecordingFileOps rec;
  const fs::path deep = dir / "a" / "b";
  EXPECT_TRUE(create_folders_durably(deep));
  EXPECT_FALSE(create_folders_durably(deep));
  auto ops = rec.ops();
  long made_a = testing::find_op(ops, "mkdir", dir / "a");
  long made_b = testing::find_op(ops, "mkdir", deep);
  ASSERT_GE(made_a, 0);
  ASSERT_GT(made_b, made_a);
  // The last argument to find_op starts the search after the mkdir, so only an fsync that comes
  // later counts.
  EXPECT_GT(testing::find_op(ops, "fsync", dir.path(), made_a), made_a);
  EXPECT_GT(testing::find_op(ops, "fsync", dir / "a", made_b), made_b);

  testing::spill(deep / "f", "x");
  EXPECT_TRUE(remove_file_durably(deep / "f"));
  ops = rec.ops();
  long gone = testing::find_op(ops, "unlink", deep / "f");
  ASSERT_GE(gone, 0);
  EXPECT_GT(testing::find_op(ops, "fsync", deep, gone), gone);
  // Removing a file that is already gone reports false rather than throwing.
  EXPECT_FALSE(remove_file_durably(deep / "f"));
  testing::spill(dir / "plain", "x");
  // A regular file in the middle of the path makes folder creation throw AppError.
  EXPECT_THROW(create_folders_durably(dir / "plain" / "sub"), AppError);
}

}  // namespace
}  // namespace lark::core
