// Backups: writing and verifying the archive of a vault holding 1 GiB of
// document files (set LARK_BENCH_BACKUP_MIB for another size). Throughput is
// also given as a ratio of a plain synced write of the same number of bytes to
// the same folder in the same run, and peak memory as the rise of the resident
// set above the process's baseline (the archive is streamed, so it should stay
// near the copy buffer's size whatever the vault's size).
//
// What a user waits for while backups run, in a vault of LARK_BENCH_WAIT_DOCS
// imported documents (200 unless set; 5000 for a whole claim file) of
// LARK_BENCH_WAIT_DOC_KIB KiB each (512 unless set), each with the page text of
// a scanned record (bench/support/claim_vault.h, so the database has the size
// of a real claim file's), as ratios: "lock" with an
// automatic-backup folder against without one, and a page of 50 documents
// sent while a manual backup or a verification runs against the same page
// alone. Each is the median of three.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/rand.h>

#include <algorithm>
#include <future>
#include <memory>

#include "core/json.h"
#include "shell/dispatcher.h"
#include "support/claim_vault.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_vault.h"
#include "vault_operations/archive.h"
#include "vault_operations/auto_backup.h"
#include "vault_operations/snapshot.h"

#include "rss.h"

namespace {

using lark::bench::proc_status_kib;
using lark::bench::reset_peak_rss;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileMiB = 4;

std::size_t vault_mib() {
  if (const char* v = std::getenv("LARK_BENCH_BACKUP_MIB")) return std::max<std::size_t>(std::strtoul(v, nullptr, 10), kFileMiB);
  return 1024;
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes, bool sync) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) std::abort();
    done += static_cast<std::size_t>(w);
  }
  if (sync) ::fsync(fd);
  ::close(fd);
}

// A vault folder of random document files (incompressible, as encrypted ones are).
struct BenchVault {
  lark::testing::TempDir dir;
  std::uint64_t bytes = 0;
  BenchVault() {
    fs::create_directories(dir.path() / "vault" / "blobs");
    std::vector<std::uint8_t> chunk(kFileMiB << 20);
    RAND_bytes(chunk.data(), static_cast<int>(chunk.size()));
    write_file(vault() / "vault.meta.json", std::vector<std::uint8_t>(300, '{'), false);
    write_file(vault() / "vault.db", std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + (1 << 20)), false);
    for (std::size_t i = 0; i < vault_mib() / kFileMiB; ++i) {
      chunk[0] = static_cast<std::uint8_t>(i);
      chunk[1] = static_cast<std::uint8_t>(i >> 8);
      write_file(vault() / "blobs" / (std::to_string(i) + ".trb"), chunk, false);
      bytes += chunk.size();
    }
    ::sync();
  }
  fs::path vault() const { return dir.path() / "vault"; }
};

BenchVault& bench_vault() {
  static BenchVault v;
  return v;
}

// Seconds to write `bytes` with 8 MiB writes and one fsync, as a cp would.
double synced_write_seconds(const fs::path& path, std::uint64_t bytes) {
  std::vector<std::uint8_t> buf(8 << 20, 0x5a);
  RAND_bytes(buf.data(), 4096);
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (std::uint64_t left = bytes; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
    left -= n;
  }
  ::fsync(fd);
  ::close(fd);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove(path);
  return s;
}

