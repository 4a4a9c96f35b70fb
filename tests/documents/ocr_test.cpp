// Text recognition: rendered fixtures read back, refusals, the missing
// language data, and several pages on the pool at once.
#include "documents/ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <sstream>

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include "shell/lifecycle.h"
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
const core::AppError kTooLarge = core::app_error(core::ErrorKind::Validation, std::string(OCR_TOO_LARGE_MESSAGE));

// A PNG whose header declares 20000 x 6000 pixels (and holds none).
const core::Bytes kHugeHeaderPng = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x4e, 0x20, 0x00, 0x00, 0x17, 0x70,
                                    0x08, 0x00, 0x00, 0x00, 0x00, 0x7c, 0xd8, 0xbd, 0x76, 0x00, 0x00, 0x00,
                                    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Page images made in memory with leptonica, so nothing large sits on disk.
struct PixHolder {
  Pix* pix;
  ~PixHolder() { pixDestroy(&pix); }
};

core::Bytes encode(Pix* pix, l_int32 format) {
  l_uint8* data = nullptr;
  size_t size = 0;
  const l_int32 failed = format == IFF_PNG ? pixWriteMemPng(&data, &size, pix, 0.0f)
                                           : pixWriteMemTiff(&data, &size, pix, format);
  EXPECT_EQ(failed, 0);
  core::Bytes out(data, data + size);
  lept_free(data);
  return out;
}

// A 10000 x 10000 grey page holding the rendered fixture enlarged four
// times, as a deflate TIFF (white compresses to almost nothing).
core::Bytes large_text_tiff() {
  const auto png = fixture("ocr_page.png");
  PixHolder page{pixReadMem(png.data(), png.size())};
  PixHolder text{pixScaleGrayLI(page.pix, 4.0f, 4.0f)};
  PixHolder canvas{pixCreate(10000, 10000, 8)};
  pixSetAll(canvas.pix);
  pixRasterop(canvas.pix, 400, 2000, pixGetWidth(text.pix), pixGetHeight(text.pix), PIX_SRC, text.pix, 0, 0);
  return encode(canvas.pix, IFF_TIFF_ZIP);
}

// Random noise: a one-bit image with `black` of a thousand pixels set, or an
// 8-bit grey one.
core::Bytes noise(int w, int h, int depth, l_int32 format, int black = 120) {
  PixHolder pix{pixCreate(w, h, depth)};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(0, 999), grey(0, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pixSetPixel(pix.pix, x, y, depth == 1 ? (d(rng) < black ? 1 : 0) : static_cast<l_uint32>(grey(rng)));
    }
  }
  return encode(pix.pix, format);
}

// The outcome of one page: its text, or its error.
struct Outcome {
  std::optional<std::string> text;
  std::optional<core::AppError> error;
};
Outcome read(const core::Bytes& image, const core::CancelToken& cancel = {}) {
  try {
    return Outcome{ocr_page(image, cancel), std::nullopt};
  } catch (const core::AppError& e) {
    return Outcome{std::nullopt, e};
  }
}

// Sets the page deadline for one scope.
struct DeadlineScope {
  explicit DeadlineScope(std::chrono::milliseconds d) { set_ocr_page_deadline(d); }
  ~DeadlineScope() { set_ocr_page_deadline(OCR_PAGE_DEADLINE); }
};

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
  // A cancelled call ends before anything is read.
  core::CancelSource source;
  const auto token = source.token();
  source.cancel();
  EXPECT_EQ(error_of([&] { ocr_page(fixture("ocr_page.png"), token); }), core::locked_error());
}

