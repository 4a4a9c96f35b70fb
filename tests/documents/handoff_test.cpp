// Handing documents to the desktop through the ports (preview, share, drag-out)
// and the PDF export of the print view: what is staged, what the ports are
// asked, and what reaches the destination.
#include "documents/handoff.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <thread>

#include "core/fd.h"
#include "platform/fake/fake_handoff.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/test_vault.h"

namespace lark::documents {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lark::testing::error_of;
using lark::testing::slurp;
using lark::testing::spill;

class Handoff : public ::testing::Test {
 protected:
  // The fakes are installed before any test body runs, so every command sent through v reaches
  // these objects, and the test can both read what they recorded and change how they answer.
  Handoff() {
    auto& p = v.services.platform;
    p.previewer = previewer;
    p.share = share;
    p.drag_out = drag;
  }
  // Writes the bytes to a file in the vault's temporary folder, then imports that file with
  // category "Other" and returns the new entry's id, so the entry has a stored file under the
  // original name.
  std::int64_t import(const std::string& name, const std::string& bytes, const std::string& title) {
    const fs::path src = v.dir.path() / name;
    spill(src, bytes);
    return v.ok("import_document", {{"srcPath", src.string()}, {"new", {{"title", title}, {"category", "Other"}}}})["id"]
        .get<std::int64_t>();
  }
  // An entry made without a file, used to reach each command's "no stored file" error.
  std::int64_t bare() {
    return v.ok("create_document", {{"new", {{"title", "Note"}, {"category", "Other"}}}})["id"].get<std::int64_t>();
  }

