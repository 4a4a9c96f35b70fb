// A whole claim file (bench/support/claim_vault.h: 5,000 documents by default,
// LARK_BENCH_DOCS sets another number): what the veteran waits for on the
// reads that look at all stored page text, each as a ratio.
//
// - BM_SearchImportingOverUnlock: a few-hit search ("list_documents" with a
//   rare word) in the session that grew the vault from empty, against the
//   same search after a lock and the next unlock (`ratio` near 1: the page
//   cache followed the database as it grew).
// - BM_CoverageOverSearch: "copy_integrity_flags" against that search, on its
//   first call after an unlock and warm.
// - BM_MentionsOverSearch: "condition_mentions" of one condition against that
//   search.
//
// Times are medians of kTurns calls through the dispatcher, in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/claim_vault.h"

namespace {

using namespace lark;
using core::Json;

constexpr int kTurns = 5;

bench::ClaimVault& claim_vault() {
  static auto* v = new bench::ClaimVault();
  return *v;
}

double ms_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median_ms(const std::function<void()>& f, int turns = kTurns) {
  std::vector<double> v;
  for (int i = 0; i < turns; ++i) v.push_back(ms_of(f));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t database_bytes(const std::filesystem::path& dir) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (const char* name : {"vault.db", "vault.db-wal"}) {
    const auto s = std::filesystem::file_size(dir / name, ec);
    if (!ec) n += s;
  }
  return n;
}

void few_hit_search(bench::ClaimVault& v) {
  auto hits = v.value("list_documents", Json{{"filter", {{"search", bench::kRareTerm}}}});
  benchmark::DoNotOptimize(hits);
}

bool usable(benchmark::State& state, bench::ClaimVault& v) {
  if (v.failure().empty()) return true;
  state.SkipWithError(v.failure().c_str());
  return false;
}

// Must run first: it measures in the session that built the vault.
void BM_SearchImportingOverUnlock(benchmark::State& state) {
  auto& v = claim_vault();
  if (!usable(state, v)) return;
  double importing = 0, after = 0;
  for (auto _ : state) {
    importing = median_ms([&] { few_hit_search(v); });
    v.lock();
    v.unlock();
    after = median_ms([&] { few_hit_search(v); });
  }
  if (!usable(state, v)) return;
  state.counters["documents"] = v.documents();
  state.counters["build_s"] = v.build_seconds();
  state.counters["db_MiB"] = static_cast<double>(database_bytes(v.vault_dir())) / (1 << 20);
  state.counters["importing_ms"] = importing;
  state.counters["after_unlock_ms"] = after;
  state.counters["ratio"] = importing / after;
}
BENCHMARK(BM_SearchImportingOverUnlock)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CoverageOverSearch(benchmark::State& state) {
  auto& v = claim_vault();
  if (!usable(state, v)) return;
  double first = 0, warm = 0, search = 0;
  std::size_t flags = 0;
  for (auto _ : state) {
    v.lock();
    v.unlock();
    first = ms_of([&] { flags = v.value("copy_integrity_flags").size(); });
    warm = median_ms([&] { benchmark::DoNotOptimize(v.value("copy_integrity_flags")); });
    search = median_ms([&] { few_hit_search(v); });
  }
  if (!usable(state, v)) return;
  state.counters["flags"] = static_cast<double>(flags);
  state.counters["first_after_unlock_ms"] = first;
  state.counters["warm_ms"] = warm;
  state.counters["search_ms"] = search;
  state.counters["warm_over_search"] = warm / search;
  state.counters["first_over_search"] = first / search;
}
BENCHMARK(BM_CoverageOverSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MentionsOverSearch(benchmark::State& state) {
  auto& v = claim_vault();
  if (!usable(state, v)) return;
  const auto conditions = v.value("list_conditions");
  if (!conditions.is_array() || conditions.empty()) {
    state.SkipWithError("no conditions");
    return;
  }
  const Json args{{"conditionId", conditions[0]["id"]}};
  double mentions = 0, search = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    found = v.value("condition_mentions", args).size();
    mentions = median_ms([&] { benchmark::DoNotOptimize(v.value("condition_mentions", args)); });
    search = median_ms([&] { few_hit_search(v); });
  }
  if (!usable(state, v)) return;
  state.counters["documents_found"] = static_cast<double>(found);
  state.counters["mentions_ms"] = mentions;
  state.counters["search_ms"] = search;
  state.counters["ratio"] = mentions / search;
}
BENCHMARK(BM_MentionsOverSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
