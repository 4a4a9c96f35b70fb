// Text recognition over tesseract's C API, one engine per thread.
#include "documents/ocr.h"

#include <dlfcn.h>

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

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

std::optional<std::filesystem::path> data_dir() {
  std::lock_guard g(g_dir_mu);
  return g_data_dir;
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

// This thread's engine, with the folder it was loaded from.
struct Engine {
  TessBaseAPI* api = nullptr;
  std::optional<std::filesystem::path> dir;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { reset(); }
  void reset() {
    if (!api) return;
    TessBaseAPIEnd(api);
    TessBaseAPIDelete(api);
    api = nullptr;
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
  t_engine.dir = std::move(dir);
  return api;
}

struct PixOwner {
  Pix* pix = nullptr;
  ~PixOwner() {
    if (pix) pixDestroy(&pix);
  }
};

// Decodes the image, refusing one too large to decode safely before any
// pixel is allocated. Transparent images are laid on white, the way they
// look on screen.
Pix* decode(std::span<const std::uint8_t> image) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(image.data(), image.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) {
    throw internal(UNREADABLE);
  }
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > MAX_OCR_PIXELS) throw internal(UNREADABLE);
  Pix* pix = pixReadMem(image.data(), image.size());
  if (!pix) throw internal(UNREADABLE);
  if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) {
    Pix* flat = pixAlphaBlendUniform(pix, 0xffffff00);
    pixDestroy(&pix);
    if (!flat) throw internal(UNREADABLE);
    pix = flat;
  }
  return pix;
}

}  // namespace

void set_ocr_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard g(g_dir_mu);
  g_data_dir = std::move(dir);
}

std::string ocr_page(std::span<const std::uint8_t> image) {
  if (image.empty()) throw core::app_error(ErrorKind::Validation, "No image bytes were received for OCR.");
  TessBaseAPI* api = engine();
  PixOwner pix{decode(image)};

  struct Cleanup {
    TessBaseAPI* api;
    TessResultIterator* it = nullptr;
    ~Cleanup() {
      if (it) TessResultIteratorDelete(it);
      TessBaseAPIClear(api);  // drops the image and the results, keeps the engine
    }
  } cleanup{api};

  TessBaseAPISetImage2(api, pix.pix);
  if (TessBaseAPIRecognize(api, nullptr) != 0) throw internal("Text extraction failed.");

  std::string out;
  cleanup.it = TessBaseAPIGetIterator(api);
  if (!cleanup.it) return out;
  const auto level = tesseract::RIL_TEXTLINE;
  do {
    char* raw = TessResultIteratorGetUTF8Text(cleanup.it, level);
    if (!raw) continue;
    std::string line = trim_unicode(raw);
    TessDeleteText(raw);
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  } while (TessResultIteratorNext(cleanup.it, level));
  return out;
}

}  // namespace lark::documents
