// Text recognition: "ocr_page" on a 300-dpi US-letter page image (2550 x 3300
// pixels, about fifty lines of 11-point text), one page on the calling thread,
// and several pages dispatched at once to the recognition pool (one engine per
// worker thread). The page is rendered with ImageMagick (DejaVu Sans) when the
// benchmark starts; the time to load an engine is reported on its own.
//
// BM_AgainstCommandLine reads the same page with the `tesseract` command line
// (LSTM engine, English, one thread, as ocr_page runs) and reports its time
// over ours (`cli_over_ours`, above 1 when we are faster) and how many of its
// words we read too (`words_found`), on the upright page and on the page
// tilted, turned and photographed. BM_HostileImages reads large and hostile
// page images and reports each one's outcome and the process's peak memory
// rise (VmHWM) while it was read.
//
// Runs with: build/<dir>/bench/bench_ocr [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>

#include "core/error.h"
#include "core/json.h"
#include "documents/ocr.h"
#include "rss.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace lark;

constexpr int kLines = 50;

lark::testing::TempDir& scratch() {
  static lark::testing::TempDir dir;
  return dir;
}

// Runs a program and waits for it; true when it exits with 0. `out`, when
// given, receives its standard output.
bool run_program(std::vector<std::string> args, const std::string& out = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!out.empty()) {
      std::FILE* f = std::fopen(out.c_str(), "w");
      if (!f) ::_exit(126);
      ::dup2(::fileno(f), 1);
    }
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) ::dup2(::fileno(null), 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Renders the page and returns its PNG bytes (empty when ImageMagick fails).
core::Bytes render_page() {
  const std::string out = (scratch().path() / "page.png").string();
  std::vector<std::string> args = {"convert", "-size", "2550x3300", "xc:white", "-density", "300",
                                   "-units", "PixelsPerInch", "-font", "DejaVu-Sans", "-pointsize", "11",
                                   "-fill", "black"};
  const char* sentences[] = {
      "The veteran reports chronic knee pain since the parachute landing in 2009, worse on stairs.",
      "Range of motion is limited to 110 degrees of flexion; no instability on examination today.",
      "Hearing loss and tinnitus were noted at separation; audiology results are attached below.",
      "Sleep is disturbed three to four nights a week; the claimant uses a CPAP machine nightly."};
  for (int i = 0; i < kLines; ++i) {
    args.push_back("-annotate");
    args.push_back("+150+" + std::to_string(200 + i * 58));
    args.push_back(sentences[i % 4]);
  }
  args.push_back("-annotate");
  args.push_back("+1100+3200");
  args.push_back("Page 3 of 12");
  args.push_back("-colorspace");
  args.push_back("Gray");
  args.push_back(out);
  if (!run_program(args)) return {};
  std::string bytes = lark::testing::slurp(out);
  return core::Bytes(bytes.begin(), bytes.end());
}

const core::Bytes& page() {
  static const core::Bytes bytes = render_page();
  return bytes;
}

// Loading the language data into a fresh engine, then the first page.
void BM_EngineLoadAndFirstPage(benchmark::State& state) {
  if (page().empty()) return state.SkipWithError("ImageMagick could not render the page");
  for (auto _ : state) {
    std::thread([&] { benchmark::DoNotOptimize(documents::ocr_page(page())); }).join();
  }
}
BENCHMARK(BM_EngineLoadAndFirstPage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One page on a thread whose engine is loaded.
void BM_OcrPage(benchmark::State& state) {
  if (page().empty()) return state.SkipWithError("ImageMagick could not render the page");
  std::size_t chars = documents::ocr_page(page()).size();  // warm the engine
  for (auto _ : state) benchmark::DoNotOptimize(documents::ocr_page(page()));
  state.counters["chars"] = static_cast<double>(chars);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OcrPage)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// N pages dispatched at once through the command layer; the dispatcher's pool
// has four workers, so engines are loaded once per worker in the warm-up.
void BM_OcrPagesOnPool(benchmark::State& state) {
  if (page().empty()) return state.SkipWithError("ImageMagick could not render the page");
  const auto pages = static_cast<int>(state.range(0));
  shell::Services services;
  shell::Dispatcher dispatcher(shell::build_registry(), services);
  const std::string body = core::dump_compact(core::Json{{"image", core::Json(page())}});
  auto run_batch = [&] {
    std::vector<std::promise<shell::Reply>> replies(pages);
    for (int i = 0; i < pages; ++i) {
      dispatcher.dispatch("ocr_page", shell::CallBody::json_text(body),
                          [&, i](shell::Reply r) { replies[i].set_value(std::move(r)); });
    }
    for (auto& r : replies) {
      if (!r.get_future().get().ok) state.SkipWithError("ocr_page failed");
    }
  };
  for (int i = 0; i < 2; ++i) run_batch();  // load the engines of every worker
  for (auto _ : state) run_batch();
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OcrPagesOnPool)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();


std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  return out;
}

// The share of `theirs`' words (counted with repeats) that `ours` holds too.
double agreement(const std::string& ours, const std::string& theirs) {
  std::map<std::string, int> have;
  for (auto& w : words_of(ours)) ++have[w];
  const auto want = words_of(theirs);
  if (want.empty()) return 0;
  int found = 0;
  for (auto& w : want) {
    if (have[w] > 0) {
      --have[w];
      ++found;
    }
  }
  return static_cast<double>(found) / static_cast<double>(want.size());
}

// The benchmark page as a scanner or a phone may deliver it, made with
// ImageMagick from the upright page; the path of the picture, empty when
// ImageMagick fails.
const char* const kPageViews[] = {"upright", "tilted 12 degrees", "turned 90 degrees", "turned 180 degrees",
                                  "photographed on a table"};
std::string page_view(int view) {
  const std::string upright = (scratch().path() / "page.png").string();
  if (view == 0) return upright;
  const std::string out = (scratch().path() / ("view" + std::to_string(view) + (view == 4 ? ".jpg" : ".png"))).string();
  std::vector<std::string> args = {"convert", upright, "-background", "white"};
  switch (view) {
    case 1: args.insert(args.end(), {"-rotate", "12"}); break;
    case 2: args.insert(args.end(), {"-rotate", "90"}); break;
    case 3: args.insert(args.end(), {"-rotate", "180"}); break;
    case 4:
      // Grey paper on a dark table, seen at a slant, tilted 12 degrees,
      // slightly blurred, with sensor noise, as a JPEG.
      args.insert(args.end(), {"-fill", "#e8e8e8", "-opaque", "white", "-bordercolor", "#e8e8e8", "-border", "40",
                               "-virtual-pixel", "background", "-background", "#4a4a4a", "-distort",
                               "Perspective", "0,0 180,90  2630,0 2450,160  0,3380 60,3300  2630,3380 2600,3200",
                               "-rotate", "12", "-gravity", "center", "-extent", "3300x3900", "-blur", "0x1.2",
                               "-attenuate", "0.5", "+noise", "Gaussian", "-quality", "85"});
      break;
  }
  args.push_back(out);
  return run_program(args) ? out : std::string();
}

// One page, engine load included on both sides (the command line loads its
// engine for every page): a fresh thread of ours against one run of
// `tesseract page.png - --oem 1 -l eng` with one OpenMP thread, on the page as
// given by the argument (kPageViews). `words_found` and `cli_words_found` are
// the shares of the command line's words of the upright page that we, and the
// command line, read on this view.
void BM_AgainstCommandLine(benchmark::State& state) {
  if (page().empty()) return state.SkipWithError("ImageMagick could not render the page");
  const int view = static_cast<int>(state.range(0));
  state.SetLabel(kPageViews[view]);
  const std::string upright = (scratch().path() / "page.png").string();
  const std::string reference_out = (scratch().path() / "reference.txt").string();
  const std::string cli_out = (scratch().path() / "cli.txt").string();
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  if (!run_program({"tesseract", upright, "-", "--oem", "1", "-l", "eng"}, reference_out)) {
    return state.SkipWithError("the tesseract command line is missing (Debian package tesseract-ocr)");
  }
  const std::string reference = lark::testing::slurp(reference_out);
  const std::string image = page_view(view);
  if (image.empty()) return state.SkipWithError("ImageMagick could not make the page's view");
  const std::string bytes_text = lark::testing::slurp(image);
  const core::Bytes bytes(bytes_text.begin(), bytes_text.end());
  double ours_s = 0, cli_s = 0;
  std::string ours_text;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::thread([&] { ours_text = documents::ocr_page(bytes); }).join();
    auto t1 = std::chrono::steady_clock::now();
    run_program({"tesseract", image, "-", "--oem", "1", "-l", "eng"}, cli_out);
    auto t2 = std::chrono::steady_clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    cli_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const std::string cli_text = lark::testing::slurp(cli_out);
  state.counters["ours_s"] = ours_s / static_cast<double>(state.iterations());
  state.counters["cli_s"] = cli_s / static_cast<double>(state.iterations());
  state.counters["cli_over_ours"] = ours_s > 0 ? cli_s / ours_s : 0;
  state.counters["words_found"] = agreement(ours_text, reference);
  state.counters["cli_words_found"] = agreement(cli_text, reference);
}
BENCHMARK(BM_AgainstCommandLine)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

core::Bytes encoded(Pix* pix, l_int32 format) {
  l_uint8* data = nullptr;
  size_t size = 0;
  const l_int32 failed =
      format == IFF_PNG ? pixWriteMemPng(&data, &size, pix, 0.0f) : pixWriteMemTiff(&data, &size, pix, format);
  core::Bytes out;
  if (!failed) out.assign(data, data + size);
  lept_free(data);
  pixDestroy(&pix);
  return out;
}

// A 10000 x 10000 page: the benchmark page on a large white grey canvas.
core::Bytes large_tiff() {
  Pix* small = pixReadMem(page().data(), page().size());
  if (!small) return {};
  Pix* canvas = pixCreate(10000, 10000, 8);
  pixSetAll(canvas);
  pixRasterop(canvas, 0, 0, pixGetWidth(small), pixGetHeight(small), PIX_SRC, small, 0, 0);
  pixDestroy(&small);
  return encoded(canvas, IFF_TIFF_ZIP);
}

// Sparse one-bit noise (12 % black) or full grey / colour noise.
core::Bytes noise(int w, int h, int depth, l_int32 format) {
  Pix* pix = pixCreate(w, h, depth);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(0, 999);
  std::uniform_int_distribution<l_uint32> v(0, 0xffffffu);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const l_uint32 value = depth == 1 ? (d(rng) < 120 ? 1u : 0u) : depth == 8 ? v(rng) & 0xff : v(rng) << 8;
      pixSetPixel(pix, x, y, value);
    }
  }
  return encoded(pix, format);
}

