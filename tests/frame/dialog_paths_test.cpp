// Where the file dialogs open, the name a save dialog offers and the path it
// answers.
#include <gtest/gtest.h>

#include <set>

#include "frame/dialog_paths.h"

using namespace lark::frame;

namespace {

// Sets only the default path and filters; every other option keeps its default.
DialogOptions save_options(std::optional<std::string> default_path, std::vector<DialogFilter> filters) {
  DialogOptions o;
  o.default_path = std::move(default_path);
  o.filters = std::move(filters);
  return o;
}

const DialogFilter kCalendar{"Calendar", {"ics"}};
const DialogFilter kImages{"Images", {"png", "jpg", "jpeg"}};

// Returns a PathTest that is true only for the listed paths. It is used in place of the existence
// checks for both files and folders.
PathTest among(std::set<std::string> paths) {
  return [paths = std::move(paths)](const std::string& p) { return paths.contains(p); };
}

}  // namespace

// save_target looks only at the first filter. If the chosen name lacks all of that filter's
// extensions (compared without case) and the filter is not "*", the first extension is appended.
// It asks before replacing only when that appended path exists, because the dialog already asked
// about the name as typed. Example: "cp-exam" becomes "cp-exam.ics", which exists, so ask is true;
// "cp-exam.txt" becomes "cp-exam.txt.ics", which does not exist, so ask is false.
TEST(SaveTarget, ANameTypedWithoutItsExtensionIsAskedAboutWhenTheExtendedFileExists) {
  const auto exists = among({"/home/vet/cp-exam.ics", "/home/vet/photo.png", "/home/vet/notes"});
  struct Case {
    const char* chosen;
    std::vector<DialogFilter> filters;
    const char* path;
    bool ask;
  } cases[] = {
      {"/home/vet/cp-exam", {kCalendar}, "/home/vet/cp-exam.ics", true},      // would replace unasked
      {"/home/vet/cp-exam.ics", {kCalendar}, "/home/vet/cp-exam.ics", false},  // the dialog itself asked
      {"/home/vet/cp-exam.ICS", {kCalendar}, "/home/vet/cp-exam.ICS", false},
      {"/home/vet/new-exam", {kCalendar}, "/home/vet/new-exam.ics", false},    // nothing to replace
      {"/home/vet/cp-exam.txt", {kCalendar}, "/home/vet/cp-exam.txt.ics", false},
      {"/home/vet/photo", {kImages}, "/home/vet/photo.png", true},            // the first extension is added
      {"/home/vet/photo.JPEG", {kImages}, "/home/vet/photo.JPEG", false},     // any of the filter's counts
      {"/home/vet/notes", {}, "/home/vet/notes", false},                      // no filter: as typed
      {"/home/vet/notes", {{"All files", {"*"}}}, "/home/vet/notes", false},
      {"/home/vet/cp-exam", {{"All", {"*"}}, kCalendar}, "/home/vet/cp-exam", false},  // only the first filter
      {"/media/usb/vault.tamrick", {{"Backup", {"larkspindle", "tamrick"}}}, "/media/usb/vault.tamrick", false},
  };
  for (const auto& c : cases) {
    const SaveTarget t = save_target(c.chosen, save_options(std::nullopt, c.filters), exists);
    EXPECT_EQ(t.path, c.path) << c.chosen;
    EXPECT_EQ(t.ask_before_replacing, c.ask) << c.chosen;
  }
}

