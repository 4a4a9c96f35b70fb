// Housing allowance: the one-time build of the four tables from the compiled-in
// text (about 690 KB, 41,000 ZIP codes), and a lookup once they are built.
#include <benchmark/benchmark.h>

#include "claims/bah.h"

namespace {

using namespace lark;

void BM_LoadBahTables(benchmark::State& state) {
  for (auto _ : state) {
    auto t = claims::load_bah_tables();
    benchmark::DoNotOptimize(t.zip_areas.size());
  }
}
BENCHMARK(BM_LoadBahTables)->Unit(benchmark::kMillisecond);

void BM_BahLookup(benchmark::State& state) {
  auto& tables = claims::shipped_bah_tables();
  tables.get();
  for (auto _ : state) {
    auto r = claims::bah_lookup(tables, " 20001 ", "E-5", true);
    benchmark::DoNotOptimize(r.monthly_cents);
  }
}
BENCHMARK(BM_BahLookup);

}  // namespace

BENCHMARK_MAIN();