// Hostile and merely large page images: each ends with text or a clear error,
// bounded in memory by the header check and the scaling, and in time by the
// page's deadline (here zero for the images that are pure noise, so they stop
// at their first word instead of after a minute).
TEST(Ocr, LargeAndHostileImagesEndWithTextOrAClearError) {
  const auto big_tiff = large_text_tiff();
  ASSERT_LT(big_tiff.size(), 4u << 20);  // small on disk, 100 million pixels decoded
  auto truncated = big_tiff;
  truncated.resize(truncated.size() / 2);
  auto truncated_png = fixture("ocr_page.png");
  truncated_png.resize(truncated_png.size() / 2);

  const core::AppError timed_out = core::app_error(core::ErrorKind::Internal, ocr_timed_out_message({}));
  struct Case {
    const char* name;
    core::Bytes image;
    std::chrono::milliseconds deadline;
    std::optional<core::AppError> error;  // none: the page's words are read
  };
  const Case cases[] = {
      {"10000 px deflate TIFF of text", big_tiff, OCR_PAGE_DEADLINE, std::nullopt},
      {"3000 px one-bit noise TIFF", noise(3000, 3000, 1, IFF_TIFF_ZIP), {}, timed_out},
      {"2600 px grey noise PNG", noise(2600, 2600, 8, IFF_PNG), {}, timed_out},
      {"truncated TIFF", truncated, OCR_PAGE_DEADLINE, kUnreadable},
      {"truncated PNG", truncated_png, OCR_PAGE_DEADLINE, kUnreadable},
      {"PNG header claiming 20000 x 6000", kHugeHeaderPng, OCR_PAGE_DEADLINE, kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeadlineScope deadline(c.deadline);
    const Outcome got = read(c.image);
    if (c.error) {
      ASSERT_TRUE(got.error) << "read: " << got.text.value_or("");
      EXPECT_EQ(*got.error, *c.error);
    } else {
      ASSERT_TRUE(got.text) << got.error->message;
      expect_words(*got.text, {"page", "veteran", "knee", "service"});
    }
  }
}
// The record page as a scanner or a phone may deliver it. Turns and tilts are
// clockwise for positive degrees; every picture is made in memory from the
// upright page.
core::Bytes turned_page(float degrees) {
  const auto png = fixture("ocr_record.png");
  PixHolder page{pixReadMem(png.data(), png.size())};
  const int quarters = static_cast<int>(degrees) / 90;
  if (degrees == static_cast<float>(quarters * 90)) {
    PixHolder turned{pixRotateOrth(page.pix, quarters)};
    return encode(turned.pix, IFF_PNG);
  }
  PixHolder tilted{pixRotate(page.pix, degrees * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE,
                             pixGetWidth(page.pix), pixGetHeight(page.pix))};
  return encode(tilted.pix, IFF_PNG);
}

// A phone photograph of the page lying on a dark table: the paper a little
// grey, tilted 12 degrees, seen at a slant (its far edge narrower), slightly
// blurred, with sensor noise, as a JPEG.
core::Bytes photographed_page() {
  const auto png = fixture("ocr_record.png");
  PixHolder page{pixReadMem(png.data(), png.size())};
  PixHolder paper{pixMultConstantGray(page.pix, 0.9f) == 0 ? pixClone(page.pix) : nullptr};
  const int border = 400, w = pixGetWidth(paper.pix), h = pixGetHeight(paper.pix);
  PixHolder on_table{pixAddBorder(paper.pix, border, 70)};
  // The paper's corners and where the slant puts them: the top edge comes in
  // 8 % on each side, the bottom edge stays.
  Pta* from = ptaCreate(4);
  Pta* to = ptaCreate(4);
  const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& c : corners) {
    const float x = static_cast<float>(border) + c[0] * static_cast<float>(w);
    const float y = static_cast<float>(border) + c[1] * static_cast<float>(h);
    ptaAddPt(from, x, y);
    ptaAddPt(to, c[1] == 0 ? x + (c[0] == 0 ? 1.0f : -1.0f) * 0.08f * static_cast<float>(w) : x, y);
  }
  PixHolder slanted{pixProjectivePtaGray(on_table.pix, to, from, 70)};
  ptaDestroy(&from);
  ptaDestroy(&to);
  PixHolder tilted{pixRotate(slanted.pix, 12.0f * 3.14159265f / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_BLACK, 0, 0)};
  // Cut to the table, without the corners the turn brought in.
  const int inset = 300;
  Box* table = boxCreate(inset, inset, pixGetWidth(tilted.pix) - 2 * inset, pixGetHeight(tilted.pix) - 2 * inset);
  PixHolder framed{pixClipRectangle(tilted.pix, table, nullptr)};
  boxDestroy(&table);
  PixHolder blurred{pixBlockconv(framed.pix, 1, 1)};
  std::mt19937 rng(12);
  std::normal_distribution<float> grain(0, 10);
  for (int y = 0; y < pixGetHeight(blurred.pix); ++y) {
    for (int x = 0; x < pixGetWidth(blurred.pix); ++x) {
      l_uint32 v = 0;
      pixGetPixel(blurred.pix, x, y, &v);
      pixSetPixel(blurred.pix, x, y,
                  static_cast<l_uint32>(std::clamp(static_cast<float>(v) + grain(rng), 0.0f, 255.0f)));
    }
  }
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMemJpeg(&data, &size, blurred.pix, 80, 0), 0);
  core::Bytes out(data, data + size);
  lept_free(data);
  return out;
}