// The folder is chosen in order. First the default path itself if it is an existing folder, given
// as a plain path or a file URI. Next the parent of a full file path if that parent exists. Then
// the last-used folder if it still exists, then Documents if it is named and exists, then home. A
// bare file name skips straight to the last-used folder.
TEST(DialogStart, TheNamedFolderElseTheLastUsedElseDocumentsElseHome) {
  const auto folders = among({"/home/vet", "/home/vet/Documents", "/media/usb/claims", "/tmp/out"});
  const std::optional<std::string> last = "/media/usb/claims";
  struct Case {
    std::optional<std::string> default_path;
    bool save;
    std::optional<std::string> last_used;
    std::string documents;
    std::optional<std::string> folder;
  } cases[] = {
      {std::nullopt, false, std::nullopt, "/home/vet/Documents", "/home/vet/Documents"},
      {std::nullopt, false, last, "/home/vet/Documents", "/media/usb/claims"},
      {std::nullopt, false, "/media/usb/gone", "/home/vet/Documents", "/home/vet/Documents"},  // unplugged
      {std::nullopt, false, std::nullopt, "", "/home/vet"},                      // no Documents folder known
      {std::nullopt, false, std::nullopt, "/home/vet/Dokumente", "/home/vet"},   // named but missing
      {"/tmp/out", false, last, "/home/vet/Documents", "/tmp/out"},               // a folder the page named
      {"file:///tmp/out", false, last, "/home/vet/Documents", "/tmp/out"},        // in either form
      {"exam.ics", true, last, "/home/vet/Documents", "/media/usb/claims"},       // a bare name
      {"/tmp/out/exam.ics", true, last, "/home/vet/Documents", "/tmp/out"},       // a full path
      {"/tmp/missing/exam.ics", true, std::nullopt, "/home/vet/Documents", "/home/vet/Documents"},
  };
  for (const auto& c : cases) {
    DialogOptions o;
    o.default_path = c.default_path;
    const DialogStart s = dialog_start(o, c.save, c.last_used, c.documents, "/home/vet", folders);
    EXPECT_EQ(s.folder, c.folder) << c.default_path.value_or("(none)") << " last " << c.last_used.value_or("(none)");
  }
  // When none of the candidate folders exists, including home, no folder is given and the dialog
  // picks its own.
  EXPECT_EQ(dialog_start({}, false, std::nullopt, "", "/nowhere", folders).folder, std::nullopt);
}

// A save dialog offers the last part of the default path, decoded if it is a file URI, with the
// first filter's extension appended when it is missing. Non-UTF-8 bytes are kept. With no default
// path there is no name.
TEST(DialogStart, ASaveDialogOffersTheNameWithItsExtension) {
  const auto none = among({});
  const std::pair<DialogOptions, std::optional<std::string>> cases[] = {
      {save_options("cp-exam.ics", {kCalendar}), "cp-exam.ics"},
      {save_options("cp-exam", {kCalendar}), "cp-exam.ics"},
      {save_options("/tmp/out/Benefits summary.pdf", {{"PDF", {"pdf"}}}), "Benefits summary.pdf"},
      {save_options("backup", {}), "backup"},
      {save_options("file:///tmp/caf%E9", {{"PDF", {"pdf"}}}), "caf\xE9.pdf"},
      {save_options(std::nullopt, {kCalendar}), std::nullopt},
  };
  for (const auto& [o, name] : cases) EXPECT_EQ(dialog_start(o, true, std::nullopt, "", "/", none).name, name);
  // An open dialog offers no name.
  EXPECT_EQ(dialog_start(save_options("cp-exam.ics", {kCalendar}), false, std::nullopt, "", "/", none).name,
            std::nullopt);
}

// For files it remembers the parent of the first choice, and "/" for a file at the root. For a
// folder choice it remembers the folder itself. An empty choice remembers nothing.
TEST(DialogStart, TheRememberedFolderIsWhereTheChoiceWas) {
  EXPECT_EQ(folder_to_remember({"/media/usb/claims/a.pdf", "/tmp/b.pdf"}, false), "/media/usb/claims");
  EXPECT_EQ(folder_to_remember({"/a.pdf"}, false), "/");
  EXPECT_EQ(folder_to_remember({"/media/usb/exports"}, true), "/media/usb/exports");
  EXPECT_EQ(folder_to_remember({}, false), std::nullopt);
}
