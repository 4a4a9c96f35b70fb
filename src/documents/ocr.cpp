// Text recognition over tesseract's C API, one engine per thread.
#include "documents/ocr.h"

#include <dlfcn.h>

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <string_view>

#include "core/error.h"
#include "documents/text.h"

namespace lark::documents {

namespace {

using core::ErrorKind;

constexpr std::string_view UNREADABLE = "Could not read the image for text extraction.";
constexpr std::string_view NO_LANGUAGE_DATA =
    "Text extraction isn't available on this computer (the English language data for tesseract is missing).";

core::AppError internal(std::string_view text) { return core::app_error(ErrorKind::Internal, std::string(text)); }

std::mutex g_dir_mu;
std::optional<std::filesystem::path> g_data_dir;
OcrStandIn g_stand_in;
std::atomic<std::int64_t> g_deadline_ms{std::chrono::milliseconds(OCR_PAGE_DEADLINE).count()};

std::optional<std::filesystem::path> data_dir() {
  std::lock_guard g(g_dir_mu);
  return g_data_dir;
}

OcrStandIn stand_in() {
  std::lock_guard g(g_dir_mu);
  return g_stand_in;
}

// Switches tesseract's own OpenMP threads off for the calling thread (the
// setting belongs to each thread). Pages run in parallel on the pool already,
// and OpenMP's idle workers spin: on a busy machine a page took ten times
// longer with them than without. The switch is looked up at run time, so a
// tesseract built without OpenMP needs nothing.
void single_threaded_recognition() {
  using SetLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels) set_levels(0);  // every parallel region runs on the thread that meets it
}

// Library-wide settings, made once before the first engine: tesseract and
// leptonica write warnings (a missing resolution, an unreadable file) to
// standard error, which is no place for them in a desktop application;
// failures are reported as errors instead.
void configure_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    if (TessBaseAPI* api = TessBaseAPICreate()) {
      TessBaseAPISetVariable(api, "debug_file", "/dev/null");
      TessBaseAPIDelete(api);
    }
  });
}

void end_engine(TessBaseAPI*& api) {
  if (!api) return;
  TessBaseAPIEnd(api);
  TessBaseAPIDelete(api);
  api = nullptr;
}

// This thread's engines, with the folder they were loaded from: the
// recogniser, and the orientation finder ("osd.traineddata"; none when that
// file is missing, and pages are then turned by how well they read).
struct Engine {
  TessBaseAPI* api = nullptr;
  TessBaseAPI* osd = nullptr;
  std::optional<std::filesystem::path> dir;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { reset(); }
  void reset() {
    end_engine(api);
    end_engine(osd);
  }
};

thread_local Engine t_engine;