void BM_BackupAndVerify(benchmark::State& state) {
  auto& v = bench_vault();
  const fs::path dest = v.dir.path() / "backup.larkspindle";
  double write_s = 0, verify_s = 0, baseline_s = 0;
  long write_peak = 0, verify_peak = 0;
  for (auto _ : state) {
    baseline_s += synced_write_seconds(v.dir.path() / "baseline", v.bytes);

    reset_peak_rss();
    long base = proc_status_kib("VmRSS");
    auto t0 = Clock::now();
    lark::vault::write_vault_archive(v.vault(), dest);
    write_s += std::chrono::duration<double>(Clock::now() - t0).count();
    write_peak = std::max(write_peak, proc_status_kib("VmHWM") - base);

    reset_peak_rss();
    base = proc_status_kib("VmRSS");
    t0 = Clock::now();
    auto verdict = lark::vault::verify_backup_file(dest);
    verify_s += std::chrono::duration<double>(Clock::now() - t0).count();
    verify_peak = std::max(verify_peak, proc_status_kib("VmHWM") - base);
    if (!verdict.ok) state.SkipWithError("the archive did not verify");
    fs::remove(dest);
  }
  const double n = static_cast<double>(state.iterations());
  const double mib = static_cast<double>(v.bytes) / (1 << 20);
  state.counters["vault_MiB"] = mib;
  state.counters["backup_MiB_per_s"] = mib * n / write_s;
  state.counters["backup_vs_synced_write"] = baseline_s / write_s;
  state.counters["verify_MiB_per_s"] = mib * n / verify_s;
  state.counters["backup_peak_rss_KiB"] = static_cast<double>(write_peak);
  state.counters["verify_peak_rss_KiB"] = static_cast<double>(verify_peak);
}
BENCHMARK(BM_BackupAndVerify)->Unit(benchmark::kSecond)->Iterations(1);

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  const std::size_t n = v ? std::strtoull(v, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// An open vault of imported documents, driven through the dispatcher as the
// page drives it (replies on the dispatcher's own workers).
struct WaitVault {
  lark::testing::OpenVault vault;
  lark::testing::TempDir outside;
  std::string failure;

  WaitVault() {
    fs::create_directories(vault.dir.path() / "blobs");
    lark::testing::spill(vault.dir.path() / "vault.meta.json", "{}");
    std::vector<std::uint8_t> bytes(env_count("LARK_BENCH_WAIT_DOC_KIB", 512) << 10);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    const fs::path source = outside.path() / "scan.pdf";
    write_file(source, bytes, false);
    const std::size_t docs = env_count("LARK_BENCH_WAIT_DOCS", 200);
    std::mt19937 rng(20260101);
    std::uniform_int_distribution<int> pages_of(1, 9);
    for (std::size_t i = 0; i < docs && failure.empty(); ++i) {
      auto r = vault.call("import_document", {{"srcPath", source.string()},
                                              {"new", {{"title", "Scan " + std::to_string(i)}, {"category", "Other"}}}});
      if (!r.ok) {
        failure = r.json;
        break;
      }
      const int pages = pages_of(rng);
      lark::core::Json texts = lark::core::Json::array();
      for (int p = 1; p <= pages; ++p) {
        texts.push_back(lark::bench::claim_page_text(rng, static_cast<int>(i) + 1, p, pages, false));
      }
      const auto id = lark::core::Json::parse(r.json)["id"];
      r = vault.call("set_document_text", {{"id", id}, {"pages", texts}});
      if (!r.ok) failure = r.json;
    }
    ::sync();
  }
  // Seconds until `name` answers when sent as the page sends it.
  double timed(const char* name, const lark::core::Json& args, bool* ok = nullptr) {
    auto done = std::make_shared<std::promise<lark::shell::Reply>>();
    auto reply = done->get_future();
    const auto t0 = Clock::now();
    vault.dispatcher->dispatch(name, lark::shell::CallBody::json_text(lark::core::dump_compact(args)),
                               [done](lark::shell::Reply r) { done->set_value(std::move(r)); });
    const lark::shell::Reply r = reply.get();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (ok) *ok = r.ok;
    if (!r.ok && failure.empty()) failure = std::string(name) + ": " + r.json;
    return s;
  }
  double page() { return timed("list_documents", {{"filter", {{"limit", 50}}}}); }
};

void BM_WaitsDuringBackups(benchmark::State& state) {
  WaitVault v;
  if (!v.failure.empty()) {
    state.SkipWithError(v.failure.c_str());
    return;
  }
  const fs::path backups = v.outside.path() / "auto";
  const fs::path archive = v.outside.path() / "claim.larkspindle";
  std::vector<double> lock_without, lock_with, page_alone, page_backup, page_verify;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      v.vault.call("set_auto_backup_dir", {{"dir", nullptr}});
      lock_without.push_back(v.timed("lock", lark::core::Json::object()));
      v.vault.reopen();
      v.vault.call("set_auto_backup_dir", {{"dir", backups.string()}});
      lock_with.push_back(v.timed("lock", lark::core::Json::object()));
      lark::vault::wait_for_auto_backup_copies(std::chrono::minutes(10));
      v.vault.reopen();
      v.vault.call("set_auto_backup_dir", {{"dir", nullptr}});

      page_alone.push_back(v.page());

      // A page sent once the manual backup is writing its archive.
      std::promise<void> archiving;
      bool told = false;
      lark::vault::set_snapshot_probe_for_testing([&](std::string_view step, const fs::path&) {
        if (step == "archive" && !told) {
          told = true;
          archiving.set_value();
        }
      });
      auto backup = std::async(std::launch::async, [&] { return v.timed("create_backup", {{"destPath", archive.string()}}); });
      archiving.get_future().wait();
      page_backup.push_back(v.page());
      backup.get();
      lark::vault::set_snapshot_probe_for_testing(nullptr);

      // A page sent just after a verification began.
      auto verify = std::async(std::launch::async, [&] { return v.timed("verify_backup", {{"archivePath", archive.string()}}); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      page_verify.push_back(v.page());
      verify.get();
      fs::remove(archive);
    }
  }
  if (!v.failure.empty()) state.SkipWithError(v.failure.c_str());
  state.counters["documents"] = static_cast<double>(env_count("LARK_BENCH_WAIT_DOCS", 200));
  state.counters["lock_without_s"] = median(lock_without);
  state.counters["lock_with_auto_backup_s"] = median(lock_with);
  state.counters["lock_with_vs_without"] = median(lock_with) / median(lock_without);
  state.counters["page_alone_s"] = median(page_alone);
  state.counters["page_during_backup_vs_alone"] = median(page_backup) / median(page_alone);
  state.counters["page_during_verify_vs_alone"] = median(page_verify) / median(page_alone);
}
BENCHMARK(BM_WaitsDuringBackups)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
