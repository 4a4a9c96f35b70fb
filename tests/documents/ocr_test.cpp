// Text recognition: rendered fixtures read back, refusals, the missing
// language data, and several pages on the pool at once.
#include "documents/ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <future>
#include <sstream>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_vault.h"

namespace lark::documents {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lark::testing::error_of;

core::Bytes fixture(const std::string& name) {
  const char* src = std::getenv("LARK_SOURCE_DIR");
  const fs::path p = fs::path(src ? src : ".") / "tests" / "documents" / "data" / name;
  std::string s = lark::testing::slurp(p);
  EXPECT_FALSE(s.empty()) << "missing fixture " << p;
  return core::Bytes(s.begin(), s.end());
}

// Lower-cased words of ASCII letters and digits.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  return out;
}

void expect_words(const std::string& text, const std::vector<std::string>& wanted) {
  const auto got = words(text);
  for (const auto& w : wanted) {
    EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "no \"" << w << "\" in: " << text;
  }
}

const core::AppError kUnreadable =
    core::app_error(core::ErrorKind::Internal, "Could not read the image for text extraction.");

TEST(Ocr, ReadsARenderedPageLineByLine) {
  const std::string text = ocr_page(fixture("ocr_page.png"));
  // Two lines of text, joined with one line feed.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_EQ(words(first), (std::vector<std::string>{"page", "1", "of", "10"})) << text;
  expect_words(text.substr(text.find('\n')), {"the", "veteran", "reports", "knee", "pain", "service"});
}

TEST(Ocr, TransparentImagesAreReadOnWhite) {
  expect_words(ocr_page(fixture("ocr_transparent.png")), {"hearing", "exam", "summary"});
}

TEST(Ocr, Refusals) {
  EXPECT_EQ(error_of([] { ocr_page({}); }),
            core::app_error(core::ErrorKind::Validation, "No image bytes were received for OCR."));
  const std::string junk = "definitely not an image";
  EXPECT_EQ(error_of([&] { ocr_page(core::Bytes(junk.begin(), junk.end())); }), kUnreadable);
  // A PNG that declares 20000 x 6000 pixels is refused from its header alone.
  const core::Bytes huge = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                            0x52, 0x00, 0x00, 0x4e, 0x20, 0x00, 0x00, 0x17, 0x70, 0x08, 0x00, 0x00, 0x00, 0x00, 0x7c,
                            0xd8, 0xbd, 0x76, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  EXPECT_EQ(error_of([&] { ocr_page(huge); }), kUnreadable);
  // A truncated image fails cleanly too.
  auto half = fixture("ocr_page.png");
  half.resize(half.size() / 2);
  EXPECT_EQ(error_of([&] { ocr_page(half); }), kUnreadable);
}

TEST(Ocr, MissingLanguageDataIsItsOwnError) {
  lark::testing::TempDir empty;
  set_ocr_data_dir(empty.path());
  const auto e = error_of([] { ocr_page(fixture("ocr_page.png")); });
  set_ocr_data_dir(std::nullopt);
  EXPECT_EQ(e, core::app_error(core::ErrorKind::Internal,
                               "Text extraction isn't available on this computer (the English language data for "
                               "tesseract is missing)."));
  // Once the data is back, the same thread reads again.
  expect_words(ocr_page(fixture("ocr_transparent.png")), {"hearing"});
}

TEST(Ocr, CommandRunsWithoutAVaultAndSeveralPagesAtOnce) {
  lark::testing::OpenVault v;
  v.ok("lock");
  EXPECT_EQ(v.err("ocr_page", {{"image", Json::array()}}),
            Json({{"kind", "validation"}, {"message", "No image bytes were received for OCR."}}));
  const auto empty_body = v.dispatcher->call("ocr_page", shell::CallBody::raw({}));
  EXPECT_EQ(Json::parse(empty_body.json),
            Json({{"kind", "validation"}, {"message", "No image bytes were received for OCR."}}));
  EXPECT_EQ(v.err("ocr_page", {{"image", "abc"}}),
            Json("invalid args `image` for command `ocr_page`: invalid type: string \"abc\", expected a sequence"));

  const auto page = fixture("ocr_page.png");
  const auto clear = fixture("ocr_transparent.png");
  // The page sends the image as the raw body; a JSON byte array still works.
  std::vector<std::promise<shell::Reply>> replies(4);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const auto& img = i % 2 ? clear : page;
    shell::CallBody body = i < 2 ? shell::CallBody::raw(img)
                                 : shell::CallBody::json_text(core::dump_compact(Json{{"image", Json(img)}}));
    ASSERT_TRUE(v.dispatcher->dispatch("ocr_page", std::move(body),
                                       [&, i](shell::Reply r) { replies[i].set_value(std::move(r)); }));
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    auto r = replies[i].get_future().get();
    ASSERT_TRUE(r.ok) << r.json;
    expect_words(Json::parse(r.json).get<std::string>(), i % 2 ? std::vector<std::string>{"hearing", "exam"}
                                                                : std::vector<std::string>{"page", "veteran"});
  }
}

}  // namespace
}  // namespace lark::documents