// Each hostile image once, with the page deadline as users get it; the
// counters are the seconds it took, whether it answered text (1) or an error
// (0), and the peak memory rise in MiB.
void BM_HostileImages(benchmark::State& state) {
  if (page().empty()) return state.SkipWithError("ImageMagick could not render the page");
  core::Bytes image;
  switch (state.range(0)) {
    case 0: image = large_tiff(); break;
    case 1: image = noise(3000, 3000, 1, IFF_TIFF_ZIP); break;
    case 2: image = noise(6000, 6000, 32, IFF_PNG); break;
    case 3: image = noise(5000, 5000, 8, IFF_PNG); break;
    case 4:
      image = large_tiff();
      image.resize(image.size() / 2);
      break;
  }
  const char* names[] = {"10000px deflate TIFF of text", "3000px one-bit noise TIFF", "6000px colour noise PNG",
                         "5000px grey noise PNG", "truncated TIFF"};
  state.SetLabel(names[state.range(0)]);
  documents::ocr_page(page());  // the engine is loaded before the peak is taken
  double seconds = 0, peak = 0, text = 0;
  for (auto _ : state) {
    lark::bench::reset_peak_rss();
    const long before = lark::bench::proc_status_kib("VmHWM");
    const auto t0 = std::chrono::steady_clock::now();
    try {
      documents::ocr_page(image);
      text = 1;
    } catch (const core::AppError& e) {
      text = 0;
      std::fprintf(stderr, "%s: %s\n", names[state.range(0)], e.message.c_str());
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak = static_cast<double>(lark::bench::proc_status_kib("VmHWM") - before) / 1024.0;
  }
  state.counters["seconds"] = seconds;
  state.counters["text"] = text;
  state.counters["peak_rise_MiB"] = peak;
}
BENCHMARK(BM_HostileImages)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
