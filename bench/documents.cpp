// Documents: "list_documents" on a vault of 10,000 documents and 100,000 pages
// of text (a text search, a category filter, a plain sorted list, and the same
// search on an unencrypted copy of the same data), and the throughput and peak
// memory of importing and exporting one large file, and the export of a
// 256 MiB document against `dd conv=fsync` of the same size; the export of
// many small documents against the floor of writing their bytes durably, and
// how long a page of rows and "app_status" wait while such an export runs.
//
// The large-file case uses 32 MiB; set LARK_BENCH_BIG=1 for 256 MiB. Its
// throughput is also given as a ratio of `openssl speed -evp aes-256-gcm` on
// this machine, and its peak memory as the rise of the resident set above the
// baseline of the process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>

#include <openssl/evp.h>
#include <sqlite3.h>
#include <openssl/rand.h>

#include "core/json.h"
#include "documents/listing.h"
#include "documents/records.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/temp_dir.h"
#include "core/wiping_heap.h"
#include "vault/db.h"
#include "vault/open.h"
#include "vault/schema.h"

#include "rss.h"

namespace {

using lark::bench::proc_status_kib;
using lark::bench::reset_peak_rss;

using namespace lark;
using core::Json;

constexpr int kDocuments = 10000;
constexpr int kPagesPerDocument = 10;
constexpr const char* kSearch = "tinnitus";

const char* const kWords[] = {"patient", "reports", "knee", "pain",    "service", "record",  "hearing", "exam",
                              "noted",   "history", "left", "right",   "injury",  "claim",   "review",  "treatment",
                              "sleep",   "back",    "mild", "chronic", "therapy", "summary", "signed",  "clinic"};

std::string page_text(std::mt19937& rng, bool with_term) {
  std::string s;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  while (s.size() < 700) {
    s += kWords[pick(rng)];
    s += ' ';
  }
  if (with_term) s.insert(s.size() / 2, "tinnitus ");
  return s;
}

// One populated vault for the whole run, plus an unencrypted copy of it.
struct BenchVault {
  testing::TempDir dir;
  testing::TempDir out;  // where exports go
  shell::Services services;
  std::unique_ptr<shell::Dispatcher> dispatcher;
  vault::Db plain;

  BenchVault() {
    const auto db_key = testing::random_key();
    {
      vault::Db db = vault::Db::open((dir.path() / "vault.db").string());
      db.key(db_key.span());
      db.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
      vault::ensure_app_meta(db);
      vault::migrate_schema(db);
      fill(db);
      db.exec("ATTACH DATABASE '" + (dir.path() / "plain.db").string() + "' AS plain KEY '';"
              "SELECT sqlcipher_export('plain'); DETACH DATABASE plain;");
      db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    // Opened again as an unlock opens it, page cache and all.
    vault::Db db = vault::open_vault_db(dir.path() / "vault.db", db_key.span(), true);
    // The yardstick: the same data unencrypted, through the same engine with
    // its default settings.
    plain = vault::Db::open((dir.path() / "plain.db").string());
    auto& s = services.state.session;
    s.conn.emplace(std::move(db));
    s.key = testing::random_key();
    s.data_dir = dir.path();
    dispatcher = std::make_unique<shell::Dispatcher>(shell::build_registry(), services);
  }

  static void fill(vault::Db& db) {
    std::mt19937 rng(42);
    static const char* const categories[] = {"Financial", "Other", "VA Medical Records", "Service Treatment Records"};
    db.exec("BEGIN");
    for (int t = 1; t <= 200; ++t) {
      db.prepare("INSERT INTO tags (id, name) VALUES (?1, ?2)").bind(1, t).bind(2, "tag-" + std::to_string(t)).run();
    }
    auto doc = db.prepare(
        "INSERT INTO documents (id, title, category, file_blob_path, original_filename, mime_type, file_size,"
        " doc_date, added_at, notes, extra_categories) VALUES (?1, ?2, ?3, ?4, ?5, 'application/pdf', ?6, ?7, ?8, ?9, ?10)");
    auto tag = db.prepare("INSERT OR IGNORE INTO document_tags (document_id, tag_id) VALUES (?1, ?2)");
    auto text = db.prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, ?2, ?3)");
    for (int i = 1; i <= kDocuments; ++i) {
      char date[16], added[32];
      std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 10 + i % 14, 1 + i % 12, 1 + i % 28);
      std::snprintf(added, sizeof added, "2024-%02d-%02dT%02d:%02d:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
      doc.bind(1, i)
          .bind(2, "Document " + std::to_string(i) + " " + kWords[i % std::size(kWords)])
          .bind(3, categories[i % 4])
          .bind(4, "blobs/" + std::to_string(i) + ".trb")
          .bind(5, "scan-" + std::to_string(i) + ".pdf")
          .bind(6, std::int64_t{200000 + i})
          .bind(7, date)
          .bind(8, added)
          .bind(9, "notes for document " + std::to_string(i));
      if (i % 7 == 0) doc.bind(10, R"(["Financial"])");
      else doc.bind_null(10);
      doc.run();
      doc.reset();
      for (int k = 0; k < 3; ++k) {
        tag.bind(1, i).bind(2, 1 + (i * 7 + k * 13) % 200);
        tag.run();
        tag.reset();
      }
      for (int p = 1; p <= kPagesPerDocument; ++p) {
        text.bind(1, i).bind(2, p).bind(3, page_text(rng, (i * kPagesPerDocument + p) % 97 == 0));
        text.run();
        text.reset();
      }
    }
    db.exec("COMMIT");
  }

