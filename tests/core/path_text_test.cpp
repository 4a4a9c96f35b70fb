// Paths carried as text: UTF-8 paths as themselves, any other bytes as a file
// URI that comes back as the same bytes.
#include <gtest/gtest.h>

#include "core/args.h"
#include "core/error.h"
#include "core/path_text.h"

using namespace lark::core;

// Valid UTF-8 passes unchanged in both directions, so '%', '#', '?', spaces and relative paths
// stay literal; such a path is never turned into a URI.
TEST(PathText, Utf8PathsTravelAsThemselves) {
  for (const char* p : {"/home/vet/DD-214.pdf", "/tmp/My Records/caf\u00e9 100%.pdf", "/tmp/a#b?c", "/",
                        "/tmp/\U0001F4C4 scan.pdf", "relative/name.txt"}) {
    EXPECT_EQ(path_to_text(p), p);
    EXPECT_EQ(path_from_text(p), p);
  }
}

// One invalid byte turns the whole path into a file URI in which every non-ASCII byte is escaped,
// valid sequences too, along with space, '%', '#' and '?', using uppercase hex.
TEST(PathText, OtherBytesTravelAsAnEscapedFileUriAndComeBackWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/caf\xE9.pdf", "file:///tmp/caf%E9.pdf"},                        // Latin-1 é
      {"/tmp/\xE9t\xE9 100%/a b#c?.pdf", "file:///tmp/%E9t%E9%20100%25/a%20b%23c%3F.pdf"},
      {"/tmp/\xC3\xA9\xFF", "file:///tmp/%C3%A9%FF"},                        // valid letters escaped too
      {"/tmp/\xED\xA0\x80", "file:///tmp/%ED%A0%80"},                        // an encoded surrogate
      {"/tmp/\xC0\x80", "file:///tmp/%C0%80"},                               // overlong
      {"/tmp/\xE2\x82", "file:///tmp/%E2%82"},                               // cut short
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(path_to_text(path), text);
    // Because the URI is all ASCII, it can always travel as UTF-8 text.
    EXPECT_TRUE(is_valid_utf8(text));
  }
  // Decoding gives back the exact original bytes.
  for (const auto& [path, text] : cases) EXPECT_EQ(path_from_text(text), path) << text;
}

// Text the page appends to a URI is not escaped, and a '%' that is not followed by two hex digits
// stays a literal '%', as with "100%/" and a trailing "%4".
TEST(PathText, FileUrisThePageExtendedStillDecode) {
  // The page joins names onto a chosen folder ("/Larkspindle Export …").
  EXPECT_EQ(path_from_text("file:///home/caf%E9/Larkspindle Export 2026-12-15 10-00-00/Documents"),
            "/home/caf\xE9/Larkspindle Export 2026-12-15 10-00-00/Documents");
  EXPECT_EQ(path_from_text("file:///tmp/100%/x%4"), "/tmp/100%/x%4");
}

// A file URI with a host, with no path, with a relative path, or with an escaped NUL throws
// ArgCause.
TEST(PathText, FileUrisWithoutALocalAbsolutePathOrWithNulAreRefused) {
  for (const char* bad : {"file://host/tmp/a", "file://", "file://relative%E9", "file:///tmp/a%00b"}) {
    EXPECT_THROW(path_from_text(bad), ArgCause) << bad;
  }
  // Read through Args, the same refusal is wrapped with the key and command names and quotes the
  // text it was given.
  const Args a = Args::from_json_text("import_document", R"({"srcPath":"file:///tmp/a%00b"})");
  try {
    (void)a.path("srcPath");
    FAIL();
  } catch (const ArgError& e) {
    EXPECT_EQ(e.text, "invalid args `srcPath` for command `import_document`: invalid value: string "
                      "\"file:///tmp/a%00b\", expected a path without a NUL byte");
  }
}

// path accepts either form; a non-string value or a missing key throws ArgError.
TEST(PathText, ArgsReadAPathInEitherForm) {
  const Args a = Args::from_json_text("c", R"({"p":"/tmp/x y.pdf","u":"file:///tmp/caf%E9.pdf","n":5})");
  EXPECT_EQ(a.path("p"), "/tmp/x y.pdf");
  EXPECT_EQ(a.path("u"), "/tmp/caf\xE9.pdf");
  EXPECT_THROW((void)a.path("n"), ArgError);
  EXPECT_THROW((void)a.path("absent"), ArgError);
}

// A stored folder setting must be plain text (empty is allowed); the file-URI form is refused with
// AppError.
TEST(PathText, OnlyTextFoldersCanBeKeptAsSettings) {
  EXPECT_NO_THROW(check_storable_folder("/media/usb/caf\u00e9"));
  EXPECT_NO_THROW(check_storable_folder(""));
  EXPECT_THROW(check_storable_folder("file:///media/usb/caf%E9"), AppError);
}
