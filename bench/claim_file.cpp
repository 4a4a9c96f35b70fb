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
// - BM_DashboardAfterUnlock: the calls the main window and the dashboard (its
//   default cards and banners) send right after an unlock, all of them, each
//   turn after a lock and an unlock, against the same calls at once again
//   (warm); with each call's own time on the first turn ("<command>_ms", the
//   slowest of a command sent more than once).
// - BM_FirstSearchAfterUnlock: a few-hit search as the first call after an
//   unlock, each turn after a lock and an unlock, against the same search
//   warm.
// - BM_LockDuringPasswordChange: "lock" sent while "change_master_password"
//   copies the database under the new key, and again once nothing stops the
//   change any more: the time from the lock to the change's answer, by which
//   the session's keys are gone (bound: 2 s); with one whole change's time
//   and its copy's share. Runs last: it leaves the vault locked.
//
// Times are medians of kTurns calls through the dispatcher, in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/time.h"
#include "vault_operations/password_change.h"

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

// This thread's CPU time in milliseconds: the calls run on the calling
// thread, so this is their work whatever else the machine is doing.
double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Call {
  const char* command;
  Json args;
};

// What the page sends once the vault opens, with the default dashboard: the
// main window (featured documents, this month's journal, the count, the
// settings, the reminders), the banners, the documents table, the claim
// timeline, the dates and records-request cards.
std::vector<Call> dashboard_calls() {
  const std::string today = core::now_iso8601_utc();
  const Json this_month{{"from", today.substr(0, 7) + "-01"}};
  const Json appointments{{"upcoming", nullptr}, {"relatedConditionId", nullptr}};
  return {
      {"list_featured_documents", Json::object()},
      {"list_symptom_entries", Json{{"filter", this_month}}},
      {"document_count", Json::object()},
      {"get_settings", Json::object()},
      {"list_appointments", appointments},
      {"list_deadlines", Json::object()},
      {"list_conditions", Json::object()},
      {"list_symptom_entries", Json{{"filter", Json::object()}}},
      {"list_documents", Json{{"filter", {{"missingText", true}}}}},
      {"list_documents", Json{{"filter", {{"sort", "addedAt"}, {"descending", true}}}}},
      {"list_tags", Json::object()},
      {"category_counts", Json::object()},
      {"document_count", Json::object()},
      {"list_documents", Json{{"filter", Json::object()}}},
      {"list_symptom_entries", Json{{"filter", Json::object()}}},
      {"list_appointments", appointments},
      {"list_deadlines", Json::object()},
      {"list_conditions", Json::object()},
      {"list_record_requests", Json::object()},
  };
}

