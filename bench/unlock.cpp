// Unlock cost on a vault holding 10,000 documents' worth of rows, split into
// the key derivation and the rest (open with the raw key, prove the key,
// migrate check, backup-status tidy-up, rates load).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/hex.h"
#include "shell/dispatcher.h"
#include "support/temp_dir.h"
#include "vault/hooks.h"
#include "vault/kdf.h"
#include "file_safety/location.h"
#include "vault/meta.h"
#include "vault/open.h"
#include "vault/schema.h"
#include "vault/session.h"

namespace {

using namespace lark;

// Builds one locked vault holding rows for kDocuments documents, then times three things against
// it: the key derivation alone, the work after derivation (opening the database with the derived
// key, schema migration, backup-status sync, rates load), and a full password unlock followed by a
// relock. bench_vault creates the BenchVault lazily on first use, and all three benchmarks share
// it. Each benchmark reads the vault's meta from the data directory recorded at setup.
constexpr int kDocuments = 10000;
constexpr const char* kPassword = "correct horse battery staple";

// One vault for the whole run, created on first use.
struct BenchVault {
  testing::TempDir dir;
  std::filesystem::path vault_dir;
  vault::AppState state;

  // The order matters here: XDG_DATA_HOME is pointed into the temporary directory before
  // setup_vault runs, and rows are filled while the fresh session is still open. The vault is
  // locked under state.mu at the end, so every benchmark starts from a locked vault.
  BenchVault() {
    (void)shell::build_registry();  // installs the rates loader and the other seams
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    vault::setup_vault(state, kPassword, std::nullopt);
    vault_dir = *state.session.data_dir;
    fill(state.session.db());
    std::lock_guard g(state.mu);
    vault::lock_vault(state.session);
  }

  // All inserts run in one transaction: 3 conditions, 50 tags, and 10,000 documents, each with 2
  // tag links and 2 text pages of 1,500 characters. That gives 20,000 rows each in document_tags
  // and document_text, about 30 MB of page text. The TRUNCATE checkpoint then moves the WAL into
  // the main database file.
  static void fill(vault::Db& db) {
    db.exec("BEGIN");
    db.exec("INSERT INTO conditions (name, va_rating) VALUES ('Tinnitus', 10), ('Knee strain', 20), ('PTSD', 50);");
    for (int t = 0; t < 50; ++t) {
      auto st = db.prepare("INSERT INTO tags (name) VALUES (?1)");
      st.bind(1, "tag-" + std::to_string(t)).run();
    }
    auto doc = db.prepare(
        "INSERT INTO documents (title, category, file_blob_path, original_filename, mime_type, file_size, doc_date,"
        " added_at, notes, related_condition_id) VALUES (?1, ?2, ?3, ?4, 'application/pdf', ?5, '2023-05-01',"
        " '2024-01-01T00:00:00Z', ?6, ?7)");
    auto tag = db.prepare("INSERT INTO document_tags (document_id, tag_id) VALUES (?1, ?2)");
    auto text = db.prepare("INSERT INTO document_text (document_id, page, text) VALUES (?1, ?2, ?3)");
    const std::string page(1500, 'x');
    // Worked values: i=3 gives category "service" and related_condition_id 1; i=4 gives "medical"
    // and 2. Tag ids run 1 to 50, so for i=49, k=1 the tag is 1+(50%50)=1. Each prepared statement
    // is reset after run so it can be rebound for the next row.
    for (int i = 1; i <= kDocuments; ++i) {
      doc.bind(1, "Document " + std::to_string(i))
          .bind(2, i % 3 ? "medical" : "service")
          .bind(3, "blobs/" + std::to_string(i) + ".bin")
          .bind(4, "scan-" + std::to_string(i) + ".pdf")
          .bind(5, std::int64_t{200000 + i})
          .bind(6, "notes for document " + std::to_string(i))
          .bind(7, std::int64_t{1 + i % 3});
      doc.run();
      doc.reset();
      for (int k = 0; k < 2; ++k) {
        tag.bind(1, std::int64_t{i}).bind(2, std::int64_t{1 + (i + k) % 50});
        tag.run();
        tag.reset();
      }
      for (int p = 1; p <= 2; ++p) {
        text.bind(1, std::int64_t{i}).bind(2, std::int64_t{p}).bind(3, page);
        text.run();
        text.reset();
      }
    }
    db.exec("COMMIT");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
};

BenchVault& bench_vault() {
  // Heap-allocated and never deleted, so the vault outlives every benchmark and no destructor runs
  // at exit.
  static auto* v = new BenchVault();
  return *v;
}

void BM_UnlockKdf(benchmark::State& st) {
  auto& bv = bench_vault();
  auto meta = vault::read_vault_meta(bv.vault_dir);
  // The salt and cost parameters come from the stored meta, so the derivation does the same work a
  // real unlock does.
  auto salt = core::hex_decode(meta.kdf.salt_hex);
  for (auto _ : st) {
    auto derived = vault::derive_vault_key(kPassword, salt, meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost);
    benchmark::DoNotOptimize(derived.data());
  }
}
// Fixed iteration counts keep the run short: 5 derivations here, 20 rounds of the remaining steps
// below.
BENCHMARK(BM_UnlockKdf)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnlockRest(benchmark::State& st) {
  auto& bv = bench_vault();
  auto meta = vault::read_vault_meta(bv.vault_dir);
  auto salt = core::hex_decode(meta.kdf.salt_hex);
  // The key is derived once, outside the timed loop, so only the post-derivation steps are
  // measured.
  auto derived = vault::derive_vault_key(kPassword, salt, meta.kdf.m_cost, meta.kdf.t_cost, meta.kdf.p_cost);
  for (auto _ : st) {
    vault::Db db = vault::open_vault_db(bv.vault_dir / "vault.db", vault::database_key_of(derived), true);
    vault::migrate_schema(db);
    vault::sync_backup_status(db, bv.vault_dir);
    benchmark::DoNotOptimize(vault::load_rates(db));
  }
}
BENCHMARK(BM_UnlockRest)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UnlockTotal(benchmark::State& st) {
  auto& bv = bench_vault();
  for (auto _ : st) {
    // Each round relocks under state.mu, as the constructor does, so the next unlock starts from a
    // locked vault.
    vault::unlock_with_password(bv.state, kPassword);
    std::lock_guard g(bv.state.mu);
    vault::lock_vault(bv.state.session);
  }
}
BENCHMARK(BM_UnlockTotal)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