// The engine of this thread, loaded for the current data folder. A failed
// load is not remembered, so language data installed later is found.
TessBaseAPI* engine() {
  configure_libraries();
  auto dir = data_dir();
  if (t_engine.api && t_engine.dir == dir) return t_engine.api;
  t_engine.reset();
  single_threaded_recognition();
  TessBaseAPI* api = TessBaseAPICreate();
  if (!api) throw internal("Could not start text extraction.");
  const std::string path = dir ? dir->string() : std::string();
  // The neural recogniser alone: the legacy one is slower to load, larger in
  // memory and less accurate on printed pages.
  if (TessBaseAPIInit2(api, dir ? path.c_str() : nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    TessBaseAPIDelete(api);
    throw internal(NO_LANGUAGE_DATA);
  }
  t_engine.api = api;
  // Orientation is found by the older pattern classifier, which only the
  // orientation data carries.
  if (TessBaseAPI* osd = TessBaseAPICreate()) {
    if (TessBaseAPIInit2(osd, dir ? path.c_str() : nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) == 0) {
      TessBaseAPISetPageSegMode(osd, tesseract::PSM_OSD_ONLY);
      t_engine.osd = osd;
    } else {
      TessBaseAPIDelete(osd);
    }
  }
  t_engine.dir = std::move(dir);
  return api;
}

struct PixOwner {
  Pix* pix = nullptr;
  ~PixOwner() {
    if (pix) pixDestroy(&pix);
  }
};

// The bytes leptonica needs to decode an image of this header: colour,
// colour-mapped and alpha images are held at 32 bits a pixel (a colour map may
// be removed into full colour), grey and one-bit images at their sample size;
// the PNG reader holds the raw rows besides the decoded image.
std::uint64_t decoded_bytes(l_int32 format, l_int32 w, l_int32 h, l_int32 bps, l_int32 spp, l_int32 cmap) {
  const auto pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  const auto bits = static_cast<std::uint64_t>(std::max<l_int32>(bps, 1));
  const std::uint64_t depth = (cmap || spp >= 2 || bits > 16) ? 32 : bits;
  std::uint64_t bytes = (static_cast<std::uint64_t>(w) * depth + 31) / 32 * 4 * static_cast<std::uint64_t>(h);
  if (format == IFF_PNG) bytes += pixels * bits * static_cast<std::uint64_t>(std::max<l_int32>(spp, 1)) / 8;
  return bytes;
}

// Decodes the image, refusing one too large to decode safely before any pixel
// is allocated, and scales it down to OCR_MAX_SIDE on its longer side (the
// full-size pixels are freed at once). Transparent images are laid on white,
// the way they look on screen.
Pix* decode(std::span<const std::uint8_t> image) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(image.data(), image.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) {
    throw internal(UNREADABLE);
  }
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > MAX_OCR_PIXELS ||
      decoded_bytes(format, w, h, bps, spp, cmap) > MAX_OCR_DECODED_BYTES) {
    throw core::app_error(ErrorKind::Validation, std::string(OCR_TOO_LARGE_MESSAGE));
  }
  PixOwner pix{pixReadMem(image.data(), image.size())};
  if (!pix.pix) throw internal(UNREADABLE);
  // The header and the decoded image must agree (a multi-image file is read
  // at its first image, whose header was checked).
  if (static_cast<std::uint64_t>(pixGetWidth(pix.pix)) * static_cast<std::uint64_t>(pixGetHeight(pix.pix)) >
      MAX_OCR_PIXELS) {
    throw core::app_error(ErrorKind::Validation, std::string(OCR_TOO_LARGE_MESSAGE));
  }
  if (pixGetDepth(pix.pix) == 32 && pixGetSpp(pix.pix) == 4) {
    Pix* flat = pixAlphaBlendUniform(pix.pix, 0xffffff00);
    if (!flat) throw internal(UNREADABLE);
    pixDestroy(&pix.pix);
    pix.pix = flat;
  }
  const l_int32 side = std::max(pixGetWidth(pix.pix), pixGetHeight(pix.pix));
  if (side > OCR_MAX_SIDE) {
    // Colour maps are removed first so the scaling works on real values; a
    // one-bit image scaled down becomes grey (anti-aliased), as a rendering does.
    if (pixGetColormap(pix.pix)) {
      Pix* plain = pixRemoveColormap(pix.pix, REMOVE_CMAP_BASED_ON_SRC);
      if (!plain) throw internal(UNREADABLE);
      pixDestroy(&pix.pix);
      pix.pix = plain;
    }
    const l_float32 factor = static_cast<l_float32>(OCR_MAX_SIDE) / static_cast<l_float32>(side);
    Pix* small = pixScale(pix.pix, factor, factor);
    if (!small) throw internal(UNREADABLE);
    pixDestroy(&pix.pix);
    pix.pix = small;
  }
  Pix* out = pix.pix;
  pix.pix = nullptr;
  return out;
}

// Why recognition of a page must stop, asked by tesseract at every word.
struct PageStop {
  const core::CancelToken* cancel;
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;