  std::size_t list(const Json& filter) {
    auto r = dispatcher->call("list_documents",
                              shell::CallBody::json_text(core::dump_compact(Json{{"filter", filter}})));
    if (!r.ok) throw std::runtime_error(r.json);
    return r.json.size();
  }
};

double median_of(std::vector<double> x) {
  if (x.empty()) return 0;
  std::sort(x.begin(), x.end());
  return x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
}

BenchVault& bench_vault() {
  static BenchVault v;
  return v;
}

void BM_ListSearch(benchmark::State& state) {
  auto& v = bench_vault();
  for (auto _ : state) benchmark::DoNotOptimize(v.list({{"search", kSearch}}));
}
BENCHMARK(BM_ListSearch)->Unit(benchmark::kMillisecond);

void BM_ListCategory(benchmark::State& state) {
  auto& v = bench_vault();
  for (auto _ : state) benchmark::DoNotOptimize(v.list({{"category", "Financial"}}));
}
BENCHMARK(BM_ListCategory)->Unit(benchmark::kMillisecond);

void BM_ListSortedByTitle(benchmark::State& state) {
  auto& v = bench_vault();
  for (auto _ : state) benchmark::DoNotOptimize(v.list({{"sort", "title"}}));
}
BENCHMARK(BM_ListSortedByTitle)->Unit(benchmark::kMillisecond);

// The repeated text search as the page sends it ("list_documents" through the
// dispatcher, reply JSON and all) on the vault, against the same search on
// the unencrypted copy, in turns. The counter "encrypted_over_plain" is the
// figure to watch; "wiping_cost" is the search with freed memory wiped over
// the same search with the wiping switched off (the vault run twice per turn).
// Both results are checked to be the same documents.
void BM_SearchEncryptedVsPlain(benchmark::State& state) {
  auto& v = bench_vault();
  documents::DocumentFilter f;
  f.search = kSearch;
  const Json filter = {{"search", kSearch}};
  {
    // Warm both: the first search after an unlock reads the file once.
    v.list(filter);
    std::lock_guard g(v.services.state.mu);
    const auto a = documents::list_documents(v.services.state.session.db(), f);
    const auto b = documents::list_documents(v.plain, f);
    if (a.size() != b.size() || a.empty()) {
      state.SkipWithError("the two databases answer different documents");
      return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].id != b[i].id) {
        state.SkipWithError("the two databases answer different documents");
        return;
      }
    }
  }
  auto plain_search = [&] {
    // The same reply the dispatcher would build, so both sides pay for it.
    Json out = Json::array();
    for (const auto& d : documents::list_documents(v.plain, f)) out.push_back(documents::serialize_document(d));
    return core::dump_compact(out).size();
  };
  double enc = 0, plain = 0, unwiped = 0;
  std::vector<double> ratios, wiping;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(v.list(filter));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain_search());
    auto t2 = std::chrono::steady_clock::now();
    core::set_heap_wiping(false);
    benchmark::DoNotOptimize(v.list(filter));
    core::set_heap_wiping(true);
    auto t3 = std::chrono::steady_clock::now();
    const double e = std::chrono::duration<double>(t1 - t0).count();
    const double p = std::chrono::duration<double>(t2 - t1).count();
    const double u = std::chrono::duration<double>(t3 - t2).count();
    enc += e;
    plain += p;
    unwiped += u;
    ratios.push_back(e / p);
    wiping.push_back(e / u);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["encrypted_ms"] = 1000 * enc / n;
  state.counters["plain_ms"] = 1000 * plain / n;
  state.counters["unwiped_ms"] = 1000 * unwiped / n;
  // The medians of the turns' ratios: one busy moment moves them least.
  state.counters["encrypted_over_plain"] = median_of(ratios);
  state.counters["wiping_cost"] = median_of(wiping);
  // Pages one more search had to read (and decrypt) from the file: 0 when
  // the page cache holds the vault.
  {
    std::lock_guard g(v.services.state.mu);
    sqlite3* raw = v.services.state.session.db().raw();
    int miss = 0, high = 0;
    sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 1);
    benchmark::DoNotOptimize(documents::list_documents(v.services.state.session.db(), f).size());
    sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 0);
    state.counters["vault_page_reads"] = miss;
  }
}
BENCHMARK(BM_SearchEncryptedVsPlain)->Unit(benchmark::kMillisecond)->Iterations(15);

