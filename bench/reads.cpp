// Reading a large document back for the page: the peak memory that
// "read_document_blob" needs through the dispatcher, and through the window's
// reply path as well (the reply made into the engine's response body and read
// out of it the way the engine reads it), each against the document's size;
// and how soon a "lock" sent halfway through such a read is answered.
//
// The document is 256 MiB; LARK_BENCH_READ_MIB sets another size (up to
// 1024). Peak memory is the rise of the resident set above what the process
// held before the call, while the reply is still held (as it is until the
// page has it); `peak_over_size` is that rise over the document's size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/rand.h>

#include "core/json.h"
#include "shell/dispatcher.h"
#include "support/temp_dir.h"
#include "support/test_vault.h"

#ifdef LARK_BENCH_WINDOW_PATH
#include <gio/gio.h>

#include "frame/bridge_rules.h"
#include "frame/gtk/scheme.h"
#endif

#include "rss.h"

namespace {

using namespace lark;
using bench::proc_status_kib;
using bench::reset_peak_rss;
using core::Json;

std::size_t document_mib() {
  const char* e = std::getenv("LARK_BENCH_READ_MIB");
  const std::size_t n = e ? std::strtoull(e, nullptr, 10) : 0;
  return n > 0 ? std::min<std::size_t>(n, 1024) : 256;
}

// One open vault holding one large document.
struct ReadVault {
  lark::testing::OpenVault vault;
  lark::testing::TempDir outside;
  std::size_t mib = document_mib();
  std::int64_t id = 0;
  std::string failure;

  ReadVault() {
    const auto src = outside.path() / "large.pdf";
    {
      // Written in pieces so the source itself never sits in memory.
      std::ofstream out(src, std::ios::binary | std::ios::trunc);
      std::vector<char> chunk(1 << 20);
      for (std::size_t i = 0; i < mib; ++i) {
        RAND_bytes(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    auto r = vault.call("import_document",
                        Json{{"srcPath", src.string()}, {"new", {{"title", "Large"}, {"category", "Other"}}}});
    std::filesystem::remove(src);
    if (!r.ok) {
      failure = r.json;
      return;
    }
    id = Json::parse(r.json)["id"].get<std::int64_t>();
  }

  std::string args() const { return core::dump_compact(Json{{"id", id}}); }
};

ReadVault& read_vault() {
  static ReadVault v;
  return v;
}

void report(benchmark::State& state, const ReadVault& v, long peak_kib) {
  state.counters["file_MiB"] = static_cast<double>(v.mib);
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["peak_over_size"] = static_cast<double>(peak_kib) / 1024.0 / static_cast<double>(v.mib);
}

// "read_document_blob" through the dispatcher, the reply held as the
// transport receives it.
void BM_ReadLargeDocument(benchmark::State& state) {
  auto& v = read_vault();
  if (!v.failure.empty()) {
    state.SkipWithError(v.failure.c_str());
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const long base = proc_status_kib("VmRSS");
    shell::Reply r = v.vault.dispatcher->call("read_document_blob", shell::CallBody::json_text(v.args()));
    peak = std::max(peak, proc_status_kib("VmHWM") - base);
    if (!r.ok || r.bytes.size() != v.mib << 20) {
      state.SkipWithError(("read failed: " + r.json).c_str());
      return;
    }
  }
  report(state, v, peak);
}
BENCHMARK(BM_ReadLargeDocument)->Iterations(3)->Unit(benchmark::kMillisecond);

// A "lock" sent while such a read is half done (half the document resident):
// how long until the lock answers, and whether the read gave up its bytes.
// The vault is unlocked again after each turn.
void BM_LockDuringLargeRead(benchmark::State& state) {
  auto& v = read_vault();
  if (!v.failure.empty()) {
    state.SkipWithError(v.failure.c_str());
    return;
  }
  std::vector<double> lock_ms, read_ms;
  bool any_bytes_after_lock = false;
  for (auto _ : state) {
    reset_peak_rss();
    const long base = proc_status_kib("VmRSS");
    std::promise<shell::Reply> read_done, lock_done;
    auto read_reply = read_done.get_future();
    std::chrono::steady_clock::time_point read_answered;
    v.vault.dispatcher->dispatch("read_document_blob", shell::CallBody::json_text(v.args()), [&](shell::Reply r) {
      read_answered = std::chrono::steady_clock::now();
      read_done.set_value(std::move(r));
    });
    while (proc_status_kib("VmRSS") - base < static_cast<long>(v.mib << 9) &&
           read_reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      std::this_thread::yield();
    }
    const auto t0 = std::chrono::steady_clock::now();
    v.vault.dispatcher->dispatch("lock", shell::CallBody::json_text("{}"),
                                 [&](shell::Reply r) { lock_done.set_value(std::move(r)); });
    shell::Reply locked = lock_done.get_future().get();
    lock_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    shell::Reply read = read_reply.get();
    read_ms.push_back(std::chrono::duration<double, std::milli>(read_answered - t0).count());
    any_bytes_after_lock = any_bytes_after_lock || read.ok || !read.bytes.empty();
    if (!locked.ok) {
      state.SkipWithError(locked.json.c_str());
      return;
    }
    // Open the same vault again for the next turn.
    state.PauseTiming();
    v.vault.reopen();
    state.ResumeTiming();
  }
  std::sort(lock_ms.begin(), lock_ms.end());
  state.counters["file_MiB"] = static_cast<double>(v.mib);
  state.counters["lock_answer_ms_median"] = lock_ms[lock_ms.size() / 2];
  state.counters["lock_answer_ms_max"] = lock_ms.back();
  std::sort(read_ms.begin(), read_ms.end());
  state.counters["read_answer_ms_median"] = read_ms[read_ms.size() / 2];
  state.counters["bytes_after_lock"] = any_bytes_after_lock ? 1 : 0;
}
BENCHMARK(BM_LockDuringLargeRead)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef LARK_BENCH_WINDOW_PATH
// The same read answered as the window answers the page: dispatched, the
// reply made into the response and its body handed over as the engine's
// input stream, which is read out in the engine's pieces while the body is
// still held.
void BM_ReadLargeDocumentThroughWindowReply(benchmark::State& state) {
  auto& v = read_vault();
  if (!v.failure.empty()) {
    state.SkipWithError(v.failure.c_str());
    return;
  }
  long peak = 0;
  std::vector<char> piece(64 << 10);
  for (auto _ : state) {
    reset_peak_rss();
    const long base = proc_status_kib("VmRSS");
    std::promise<frame::InvokeResponse> answered;
    auto response = answered.get_future();
    v.vault.dispatcher->dispatch("read_document_blob", shell::CallBody::json_text(v.args()), [&](shell::Reply reply) {
      answered.set_value(frame::invoke_response(std::move(reply)));
    });
    frame::InvokeResponse r = response.get();
    GBytes* body = frame::take_response_body(r);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    std::size_t total = 0;
    for (;;) {
      const gssize n = g_input_stream_read(stream, piece.data(), piece.size(), nullptr, nullptr);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    peak = std::max(peak, proc_status_kib("VmHWM") - base);
    g_object_unref(stream);
    if (total != v.mib << 20) {
      state.SkipWithError("the response body is not the whole document");
      return;
    }
  }
  report(state, v, peak);
}
BENCHMARK(BM_ReadLargeDocumentThroughWindowReply)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