  bool requested() {
    if (cancel->cancelled()) return true;
    if (std::chrono::steady_clock::now() >= deadline) timed_out = true;
    return timed_out;
  }
  static bool callback(void* self, int /*words*/) { return static_cast<PageStop*>(self)->requested(); }
};

struct MonitorOwner {
  ETEXT_DESC* monitor = TessMonitorCreate();
  ~MonitorOwner() {
    if (monitor) TessMonitorDelete(monitor);
  }
};

constexpr float DEGREE = 3.14159265f / 180.0f;

// The tilt of a page is measured on a smaller black-and-white copy whose
// longer side is this long: the text lines of a letter page are still lines
// there, and the search takes tens of milliseconds.
constexpr int TILT_SIDE = 1000;
// Tilts are searched up to this many degrees either side of level, on the
// page as it is and on the page a quarter turned.
constexpr float MAX_TILT_DEGREES = 30.0f;
// The search's confidence (its best line alignment over its worst) below
// which the picture has no lines of text to go by and is left as it is. A
// scanned page of text scores above 5; a photographed one, whose lines are
// not quite parallel, near 2; noise and photographs without text near 0.
constexpr float MIN_TILT_CONFIDENCE = 1.5f;
// Smaller tilts are left to the recogniser, which reads them as well.
constexpr float MIN_TILT_TURNED = 0.5f;
// The orientation finder's confidence below which its answer is ignored, and
// at or above which it is taken without a second reading.
constexpr float MIN_ORIENTATION_CONFIDENCE = 2.0f;
constexpr float SURE_ORIENTATION_CONFIDENCE = 7.0f;
// A recognised word counts as read at this confidence (of 100) or more; a
// page is noise when less than half of its characters are in such words.
constexpr float READ_WORD_CONFIDENCE = 60.0f;

// How to level a page: quarter turns clockwise, then a turn of `degrees`
// (clockwise when positive).
struct Tilt {
  int quarter_turns = 0;
  float degrees = 0;
  bool lines = false;  // text lines were found to measure by
};

// The page's tilt from its text lines: the best-aligned of the page as it is
// and the page a quarter turned (text lines running down the page). A page
// without lines to measure is left as it is.
Tilt measure_tilt(Pix* page) {
  PixOwner grey{pixConvertTo8(page, 0)};
  if (!grey.pix) return {};
  const l_int32 side = std::max(pixGetWidth(grey.pix), pixGetHeight(grey.pix));
  const l_float32 factor = std::min(1.0f, static_cast<l_float32>(TILT_SIDE) / static_cast<l_float32>(side));
  PixOwner small{pixScale(grey.pix, factor, factor)};
  if (!small.pix) return {};
  // Even lighting first, so the paper of a photograph turns white and the
  // table around it does not decide the threshold.
  PixOwner even{pixBackgroundNormSimple(small.pix, nullptr, nullptr)};
  PixOwner ink{pixConvertTo1(even.pix ? even.pix : small.pix, 160)};
  if (!ink.pix) return {};
  // What is dark up to the picture's edge (the table around a photographed
  // page, a scanner lid's shadow) is no text.
  if (Pix* inner = pixRemoveBorderConnComps(ink.pix, 8)) {
    pixDestroy(&ink.pix);
    ink.pix = inner;
  }
  PixOwner turned{pixRotateOrth(ink.pix, 1)};
  Tilt best;
  float best_confidence = MIN_TILT_CONFIDENCE;
  for (int quarter = 0; quarter < 2; ++quarter) {
    Pix* candidate = quarter ? turned.pix : ink.pix;
    l_float32 angle = 0, confidence = 0;
    if (!candidate ||
        pixFindSkewSweepAndSearch(candidate, &angle, &confidence, 1, 1, MAX_TILT_DEGREES, 1.0f, 0.01f) != 0) {
      continue;
    }
    if (confidence > best_confidence) {
      best_confidence = confidence;
      best = Tilt{quarter, angle, true};
    }
  }
  return best;
}