// ---- large files ----



// Bytes per second of `openssl speed -evp aes-256-gcm` on 1 MiB blocks; falls
// back to timing the same cipher in process.
double openssl_gcm_bytes_per_second() {
  static double cached = [] {
    if (FILE* p = ::popen("openssl speed -evp aes-256-gcm -bytes 1048576 -seconds 1 2>/dev/null", "r")) {
      char line[512];
      double kbps = 0;
      while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (s.rfind("AES-256-GCM", 0) == 0 || s.rfind("aes-256-gcm", 0) == 0) {
          auto pos = s.find_last_of(" \t", s.find_last_not_of(" \t\r\nk"));
          kbps = std::strtod(s.c_str() + pos + 1, nullptr);
        }
      }
      ::pclose(p);
      if (kbps > 0) return kbps * 1000.0;
    }
    std::vector<unsigned char> buf(1 << 20), out(buf.size() + 16);
    unsigned char key[32] = {}, iv[12] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
    int outl = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 256; ++i) EVP_EncryptUpdate(ctx, out.data(), &outl, buf.data(), static_cast<int>(buf.size()));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EVP_CIPHER_CTX_free(ctx);
    return 256.0 * buf.size() / secs;
  }();
  return cached;
}

void BM_ImportExportLargeFile(benchmark::State& state) {
  auto& v = bench_vault();
  const char* big = std::getenv("LARK_BENCH_BIG");
  const std::size_t mib = (big && *big && std::string(big) != "0") ? 256 : 32;
  const std::size_t bytes = mib << 20;
  const auto src = v.dir.path() / "large-source.bin";
  {
    // Written in pieces so the source itself never sits in memory.
    std::ofstream out(src, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    RAND_bytes(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
    for (std::size_t i = 0; i < mib; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  // Exports go outside the vault folder, which refuses them.
  const auto dest = v.out.path() / "large-export.bin";
  double import_s = 0, export_s = 0;
  long import_peak = 0, export_peak = 0;
  for (auto _ : state) {
    reset_peak_rss();
    long base = proc_status_kib("VmRSS");
    auto t0 = std::chrono::steady_clock::now();
    auto r = v.dispatcher->call(
        "import_document",
        shell::CallBody::json_text(core::dump_compact(
            Json{{"srcPath", src.string()}, {"new", {{"title", "Large"}, {"category", "Other"}}}})));
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok) {
      state.SkipWithError(r.json.c_str());
      return;
    }
    import_peak = std::max(import_peak, proc_status_kib("VmHWM") - base);
    auto id = Json::parse(r.json)["id"].get<std::int64_t>();

    reset_peak_rss();
    base = proc_status_kib("VmRSS");
    auto t2 = std::chrono::steady_clock::now();
    r = v.dispatcher->call("export_document", shell::CallBody::json_text(core::dump_compact(
                                                  Json{{"id", id}, {"destPath", dest.string()}})));
    auto t3 = std::chrono::steady_clock::now();
    if (!r.ok) {
      state.SkipWithError(r.json.c_str());
      return;
    }
    export_peak = std::max(export_peak, proc_status_kib("VmHWM") - base);
    import_s += std::chrono::duration<double>(t1 - t0).count();
    export_s += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count());
    v.dispatcher->call("delete_document", shell::CallBody::json_text(core::dump_compact(Json{{"id", id}})));
    std::filesystem::remove(dest);
  }
  const double n = static_cast<double>(state.iterations());
  const double import_bps = static_cast<double>(bytes) * n / import_s;
  const double export_bps = static_cast<double>(bytes) * n / export_s;
  const double gcm = openssl_gcm_bytes_per_second();
  state.counters["file_MiB"] = static_cast<double>(mib);
  state.counters["import_MiB_per_s"] = import_bps / (1 << 20);
  state.counters["export_MiB_per_s"] = export_bps / (1 << 20);
  state.counters["import_over_openssl"] = import_bps / gcm;
  state.counters["export_over_openssl"] = export_bps / gcm;
  state.counters["baseline_rss_MiB"] = static_cast<double>(proc_status_kib("VmRSS")) / 1024.0;
  state.counters["import_peak_MiB"] = static_cast<double>(import_peak) / 1024.0;
  state.counters["export_peak_MiB"] = static_cast<double>(export_peak) / 1024.0;
  std::filesystem::remove(src);
}
BENCHMARK(BM_ImportExportLargeFile)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// "export_document" of one large document (256 MiB; LARK_BENCH_EXPORT_MIB for
// another size) against `dd conv=fsync` writing the same number of bytes into
// the same folder, in turns (LARK_BENCH_EXPORT_RUNS turns, 5 by default; the
// order alternates). Each turn gives one ratio; the counters are the least,
// the median and the largest ratio, and the median times of both.
void BM_ExportVsSyncedDd(benchmark::State& state) {
  auto& v = bench_vault();
  auto env_count = [](const char* name, std::size_t fallback) {
    const char* e = std::getenv(name);
    const std::size_t n = e ? std::strtoull(e, nullptr, 10) : 0;
    return n > 0 ? n : fallback;
  };
  const std::size_t mib = env_count("LARK_BENCH_EXPORT_MIB", 256);
  const std::size_t runs = env_count("LARK_BENCH_EXPORT_RUNS", 5);
  const auto src = v.dir.path() / "export-source.bin";
  {
    std::ofstream out(src, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    RAND_bytes(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
    for (std::size_t i = 0; i < mib; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  auto r = v.dispatcher->call("import_document",
                              shell::CallBody::json_text(core::dump_compact(
                                  Json{{"srcPath", src.string()}, {"new", {{"title", "Large"}, {"category", "Other"}}}})));
  std::filesystem::remove(src);
  if (!r.ok) {
    state.SkipWithError(r.json.c_str());
    return;
  }
  const auto id = Json::parse(r.json)["id"].get<std::int64_t>();
  const auto dest = v.out.path() / "export-copy.bin";
  const auto dd_dest = v.out.path() / "dd-copy.bin";
  const std::string dd = "dd if=/dev/zero of='" + dd_dest.string() + "' bs=1M count=" + std::to_string(mib) +
                         " conv=fsync status=none";
  auto seconds_of = [](auto&& work) {
    ::sync();  // what earlier steps left dirty is not this step's to write
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> ratios, export_s, dd_s;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < runs; ++turn) {
      double e = 0, d = 0;
      bool failed = false;
      auto run_export = [&] {
        e = seconds_of([&] {
          auto x = v.dispatcher->call("export_document", shell::CallBody::json_text(core::dump_compact(
                                                             Json{{"id", id}, {"destPath", dest.string()}})));
          failed = failed || !x.ok;
        });
        std::filesystem::remove(dest);
      };
      auto run_dd = [&] {
        d = seconds_of([&] { failed = failed || std::system(dd.c_str()) != 0; });
        std::filesystem::remove(dd_dest);
      };
      if (turn % 2 == 0) {
        run_dd();
        run_export();
      } else {
        run_export();
        run_dd();
      }
      if (failed) {
        state.SkipWithError("export or dd failed");
        return;
      }
      ratios.push_back(e / d);
      export_s.push_back(e);
      dd_s.push_back(d);
    }
    double total = 0;
    for (double e : export_s) total += e;
    state.SetIterationTime(total);
  }
  std::string each;
  for (double q : ratios) each += (each.empty() ? "" : " ") + std::to_string(q).substr(0, 4);
  state.SetLabel("export/dd per turn: " + each);
  state.counters["file_MiB"] = static_cast<double>(mib);
  state.counters["export_ms_median"] = 1000 * median_of(export_s);
  state.counters["dd_ms_median"] = 1000 * median_of(dd_s);
  state.counters["export_over_dd_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["export_over_dd_median"] = median_of(ratios);
  state.counters["export_over_dd_max"] = *std::max_element(ratios.begin(), ratios.end());
  v.dispatcher->call("delete_document", shell::CallBody::json_text(core::dump_compact(Json{{"id", id}})));
}
BENCHMARK(BM_ExportVsSyncedDd)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- many small documents ----

std::size_t count_from_env(const char* name, std::size_t fallback) {
  const char* e = std::getenv(name);
  const std::size_t n = e ? std::strtoull(e, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}

// Small documents imported into the bench vault once (LARK_BENCH_EXPORT_DOCS,
// 1,000 by default, of LARK_BENCH_EXPORT_KIB KiB each, 16 by default): their
// ids and their plaintexts.
struct SmallDocuments {
  std::vector<std::int64_t> ids;
  std::vector<std::string> bytes;
};

SmallDocuments& small_documents() {
  static SmallDocuments docs = [] {
    auto& v = bench_vault();
    SmallDocuments d;
    const std::size_t n = count_from_env("LARK_BENCH_EXPORT_DOCS", 1000);
    const std::size_t size = count_from_env("LARK_BENCH_EXPORT_KIB", 16) << 10;
    const auto src = v.dir.path() / "small-source.pdf";
    for (std::size_t i = 0; i < n; ++i) {
      std::string bytes(size, '\0');
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      {
        std::ofstream out(src, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      auto r = v.dispatcher->call(
          "import_document",
          shell::CallBody::json_text(core::dump_compact(
              Json{{"srcPath", src.string()}, {"new", {{"title", "Letter " + std::to_string(i)}, {"category", "Other"}}}})));
      if (!r.ok) throw std::runtime_error(r.json);
      d.ids.push_back(Json::parse(r.json)["id"].get<std::int64_t>());
      d.bytes.push_back(std::move(bytes));
    }
    std::filesystem::remove(src);
    return d;
  }();
  return docs;
}

// The floor of writing `docs` durably into `dir`: for each, a temporary made
// exclusively, the bytes written, fsync, a rename to its final name; one fsync
// of the folder every 100 files and after the last.
void write_floor(const std::filesystem::path& dir, const std::vector<std::string>& docs) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) throw std::runtime_error("cannot open the folder");
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const std::string tmp = ".floor-" + std::to_string(i) + ".tmp";
    const std::string name = "floor-" + std::to_string(i) + ".pdf";
    const int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, docs[i].data(), docs[i].size()) != static_cast<ssize_t>(docs[i].size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
      throw std::runtime_error("the floor's write failed");
    }
    if ((i + 1) % 100 == 0 || i + 1 == docs.size()) ::fsync(dfd);
  }
  ::close(dfd);
}

// "export_documents" of LARK_BENCH_EXPORT_DOCS small documents (through the
// dispatcher, from the vault of 10,000 documents) against the floor of
// writing the same bytes durably into the same folder (write_floor), in
// turns (LARK_BENCH_EXPORT_RUNS, 5 by default; the order alternates, each
// step after a `sync`). Each turn gives one ratio; the counters are the
// least, median and largest ratio, and the median milliseconds per file of
// both.
void BM_ExportSmallDocumentsVsFloor(benchmark::State& state) {
  auto& v = bench_vault();
  auto& docs = small_documents();
  const std::size_t runs = count_from_env("LARK_BENCH_EXPORT_RUNS", 5);
  const double n = static_cast<double>(docs.ids.size());
  auto seconds_of = [](auto&& work) {
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> ratios, export_ms, floor_ms;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < runs; ++turn) {
      const auto dir = v.out.path() / ("small-" + std::to_string(turn));
      std::filesystem::create_directories(dir);
      double e = 0, f = 0;
      bool failed = false;
      auto run_export = [&] {
        e = seconds_of([&] {
          auto r = v.dispatcher->call("export_documents",
                                      shell::CallBody::json_text(core::dump_compact(
                                          Json{{"ids", docs.ids}, {"destDir", dir.string()}})));
          failed = failed || !r.ok || Json::parse(r.json).size() != docs.ids.size();
        });
      };
      auto run_floor = [&] { f = seconds_of([&] { write_floor(dir, docs.bytes); }); };
      if (turn % 2 == 0) {
        run_floor();
        run_export();
      } else {
        run_export();
        run_floor();
      }
      std::filesystem::remove_all(dir);
      if (failed) {
        state.SkipWithError("the export failed");
        return;
      }
      ratios.push_back(e / f);
      export_ms.push_back(1000 * e / n);
      floor_ms.push_back(1000 * f / n);
    }
    double total = 0;
    for (double e : export_ms) total += e * n / 1000;
    state.SetIterationTime(total);
  }
  std::string each;
  for (double q : ratios) each += (each.empty() ? "" : " ") + std::to_string(q).substr(0, 4);
  state.SetLabel("export/floor per turn: " + each);
  state.counters["documents"] = n;
  state.counters["export_ms_per_file"] = median_of(export_ms);
  state.counters["floor_ms_per_file"] = median_of(floor_ms);
  state.counters["export_over_floor_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["export_over_floor_median"] = median_of(ratios);
  state.counters["export_over_floor_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_ExportSmallDocumentsVsFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A page of 50 rows and "app_status" sent while "export_documents" of the
// small documents runs (once its first file is in place): how long each
// waits for its answer, median and slowest of LARK_BENCH_EXPORT_RUNS exports.
void BM_PageDuringExport(benchmark::State& state) {
  auto& v = bench_vault();
  auto& docs = small_documents();
  const std::size_t runs = count_from_env("LARK_BENCH_EXPORT_RUNS", 5);
  std::vector<double> page_ms, status_ms, export_s;
  double answered_during = 0;
  // Sent as the page sends them (dispatch, not call: the worker that would
  // serve them is the one under test).
  auto answer_ms = [&](const char* name, const Json& args) {
    std::promise<shell::Reply> done;
    auto answered = done.get_future();
    auto t0 = std::chrono::steady_clock::now();
    v.dispatcher->dispatch(name, shell::CallBody::json_text(core::dump_compact(args)),
                           [&](shell::Reply r) { done.set_value(std::move(r)); });
    const shell::Reply r = answered.get();
    if (!r.ok) throw std::runtime_error(r.json);
    return 1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < runs; ++turn) {
      const auto dir = v.out.path() / ("paged-" + std::to_string(turn));
      std::filesystem::create_directories(dir);
      std::promise<shell::Reply> done;
      auto answered = done.get_future();
      const auto t0 = std::chrono::steady_clock::now();
      v.dispatcher->dispatch("export_documents",
                             shell::CallBody::json_text(
                                 core::dump_compact(Json{{"ids", docs.ids}, {"destDir", dir.string()}})),
                             [&](shell::Reply r) { done.set_value(std::move(r)); });
      // Once the export is under way: its first file is in place.
      while (std::filesystem::is_empty(dir) &&
             answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      }
      const bool running = answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
      page_ms.push_back(answer_ms("list_documents", Json{{"filter", {{"limit", 50}}}}));
      status_ms.push_back(answer_ms("app_status", Json::object()));
      const bool still_running = answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
      const shell::Reply r = answered.get();
      export_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      std::filesystem::remove_all(dir);
      if (!r.ok) {
        state.SkipWithError(r.json.c_str());
        return;
      }
      if (!running) {
        state.SkipWithError("the export ended before the reads were sent: use more documents");
        return;
      }
      answered_during += still_running ? 1 : 0;
    }
  }
  // 1 when every page and status was answered while its export still ran.
  state.counters["answered_during_export"] = answered_during / static_cast<double>(page_ms.size());
  state.counters["documents"] = static_cast<double>(docs.ids.size());
  state.counters["page_ms_median"] = median_of(page_ms);
  state.counters["page_ms_max"] = *std::max_element(page_ms.begin(), page_ms.end());
  state.counters["status_ms_median"] = median_of(status_ms);
  state.counters["status_ms_max"] = *std::max_element(status_ms.begin(), status_ms.end());
  state.counters["export_s_median"] = median_of(export_s);
}
BENCHMARK(BM_PageDuringExport)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