TEST(Ocr, ReadsThePageTurnedTiltedOrPhotographed) {
  const std::vector<std::string> key_words = {"private",   "medical", "record",    "veteran",
                                              "tinnitus",  "hearing", "knee",      "flexion",
                                              "audiology", "physician", "apnea",   "ibuprofen"};
  struct Case {
    const char* name;
    core::Bytes image;
  };
  const Case cases[] = {
      {"upright", turned_page(0)},
      {"tilted 5 degrees", turned_page(5)},
      {"tilted -5 degrees", turned_page(-5)},
      {"tilted 12 degrees", turned_page(12)},
      {"tilted -12 degrees", turned_page(-12)},
      {"tilted 20 degrees", turned_page(20)},
      {"tilted -20 degrees", turned_page(-20)},
      {"turned 90 degrees", turned_page(90)},
      {"turned 180 degrees", turned_page(180)},
      {"turned 270 degrees", turned_page(270)},
      {"turned 90 and tilted 12 degrees", turned_page(102)},
      {"turned 180 and tilted 12 degrees", turned_page(192)},
      {"photographed on a table", photographed_page()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_words(ocr_page(c.image), key_words);
  }
}

// Without the orientation data a page is turned by how well it reads: a
// reading that is mostly noise is tried the other way up.
TEST(Ocr, WithoutOrientationDataPagesAreTurnedByHowTheyRead) {
  std::string tessdata;
  {
    TessBaseAPI* api = TessBaseAPICreate();
    ASSERT_EQ(TessBaseAPIInit3(api, nullptr, "eng"), 0);
    tessdata = TessBaseAPIGetDatapath(api);
    TessBaseAPIEnd(api);
    TessBaseAPIDelete(api);
  }
  lark::testing::TempDir only_english;
  fs::create_symlink(fs::path(tessdata) / "eng.traineddata", only_english.path() / "eng.traineddata");
  set_ocr_data_dir(only_english.path());
  struct Restore {
    ~Restore() { set_ocr_data_dir(std::nullopt); }
  } restore;
  for (const float degrees : {90.0f, 180.0f}) {
    SCOPED_TRACE(degrees);
    expect_words(ocr_page(turned_page(degrees)), {"private", "veteran", "tinnitus", "ibuprofen"});
  }
}

// Recognition finds "words" in any picture; a page where most of them were
// not read with confidence has no text, so it never counts as searchable.
TEST(Ocr, TextThatIsMostlyNoiseIsNoText) {
  EXPECT_EQ(ocr_page(noise(800, 600, 8, IFF_PNG)), "");
  EXPECT_EQ(ocr_page(noise(900, 700, 1, IFF_PNG, 60)), "");
  // A page with a few lines still reads, short lines included.
  expect_words(ocr_page(fixture("ocr_page.png")), {"page", "1", "of", "10"});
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

// Recognitions that never finish on their own (a stand-in engine that waits
// for its cancel token): the asynchronous commands a user waits for still
// answer, and "lock" answers and ends every one of them, running or queued.
TEST(Ocr, StuckPagesNeitherBlockOtherCommandsNorTheLock) {
  lark::testing::OpenVault v;
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  set_ocr_stand_in([&](const core::CancelToken& cancel) -> std::string {
    {
      std::lock_guard g(mu);
      ++running;
    }
    cv.notify_all();
    cancel.wait();
    cancel.check();
    return "never";
  });
  struct Restore {
    ~Restore() { set_ocr_stand_in(nullptr); }
  } restore;

  constexpr int kPages = 4;
  std::vector<std::promise<shell::Reply>> pages(kPages);
  for (int i = 0; i < kPages; ++i) {
    ASSERT_TRUE(v.dispatcher->dispatch("ocr_page", shell::CallBody::raw(fixture("ocr_transparent.png")),
                                       [&, i](shell::Reply r) { pages[i].set_value(std::move(r)); }));
  }
  {
    // Every recognition thread is held.
    std::unique_lock g(mu);
    cv.wait(g, [&] { return running == static_cast<int>(shell::Dispatcher::RECOGNITION_THREADS); });
  }

  // The saved sign-in answers in its own time (here: none is saved).
  std::promise<shell::Reply> remembered;
  ASSERT_TRUE(v.dispatcher->dispatch("unlock_remembered", shell::CallBody::json_text("{}"),
                                     [&](shell::Reply r) { remembered.set_value(std::move(r)); }));
  remembered.get_future().get();

  // "lock" answers, and every page, the queued ones included, ends as locked.
  v.ok("lock");
  for (auto& p : pages) {
    const auto r = p.get_future().get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Json::parse(r.json), core::serialize_app_error(core::locked_error()));
  }

  // Closing the window ends a page under way too, so quitting never waits for it.
  std::promise<shell::Reply> last;
  ASSERT_TRUE(v.dispatcher->dispatch("ocr_page", shell::CallBody::raw(fixture("ocr_transparent.png")),
                                     [&](shell::Reply r) { last.set_value(std::move(r)); }));
  {
    std::unique_lock g(mu);
    cv.wait(g, [&] { return running == static_cast<int>(shell::Dispatcher::RECOGNITION_THREADS) + 1; });
  }
  shell::on_close_requested(v.services);
  shell::reset_quit_cleanup_for_testing();
  EXPECT_FALSE(last.get_future().get().ok);
}

}  // namespace
}  // namespace lark::documents