void BM_DashboardAfterUnlock(benchmark::State& state) {
  auto& v = claim_vault();
  if (!usable(state, v)) return;
  const auto calls = dashboard_calls();
  std::map<std::string, double> each;
  std::vector<double> first, first_cpu, warm;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      v.lock();
      v.unlock();
      const double cpu0 = thread_cpu_ms();
      first.push_back(ms_of([&] {
        for (const auto& c : calls) {
          const double ms = ms_of([&] { benchmark::DoNotOptimize(v.call(c.command, c.args)); });
          if (turn == 0) each[c.command] = std::max(each[c.command], ms);
        }
      }));
      first_cpu.push_back(thread_cpu_ms() - cpu0);
      warm.push_back(ms_of([&] {
        for (const auto& c : calls) benchmark::DoNotOptimize(v.call(c.command, c.args));
      }));
    }
  }
  if (!usable(state, v)) return;
  const double f = median_of(first), w = median_of(warm);
  state.counters["entries"] = static_cast<double>(v.value("list_symptom_entries", Json{{"filter", Json::object()}}).size());
  state.counters["after_unlock_ms"] = f;
  state.counters["after_unlock_cpu_ms"] = median_of(first_cpu);
  state.counters["warm_ms"] = w;
  state.counters["ratio"] = f / w;
  for (const auto& [command, ms] : each) state.counters[command + "_ms"] = ms;
}
BENCHMARK(BM_DashboardAfterUnlock)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstSearchAfterUnlock(benchmark::State& state) {
  auto& v = claim_vault();
  if (!usable(state, v)) return;
  std::vector<double> first, first_cpu;
  double warm = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      v.lock();
      v.unlock();
      const double cpu0 = thread_cpu_ms();
      first.push_back(ms_of([&] { few_hit_search(v); }));
      first_cpu.push_back(thread_cpu_ms() - cpu0);
    }
    warm = median_ms([&] { few_hit_search(v); });
  }
  if (!usable(state, v)) return;
  const double f = median_of(first);
  state.counters["first_after_unlock_ms"] = f;
  state.counters["first_after_unlock_cpu_ms"] = median_of(first_cpu);
  state.counters["warm_ms"] = warm;
  state.counters["ratio"] = f / warm;
}
BENCHMARK(BM_FirstSearchAfterUnlock)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LockDuringPasswordChange(benchmark::State& state) {
  auto& v = claim_vault();
  if (!usable(state, v)) return;
  const std::string other = std::string(bench::kClaimPassword) + " changed";
  using Clock = std::chrono::steady_clock;
  // The moments the change reaches its named points, and a promise kept at
  // the one a turn waits for.
  std::mutex mu;
  std::map<std::string, Clock::time_point> reached;
  std::string wanted;
  std::promise<void> at_wanted;
  vault::set_password_change_probe_for_testing([&](std::string_view point) {
    std::lock_guard g(mu);
    if (!reached.emplace(std::string(point), Clock::now()).second) return;
    if (point == wanted) at_wanted.set_value();
  });
  auto send_change = [&](const std::string& from, const std::string& to) {
    auto done = std::make_shared<std::promise<shell::Reply>>();
    auto answered = done->get_future();
    v.dispatcher().dispatch("change_master_password",
                            shell::CallBody::json_text(core::dump_compact(
                                Json{{"currentPassword", from}, {"newPassword", to}})),
                            [done](shell::Reply r) { done->set_value(std::move(r)); });
    return answered;
  };
  auto ms_between = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::map<std::string, std::vector<double>> lock_ms;
  double whole_s = 0, copy_s = 0;
  for (auto _ : state) {
    // One whole change there and back, timed.
    for (const auto& [from, to] : {std::pair{std::string(bench::kClaimPassword), other},
                                   std::pair{other, std::string(bench::kClaimPassword)}}) {
      {
        std::lock_guard g(mu);
        reached.clear();
        wanted.clear();
      }
      const auto t0 = Clock::now();
      const shell::Reply r = send_change(from, to).get();
      if (!r.ok) {
        state.SkipWithError(r.json.c_str());
        return;
      }
      whole_s = std::chrono::duration<double>(Clock::now() - t0).count();
      std::lock_guard g(mu);
      copy_s = ms_between(reached.at("copy"), reached.at("copied")) / 1000;
    }
    for (const char* point : {"copying", "rekey"}) {
      for (int turn = 0; turn < 3; ++turn) {
        v.unlock();  // under whichever password opens it (the lock during "rekey" lets it through)
        {
          std::lock_guard g(mu);
          reached.clear();
          wanted = point;
          at_wanted = std::promise<void>();
        }
        auto reached_point = at_wanted.get_future();
        const bool through = std::string_view(point) == "rekey";
        auto change = send_change(std::string(bench::kClaimPassword), other);
        reached_point.wait();
        const auto t0 = Clock::now();
        v.dispatcher().dispatch("lock", shell::CallBody::json_text("{}"), [](shell::Reply) {});
        change.wait();
        // The keys go when the lock closes the session, which it does once
        // the change has let the vault go.
        for (;;) {
          std::lock_guard g(v.services().state.mu);
          if (!v.services().state.session.is_open()) break;
        }
        lock_ms[point].push_back(ms_between(t0, Clock::now()));
        v.dispatcher().drain();
        if (through) {
          // Back under the benchmark's password for the next turn.
          v.call("unlock", Json{{"password", other}});
          v.call("change_master_password", Json{{"currentPassword", other}, {"newPassword", bench::kClaimPassword}});
        }
      }
    }
  }
  vault::set_password_change_probe_for_testing(nullptr);
  if (!usable(state, v)) return;
  state.counters["whole_change_s"] = whole_s;
  state.counters["copy_s"] = copy_s;
  for (auto& [point, ms] : lock_ms) {
    state.counters["lock_at_" + point + "_ms"] = median_of(ms);
    state.counters["lock_at_" + point + "_max_ms"] = *std::max_element(ms.begin(), ms.end());
  }
}
BENCHMARK(BM_LockDuringPasswordChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