// The page levelled by `tilt`: the page itself when it needs no turn, else
// a new image (grey, enlarged to hold the turned page, the corners brought in
// white); null when leptonica fails.
Pix* straighten(Pix* page, const Tilt& tilt) {
  const bool tilted = std::abs(tilt.degrees) >= MIN_TILT_TURNED;
  if (tilt.quarter_turns == 0 && !tilted) return page;
  PixOwner turned{tilt.quarter_turns ? pixRotateOrth(page, tilt.quarter_turns) : pixClone(page)};
  if (!turned.pix || !tilted) {
    Pix* out = turned.pix;
    turned.pix = nullptr;
    return out;
  }
  PixOwner grey{pixConvertTo8(turned.pix, 0)};
  if (!grey.pix) return nullptr;
  return pixRotate(grey.pix, tilt.degrees * DEGREE, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, pixGetWidth(grey.pix),
                   pixGetHeight(grey.pix));
}

// Which way up a levelled page reads: the quarter turns clockwise that make it
// upright, -1 when no orientation was found (no finder, too little text).
struct Orientation {
  int quarter_turns = -1;
  bool sure = false;
};

Orientation find_orientation(TessBaseAPI* osd, Pix* page) {
  if (!osd) return {};
  TessBaseAPISetImage2(osd, page);
  int degrees = 0;
  float confidence = 0, script_confidence = 0;
  const char* script = nullptr;
  const bool found = TessBaseAPIDetectOrientationScript(osd, &degrees, &confidence, &script, &script_confidence);
  TessBaseAPIClear(osd);
  if (!found || confidence < MIN_ORIENTATION_CONFIDENCE) return {};
  // The answer is how far the page is turned clockwise; it is turned back.
  return Orientation{(4 - degrees / 90 % 4) % 4, confidence >= SURE_ORIENTATION_CONFIDENCE};
}

// The text of one reading, with how much of it was read with confidence.
struct Reading {
  std::string text;
  std::size_t chars = 0;       // in words holding a letter or digit
  std::size_t read_chars = 0;  // of those, in words read with confidence
  bool noise() const { return chars == 0 || read_chars * 2 < chars; }
};

bool has_letter_or_digit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) {
    // Any byte of a non-ASCII character counts: letters of other alphabets.
    return (static_cast<unsigned char>(c) & 0x80) != 0 || std::isalnum(static_cast<unsigned char>(c));
  });
}

// Recognises the page turned `quarter_turns` clockwise.
Reading read_turned(TessBaseAPI* api, Pix* page, int quarter_turns, PageStop& stop,
                    std::chrono::milliseconds limit) {
  PixOwner turned{quarter_turns > 0 ? pixRotateOrth(page, quarter_turns) : pixClone(page)};
  if (!turned.pix) throw internal("Text extraction failed.");

  struct Cleanup {
    TessBaseAPI* api;
    TessResultIterator* it = nullptr;
    ~Cleanup() {
      if (it) TessResultIteratorDelete(it);
      TessBaseAPIClear(api);  // drops the image and the results, keeps the engine
    }
  } cleanup{api};

  MonitorOwner monitor;
  if (!monitor.monitor) throw internal("Could not start text extraction.");
  TessMonitorSetCancelFunc(monitor.monitor, &PageStop::callback);
  TessMonitorSetCancelThis(monitor.monitor, &stop);
  TessBaseAPISetImage2(api, turned.pix);
  const int status = TessBaseAPIRecognize(api, monitor.monitor);
  stop.cancel->check();
  if (status != 0) throw internal(stop.timed_out ? ocr_timed_out_message(limit) : std::string("Text extraction failed."));

  Reading out;
  cleanup.it = TessBaseAPIGetIterator(api);
  if (!cleanup.it) return out;
  // Reading the results back takes long on a page of noise: the same bounds.
  auto check_stop = [&] {
    if (stop.requested()) {
      stop.cancel->check();
      throw internal(ocr_timed_out_message(limit));
    }
  };
  do {
    check_stop();
    char* raw = TessResultIteratorGetUTF8Text(cleanup.it, tesseract::RIL_WORD);
    if (!raw) continue;
    const std::string_view word(raw);
    if (has_letter_or_digit(word)) {
      out.chars += word.size();
      if (TessResultIteratorConfidence(cleanup.it, tesseract::RIL_WORD) >= READ_WORD_CONFIDENCE) {
        out.read_chars += word.size();
      }
    }
    TessDeleteText(raw);
  } while (TessResultIteratorNext(cleanup.it, tesseract::RIL_WORD));
  TessResultIteratorDelete(cleanup.it);
  cleanup.it = TessBaseAPIGetIterator(api);
  if (!cleanup.it) return out;
  const auto level = tesseract::RIL_TEXTLINE;
  do {
    check_stop();
    char* raw = TessResultIteratorGetUTF8Text(cleanup.it, level);
    if (!raw) continue;
    std::string line = trim_unicode(raw);
    TessDeleteText(raw);
    if (line.empty()) continue;
    if (!out.text.empty()) out.text += '\n';
    out.text += line;
  } while (TessResultIteratorNext(cleanup.it, level));
  return out;
}

}  // namespace

