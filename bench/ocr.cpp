// Text recognition: "ocr_page" on a 300-dpi US-letter page image (2550 x 3300
// pixels, about fifty lines of 11-point text), one page on the calling thread,
// and several pages dispatched at once to the command pool (one engine per
// worker thread). The page is rendered with ImageMagick (DejaVu Sans) when the
// benchmark starts; the time to load an engine is reported on its own.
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

#include "core/json.h"
#include "documents/ocr.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace lark;

constexpr int kLines = 50;

// Renders the page and returns its PNG bytes (empty when ImageMagick fails).
core::Bytes render_page() {
  static lark::testing::TempDir dir;
  const std::string out = (dir.path() / "page.png").string();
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
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("convert", argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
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

}  // namespace

BENCHMARK_MAIN();