  testing::StagingEnv env;
  testing::OpenVault v;
  std::shared_ptr<platform::FakePreviewer> previewer = std::make_shared<platform::FakePreviewer>();
  std::shared_ptr<platform::FakeSharePicker> share = std::make_shared<platform::FakeSharePicker>();
  std::shared_ptr<platform::FakeDragOut> drag = std::make_shared<platform::FakeDragOut>();
};

TEST_F(Handoff, PreviewShowsTheStagedCopyWithItsTitleAndLockClosesIt) {
  const auto id = import("scan.pdf", "%PDF the scan", "My scan");
  EXPECT_EQ(v.ok("quick_look_document", {{"id", id}}), Json(nullptr));
  ASSERT_EQ(previewer->shown.size(), 1u);
  // The staged copy keeps the imported file name inside a folder named "doc-" plus the id, so id 1
  // gives root/doc-1/scan.pdf, and it holds the decrypted bytes.
  EXPECT_EQ(previewer->shown[0].first, env.root() / ("doc-" + std::to_string(id)) / "scan.pdf");
  EXPECT_EQ(previewer->shown[0].second, "My scan");
  EXPECT_EQ(slurp(previewer->shown[0].first), "%PDF the scan");

  // The check for a stored file comes before the previewer is called, so the shown list still
  // holds the single earlier entry.
  EXPECT_EQ(v.err("quick_look_document", {{"id", bare()}})["message"], "This entry has no stored file to preview.");
  EXPECT_EQ(previewer->shown.size(), 1u);

  // Locking closes the open preview, dismisses the share picker and removes the whole staging
  // root, including every staged copy.
  v.ok("lock");
  EXPECT_EQ(previewer->closes, 1);
  EXPECT_EQ(share->dismissals, 1);
  EXPECT_FALSE(fs::exists(env.root()));
}

// No decrypted copy is written for a preview that cannot open, and one whose
// previewer fails to start is removed again.
TEST_F(Handoff, PreviewWritesNoCopyThatCannotBeShown) {
  const auto id = import("scan.pdf", "%PDF the scan", "My scan");
  const fs::path folder = env.root() / ("doc-" + std::to_string(id));

  // When the previewer says it cannot show the file, it was asked with the file name alone, and
  // the staging folder is never written.
  previewer->can_show = false;
  EXPECT_EQ(v.err("quick_look_document", {{"id", id}}),
            core::serialize_app_error(core::internal_error(std::string(NO_PREVIEWER_MESSAGE))));
  EXPECT_EQ(previewer->asked, std::vector<std::string>{"scan.pdf"});
  EXPECT_FALSE(fs::exists(folder));

  previewer->can_show = true;
  // A failure to start is wrapped as "Preview couldn't open: " plus the port's message, and the
  // folder written for it is removed again.
  previewer->fail_show = "Failed to launch";
  EXPECT_EQ(v.err("quick_look_document", {{"id", id}}),
            core::serialize_app_error(core::internal_error("Preview couldn't open: Failed to launch")));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(previewer->shown.empty());

  // With the failure cleared, the same entry opens and the staged copy is written at the expected
  // path.
  previewer->fail_show.reset();
  EXPECT_EQ(v.ok("quick_look_document", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(slurp(folder / "scan.pdf"), "%PDF the scan");
}

TEST_F(Handoff, ShareHandsTheAnchorOverAndAnswersWithTheMainThread) {
  const auto id = import("letter.txt", "dear VA", "Letter");
  // The anchor arguments ax, ay, aw and ah reach the share picker as the rectangle's x, y, width
  // and height.
  const Json args = {{"id", id}, {"ax", 100}, {"ay", 40}, {"aw", 80}, {"ah", 24}};
  EXPECT_EQ(v.ok("share_document", args), Json(nullptr));
  ASSERT_EQ(share->shown.size(), 1u);
  EXPECT_EQ(share->shown[0].first.filename(), "letter.txt");
  const auto a = share->shown[0].second;
  EXPECT_EQ((std::vector<double>{a.x, a.y, a.width, a.height}), (std::vector<double>{100, 40, 80, 24}));

  // A message answered by the main thread becomes an internal error carrying that same text.
  share->answer = platform::MainAnswer{"The window isn't available."};
  EXPECT_EQ(v.err("share_document", args),
            core::serialize_app_error(core::internal_error("The window isn't available.")));
  share->answer = std::nullopt;  // no answer in time counts as success
  EXPECT_EQ(v.ok("share_document", args), Json(nullptr));
  EXPECT_EQ(v.err("share_document", {{"id", bare()}, {"ax", 0}, {"ay", 0}, {"aw", 1}, {"ah", 1}})["message"],
            "This entry has no stored file to share.");
}

TEST_F(Handoff, DragNeedsAButtonDownBeforeAnythingIsStaged) {
  const auto id = import("scan.pdf", "bytes", "Scan");
  // A false answer means no mouse button is held, which is an error; an empty answer is not.
  drag->down = false;
  EXPECT_EQ(v.err("drag_document_out", {{"id", id}}),
            core::serialize_app_error(core::internal_error("No drag in progress.")));
  drag->down = std::nullopt;  // the main thread is busy: no drag and no error
  EXPECT_EQ(v.ok("drag_document_out", {{"id", id}}), Json(nullptr));
  // Neither case stages anything, since the button check comes before the copy is written.
  EXPECT_FALSE(fs::exists(env.root()));
  EXPECT_TRUE(drag->started.empty());

  // With a button down, the staged copy is handed to the drag, and it holds the stored bytes.
  drag->down = true;
  EXPECT_EQ(v.ok("drag_document_out", {{"id", id}}), Json(nullptr));
  ASSERT_EQ(drag->started.size(), 1u);
  EXPECT_EQ(slurp(drag->started[0]), "bytes");
  EXPECT_EQ(v.err("drag_document_out", {{"id", bare()}})["message"], "This entry has no stored file to drag out.");
}

// ---------------------------------------------------------------------------
// PDF export.

class PdfExport : public ::testing::Test {
 protected:
  // Each test prints through this one fake, and a test can reset platform.pdf to export with no
  // printer at all.
  PdfExport() { platform.pdf = printer; }
  // A printer that writes `bytes` and reports `failure`, at once.
  void print_writes(std::string bytes, std::optional<std::string> failure = std::nullopt) {
    // Each print records its requested page size, then writes the file unless the bytes are empty
    // and a failure is set. So ("", "") writes nothing and reports an empty failure, while ("",
    // nullopt) writes an empty file and reports success.
    printer->on_print = [this, bytes, failure](const fs::path& out, std::optional<platform::PageSize> size,
                                               platform::PdfPrinter::Done done) {
      sizes.push_back(size);
      if (!bytes.empty() || !failure) spill(out, bytes);
      done(failure);
    };
  }
  // The bound is how long the export waits for the printer's done call; 20 seconds by default, and
  // a test shortens it to force a time-out.
  void run(const fs::path& dest, std::optional<double> w = std::nullopt, std::optional<double> h = std::nullopt,
           std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    export_journal_pdf(platform, dest.string(), w, h, bound);
  }
  // Names are sorted so the comparison does not depend on the order in which the directory is
  // read.
  std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir;
  platform::Platform platform;
  std::shared_ptr<platform::FakePdfPrinter> printer = std::make_shared<platform::FakePdfPrinter>();
  // One entry per print call, in call order; an empty entry means the print was asked for no page
  // size.
  std::vector<std::optional<platform::PageSize>> sizes;
};

TEST_F(PdfExport, WritesThePrintIntoANewFolderAndSizesPagesOnlyWhenBothSizesCount) {
  print_writes("%PDF-1.5 journal");
  // Neither "new" nor "deeper" exists yet, so the export has to create both folders.
  const fs::path dest = dir.path() / "new" / "deeper" / "journal.pdf";
  ::testing::internal::CaptureStderr();
  run(dest, 612, 792);
  // One log line naming the destination is written to stderr for each export.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tamrick] export_journal_pdf -> " + dest.string() + "\n");
  EXPECT_EQ(slurp(dest), "%PDF-1.5 journal");
  EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"journal.pdf"});  // no temporary left
  ASSERT_TRUE(sizes.at(0));
  EXPECT_EQ(sizes[0]->width, 612);
  EXPECT_EQ(sizes[0]->height, 792);

  // Each of these lacks one side or has a side too small to count, as a width of 1 or a height of
  // 0.5, so none of them is printed with a page size.
  const std::pair<std::optional<double>, std::optional<double>> unsized[] = {
      {std::nullopt, 792}, {612, std::nullopt}, {1, 792}, {612, 0.5}, {std::nullopt, std::nullopt}};
  for (const auto& [w, h] : unsized) run(dest, w, h);
  // The one sized print plus the five unsized ones gives six recorded calls.
  ASSERT_EQ(sizes.size(), 6u);
  for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_FALSE(sizes[i]) << i;

  // Through the command, with the vault locked.
  testing::OpenVault v;
  v.services.platform.pdf = printer;
  v.ok("lock");
  const fs::path again = dir.path() / "again.pdf";
  // A null pageWidth is accepted and treated like one that was not sent.
  EXPECT_EQ(v.ok("export_journal_pdf", {{"destPath", again.string()}, {"pageWidth", nullptr}}), Json(nullptr));
  EXPECT_EQ(slurp(again), "%PDF-1.5 journal");
}

TEST_F(PdfExport, AFailedPrintLeavesTheDestinationAsItWas) {
  const fs::path dest = dir.path() / "journal.pdf";
  // This earlier content must survive every failed export below.
  spill(dest, "the earlier export");
  struct Case {
    std::string bytes;
    std::optional<std::string> failure;
    std::string message;
  };
  // A reported failure passes its text through after "PDF export failed: "; an empty failure text
  // is replaced by a fixed message; and a success that leaves an empty file counts as empty
  // output.
  const Case cases[] = {
      {"%PDF partial", "Error printing: no space", "PDF export failed: Error printing: no space"},
      {"", "", "PDF export failed: the page could not be rendered to PDF"},
      {"", std::nullopt, "PDF export failed: the PDF came back empty"},
  };
  for (const auto& c : cases) {
    print_writes(c.bytes, c.failure);
    ::testing::internal::CaptureStderr();
    // The log line is written even when the export then fails.
    const auto e = error_of([&] { run(dest); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tamrick] export_journal_pdf -> " + dest.string() + "\n");
    EXPECT_EQ(e, core::app_error(core::ErrorKind::Io, c.message));
    EXPECT_EQ(slurp(dest), "the earlier export");
    // The folder still holds only the destination, so no partial or temporary file is left behind.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"journal.pdf"});
  }

  // A print that never started, and no printer at all.
  printer->on_print = [](const fs::path&, std::optional<platform::PageSize>, platform::PdfPrinter::Done) {};
  EXPECT_EQ(error_of([&] { run(dest); }).message, "PDF export failed: PDF export did not start.");
  // With no printer installed, the error names the web view as unavailable.
  platform.pdf.reset();
  EXPECT_EQ(error_of([&] { run(dest); }).message, "PDF export failed: the web view is unavailable");

  // A folder that cannot be made, and a destination that is a folder (refused
  // before anything is printed).
  spill(dir.path() / "file", "x");
  // A regular file named "file" in the middle of the path makes creating the folder fail.
  EXPECT_TRUE(error_of([&] { run(dir.path() / "file" / "sub" / "j.pdf"); })
                  .message.starts_with("Couldn't create the export folder: "));
  platform.pdf = printer;
  print_writes("%PDF");
  fs::create_directories(dir.path() / "taken.pdf" / "inside");
  // A folder at the destination is a Validation error, not Io, and it is refused before the
  // printer is called.
  EXPECT_EQ(error_of([&] { run(dir.path() / "taken.pdf"); }),
            core::app_error(core::ErrorKind::Validation,
                            "Can't save there: it is a folder, not a regular file. Choose a file name to save to."));
  // Nothing new appears: the taken folder and the stray file are left as they were.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file", "journal.pdf", "taken.pdf"}));
}

TEST_F(PdfExport, AFinishAfterTheTimeOutWritesNothing) {
  const fs::path dest = dir.path() / "journal.pdf";
  // The default fake records the call without finishing it, so the 50 ms bound runs out.
  EXPECT_EQ(error_of([&] { run(dest, 612, 792, std::chrono::milliseconds(50)); }),
            core::app_error(core::ErrorKind::Io, "PDF export failed: the PDF render timed out"));
  ASSERT_EQ(printer->calls.size(), 1u);
  // The print finishes late: its file goes, the destination never appears.
  auto late = std::move(printer->calls[0]);
  std::thread([&] {
    std::error_code ec;
    // The error is ignored so the late write can go ahead whether or not the folder is still
    // there.
    fs::create_directories(late.out.parent_path(), ec);
    spill(late.out, "%PDF late");
    late.done(std::nullopt);
  }).join();
  EXPECT_FALSE(fs::exists(dest));
  // The destination's folder stays empty, so the late file was not moved in.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The last step on its own: the printed file moves into the folder held for
// the destination, whatever that folder's path names by then.
TEST_F(PdfExport, ThePrintedFileMovesIntoTheHeldFolder) {
  fs::create_directories(dir.path() / "printing");
  fs::create_directories(dir.path() / "chosen");
  fs::create_directories(dir.path() / "elsewhere");
  spill(dir.path() / "printing" / "print.pdf", "%PDF held");
  spill(dir.path() / "printing" / "empty.pdf", "");
  // The printed file is looked up by name relative to this descriptor.
  core::Fd from(::open((dir.path() / "printing").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The destination is opened as a file in the chosen folder; its folder and name are what
  // place_printed_pdf writes into, and errno failures are mapped to file errors.
  auto dest = vault::open_write_destination((dir.path() / "chosen" / "out.pdf").string(), std::nullopt,
                                            vault::DestinationKind::File, false,
                                            [](int err) { return core::file_error_errno(err); });
  // The chosen folder's name now leads elsewhere.
  fs::rename(dir.path() / "chosen", dir.path() / "moved");
  // The old path "chosen" now points to "elsewhere", so a move that went by path would land in the
  // wrong folder.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "chosen");

  // An empty file and a missing one both give the same empty-output error.
  EXPECT_EQ(error_of([&] { place_printed_pdf(from.get(), "empty.pdf", dest.folder, dest.name); }).message,
            "PDF export failed: the PDF came back empty");
  EXPECT_EQ(error_of([&] { place_printed_pdf(from.get(), "missing.pdf", dest.folder, dest.name); }).message,
            "PDF export failed: the PDF came back empty");
  place_printed_pdf(from.get(), "print.pdf", dest.folder, dest.name);
  // The file lands in the held folder, now named "moved", and not where the symlink points.
  EXPECT_EQ(slurp(dir.path() / "moved" / "out.pdf"), "%PDF held");
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
  // The printed file is gone from its source folder, so it was moved rather than copied.
  EXPECT_FALSE(fs::exists(dir.path() / "printing" / "print.pdf"));
}

}  // namespace
}  // namespace lark::documents