void set_ocr_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard g(g_dir_mu);
  g_data_dir = std::move(dir);
}

void set_ocr_page_deadline(std::chrono::milliseconds deadline) { g_deadline_ms.store(deadline.count()); }

void set_ocr_stand_in(OcrStandIn s) {
  std::lock_guard g(g_dir_mu);
  g_stand_in = std::move(s);
}

std::string ocr_timed_out_message(std::chrono::milliseconds deadline) {
  const auto ms = deadline.count();
  const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                                           : std::to_string(ms) + " ms";
  return "Text extraction stopped: this page took longer than " + limit + " to read.";
}

std::string ocr_page(std::span<const std::uint8_t> image, const core::CancelToken& cancel) {
  if (image.empty()) throw core::app_error(ErrorKind::Validation, "No image bytes were received for OCR.");
  cancel.check();
  const std::chrono::milliseconds limit(g_deadline_ms.load());
  PageStop stop{&cancel, std::chrono::steady_clock::now() + limit};
  configure_libraries();
  PixOwner pix{decode(image)};
  if (auto fake = stand_in()) return fake(cancel);
  TessBaseAPI* api = engine();
  cancel.check();

  // The page is levelled first, then turned upright.
  const Tilt tilt = measure_tilt(pix.pix);
  Pix* level = straighten(pix.pix, tilt);
  if (!level) throw internal("Text extraction failed.");
  if (level != pix.pix) {
    pixDestroy(&pix.pix);
    pix.pix = level;
  }
  if (stop.requested()) {
    cancel.check();
    throw internal(ocr_timed_out_message(limit));
  }
  const Orientation found = find_orientation(t_engine.osd, pix.pix);
  if (stop.requested()) {
    cancel.check();
    throw internal(ocr_timed_out_message(limit));
  }

  const int turns = std::max(found.quarter_turns, 0);
  Reading best = read_turned(api, pix.pix, turns, stop, limit);
  // An orientation the finder was unsure of, or did not find, is checked by
  // the text it gives: a page with lines of text that read as mostly noise is
  // read again the other way up, within the same deadline. A picture without
  // lines (a photograph, speckles) is read once.
  if (best.noise() && !found.sure && tilt.lines) {
    Reading other = read_turned(api, pix.pix, (turns + 2) % 4, stop, limit);
    if (other.read_chars > best.read_chars) best = std::move(other);
  }
  // Text that is mostly noise (a photograph, a pattern, speckles) is no text:
  // it would only make the page look searchable.
  if (best.noise()) return {};
  return std::move(best.text);
}

}  // namespace lark::documents
