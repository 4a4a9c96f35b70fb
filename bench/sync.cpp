// Phone sync: 10,000 rows and 100 MiB of document files (set
// LARK_BENCH_SYNC_MIB for another size) sent by the test phone to an empty
// vault over loopback, through "sync_phone_confirm" as the application runs it.
//
// The yardstick is the run's floor, each part measured on this machine in the
// same run: the session cipher (ChaCha20-Poly1305) sealing and opening every
// byte that crosses the wire, in messages of the largest size a sync sends
// (both ends run here, so a sync pays for both); AES-256-GCM of the files into
// the vault's format; one synced write of the files' bytes into the vault's
// folder; and the rows inserted into an empty vault in one transaction with
// prepared statements. "sync_vs_floor" is the sync's time over that sum (the
// goal is 3 or less); peak memory is the rise of the resident set above the
// process's level before the run (the phone's share is one file and one chunk's text;
// the goal is 64 MiB or less). The figures mean something only in a build
// without sanitizers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base64.h"
#include "core/durable_file.h"
#include "core/hex.h"
#include "core/json.h"
#include "mobile/continuation.h"
#include "mobile/msg.h"
#include "platform/fake/fake_events.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/temp_dir.h"
#include "support/test_phone.h"
#include "support/test_phone_exchange.h"
#include "sync/merge.h"
#include "sync_rows/tables.h"
#include "encrypted_files/blob.h"
#include "vault/db.h"
#include "vault/open.h"
#include "vault/schema.h"

#include "rss.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTagLen = 16;

std::uint64_t sync_mib() {
  if (const char* v = std::getenv("LARK_BENCH_SYNC_MIB")) return std::max<std::uint64_t>(std::strtoull(v, nullptr, 10), 1);
  return 100;
}

// The nonce of message n: four zero bytes and n little-endian, as the session numbers them.
void nonce_of(std::uint64_t n, std::uint8_t out[12]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// Seals and then opens `bytes` bytes in messages of `message_len` bytes under one
// key and gives the seconds it took; aborts if a tag fails to verify.
double chacha_seal_open_seconds(std::uint64_t bytes, std::size_t message_len) {
  std::uint8_t key[32];
  RAND_bytes(key, sizeof key);
  std::vector<std::uint8_t> plain(message_len);
  RAND_bytes(plain.data(), static_cast<int>(plain.size()));
  std::vector<std::uint8_t> sealed(message_len + kTagLen);
  std::vector<std::uint8_t> opened(message_len);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  if (!enc || !dec || EVP_EncryptInit_ex(enc, EVP_chacha20_poly1305(), nullptr, key, nullptr) != 1 ||
      EVP_DecryptInit_ex(dec, EVP_chacha20_poly1305(), nullptr, key, nullptr) != 1) {
    std::abort();
  }
  const auto t0 = Clock::now();
  std::uint64_t n = 0;
  for (std::uint64_t done = 0; done < bytes; done += message_len, ++n) {
    const int len = static_cast<int>(std::min<std::uint64_t>(message_len, bytes - done));
    std::uint8_t nonce[12];
    nonce_of(n, nonce);
    int out = 0;
    if (EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(enc, sealed.data(), &out, plain.data(), len) != 1 ||
        EVP_EncryptFinal_ex(enc, sealed.data() + out, &out) != 1 ||
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, kTagLen, sealed.data() + len) != 1) {
      std::abort();
    }
    if (EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_DecryptUpdate(dec, opened.data(), &out, sealed.data(), len) != 1 ||
        EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, kTagLen, sealed.data() + len) != 1 ||
        EVP_DecryptFinal_ex(dec, opened.data() + out, &out) != 1) {
      std::abort();
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  return s;
}

// The yardstick alone: MiB per second sealed and opened.
void BM_SessionCipher(benchmark::State& state) {
  const std::uint64_t bytes = sync_mib() << 20;
  double seconds = 0;
  for (auto _ : state) seconds += chacha_seal_open_seconds(bytes, lark::mobile::MAX_MSG_JSON_BYTES);
  const double mib = static_cast<double>(bytes >> 20) * static_cast<double>(state.iterations());
  state.counters["MiB"] = static_cast<double>(bytes >> 20);
  state.counters["chacha20_poly1305_MiB_per_s"] = mib / seconds;
}
BENCHMARK(BM_SessionCipher)->Unit(benchmark::kMillisecond)->Iterations(3);

using lark::bench::proc_status_kib;
using lark::bench::reset_peak_rss;
namespace mobile = lark::mobile;
using lark::core::Json;

constexpr int kRows = 10000;
constexpr int kConditions = 100;
constexpr int kDocuments = 200;
constexpr const char* kTime = "2026-01-01T00:00:00.000Z";

std::string uid_of(int n) {
  char b[33];
  std::snprintf(b, sizeof b, "%032x", n + 1);
  return b;
}

// What the phone holds: its rows, and one file buffer from which each
// document's bytes are made when it is sent (the index in front), so the
// phone's own memory stays at one file.
struct PhoneData {
  lark::testing::PhoneStore store;
  std::vector<std::uint8_t> file;
  mobile::Manifest manifest;  // the store's, made beforehand like the rows
};

// A plausible value for every synced column (the schema's checks hold).
mobile::Json column_value(std::string_view table, const lark::sync::SyncColumn& c, int n) {
  using K = lark::sync::ColumnKind;
  if (c.name == "va_rating") return 10 * (n % 11);
  if (c.name == "bilateral_limb") return nullptr;
  if (c.name == "severity") return 1 + n % 10;
  if (c.name == "kind") return "due";
  if (c.name == "status") return "waiting";
  if (c.name == "name") return "Condition " + std::to_string(n);
  if (c.kind == K::Integer) return 0;
  if (c.kind == K::Real) return 1.5;
  return std::string(table) + " " + std::string(c.name) + " " + std::to_string(n);
}

PhoneData make_phone_data(std::uint64_t file_bytes) {
  PhoneData d;
  d.file.resize(static_cast<std::size_t>(file_bytes / kDocuments));
  RAND_bytes(d.file.data(), static_cast<int>(d.file.size()));
  // The rows left after conditions and documents are shared by the other tables.
  const int rest = (kRows - kConditions - kDocuments) / 4;
  int n = 0;
  for (const auto& t : lark::sync::SYNC_TABLES) {
    const int count = t.name == "conditions" ? kConditions : t.name == "documents" ? kDocuments : rest;
    for (int i = 0; i < count; ++i, ++n) {
      mobile::Json cols = mobile::Json::object();
      cols["sync_uid"] = uid_of(n);
      cols["updated_at"] = kTime;
      for (const auto& c : t.columns) {
        if (c.name == "related_condition_id") {
          cols["__fk__related_condition_id"] = uid_of(i % kConditions);
        } else if (c.name == t.blob_column) {
          cols[std::string(c.name)] = "blobs/" + uid_of(n) + ".trb";
        } else if (c.name == "file_size") {
          cols["file_size"] = d.file.size();
        } else {
          cols[std::string(c.name)] = column_value(t.name, c, i);
        }
      }
      if (t.name == "documents") cols["__tags__"] = mobile::Json::array({"scan", "tag " + std::to_string(i % 20)});
      d.store.put(std::string(t.name), std::move(cols));
    }
  }
  d.manifest = d.store.manifest();
  return d;
}

// The phone's side of one exchange with an empty vault, as the shared test
// phone plays it, but sending each row and its file as it goes rather than
// building every message first, so the phone adds one chunk to the peak.
void run_phone(lark::testing::TestPhone& phone, PhoneData& d) {
  auto& ch = phone.channel();
  mobile::send_manifest(ch, d.manifest);
  const mobile::Manifest desktop = mobile::recv_manifest(ch);
  mobile::send_want(ch, d.store.want_of(desktop));
  const mobile::Want want = mobile::recv_want(ch);
  int files = 0;
  for (const auto& t : lark::sync::SYNC_TABLES) {
    auto it = want.tables.find(std::string(t.name));
    if (it == want.tables.end()) continue;
    const auto& rows = d.store.rows.at(std::string(t.name));
    for (const auto& uid : it->second) {
      const mobile::Json& cols = rows.at(uid);
      mobile::send_row(ch, mobile::Row{std::string(t.name), cols});
      if (t.blob_column.empty()) continue;
      d.file[0] = static_cast<std::uint8_t>(files++);
      // Chunk by chunk, as a phone streams a file: 36,000 bytes make exactly
      // the 48,000 characters of one chunk, the same text as cutting the
      // whole file's base64.
      const std::string rel = cols[std::string(t.blob_column)];
      constexpr std::size_t kPiece = 36000;
      std::size_t at = 0;
      do {
        const std::size_t n = std::min(kPiece, d.file.size() - at);
        mobile::send_msg(ch, mobile::BlobChunk{rel, lark::core::base64_encode(std::span(d.file).subspan(at, n)),
                                               at + n >= d.file.size()});
        at += n;
      } while (at < d.file.size());
    }
  }
  mobile::send_msg(ch, mobile::DoneSending{});
  while (!std::holds_alternative<mobile::DoneSending>(mobile::recv_msg(ch))) {
  }
  ch.abort();  // the phone hangs up once it has everything
}

// An empty, open vault behind the real dispatcher.
struct DesktopVault {
  lark::testing::TempDir dir;
  lark::shell::Services services;
  std::unique_ptr<lark::shell::Dispatcher> dispatcher;
  std::shared_ptr<lark::platform::RecordingEventSink> events = std::make_shared<lark::platform::RecordingEventSink>();

  DesktopVault() {
    lark::vault::Db db = lark::vault::Db::open((dir.path() / "vault.db").string());
    db.key(lark::testing::random_key().span());
    db.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
    lark::vault::ensure_app_meta(db);
    lark::vault::migrate_schema(db);
    auto& s = services.state.session;
    s.conn.emplace(std::move(db));
    s.key = lark::testing::random_key();
    s.data_dir = dir.path();
    services.platform.events = events;
    dispatcher = std::make_unique<lark::shell::Dispatcher>(lark::shell::build_registry(), services);
  }
  lark::shell::Reply call(std::string_view cmd) {
    return dispatcher->call(cmd, lark::shell::CallBody::json_text("{}"));
  }
  std::int64_t count(const std::string& table) {
    std::lock_guard g(services.state.mu);
    auto st = services.state.session.db().prepare("SELECT count(*) FROM " + table);
    st.step();
    return st.i64(0);
  }
};

// Starts a pairing on `desktop` and pairs `phone` with it; false when the
// desktop never reports the pairing.
bool pair_phone(DesktopVault& desktop, lark::testing::TestPhone& phone) {
  const Json info = Json::parse(desktop.call("sync_phone_start").json);
  std::string pk;
  {
    std::lock_guard g(desktop.services.sync.keypair_mu);
    pk = lark::core::hex_encode(desktop.services.sync.static_keypair->public_key);
  }
  phone.pair(lark::testing::ScannedPayload{1, info["host"], info["port"].get<std::uint16_t>(), pk});
  return desktop.events->wait_for_count(1, std::chrono::seconds(10));
}

// One exchange, timed: "sync_phone_confirm" on the desktop while `phone_side`
// plays the phone's part on this thread. `failure` is empty when both sides
// succeeded, else it says which side failed and how.
struct TimedExchange {
  lark::shell::Reply reply;
  double seconds;
  std::string failure;
  long peak_rise_kib = 0;  // run_measured_exchange: the peak resident set over the level before it
};

template <class PhoneSide>
TimedExchange run_timed_exchange(DesktopVault& desktop, lark::testing::TestPhone& phone, PhoneSide&& phone_side) {
  const auto t0 = Clock::now();
  auto answer = std::async(std::launch::async, [&] {
    auto r = desktop.call("sync_phone_confirm");
    if (!r.ok) phone.channel().abort();  // the phone stops waiting for a desktop that gave up
    return r;
  });
  std::string phone_failure;
  try {
    phone_side();
  } catch (const std::exception& e) {
    phone_failure = e.what();
  }
  lark::shell::Reply reply = answer.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string failure;
  if (!reply.ok) {
    failure = "sync_phone_confirm failed: " + reply.json;
  } else if (!phone_failure.empty()) {
    failure = "the phone failed: " + phone_failure;
  }
  return TimedExchange{std::move(reply), seconds, std::move(failure)};
}

// The same, timed by the benchmark (called with its timing paused, and left
// paused), with the rise of the peak resident set over the level before it.
template <class PhoneSide>
TimedExchange run_measured_exchange(benchmark::State& state, DesktopVault& desktop, lark::testing::TestPhone& phone,
                                    PhoneSide&& phone_side) {
  reset_peak_rss();
  const long base = proc_status_kib("VmRSS");
  state.ResumeTiming();
  TimedExchange run = run_timed_exchange(desktop, phone, std::forward<PhoneSide>(phone_side));
  run.peak_rise_kib = proc_status_kib("VmHWM") - base;
  state.PauseTiming();
  return run;
}

// ---- The floor's other parts ----

// AES-256-GCM of `bytes` bytes in the vault's file format, in memory, as
// `files` files; the seconds it took.
double aes_gcm_seconds(std::uint64_t bytes, int files) {
  const auto key = lark::testing::random_key();
  const std::size_t each = static_cast<std::size_t>(bytes / static_cast<std::uint64_t>(files));
  std::vector<std::uint8_t> plain(each), out(each + 16);
  RAND_bytes(plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto t0 = Clock::now();
  for (int f = 0; f < files; ++f) {
    std::uint8_t nonce[12];
    RAND_bytes(nonce, sizeof nonce);
    int n = 0;
    if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.span().data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + each) != 1) {
      std::abort();
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  EVP_CIPHER_CTX_free(ctx);
  return s;
}

// One write of `bytes` bytes into a new file in `dir`, synced once.
double synced_write_seconds(const std::filesystem::path& dir, std::uint64_t bytes) {
  std::vector<std::uint8_t> block(1 << 20);
  RAND_bytes(block.data(), static_cast<int>(block.size()));
  const auto path = dir / "floor-write.bin";
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
    lark::core::write_all_fd(fd, block.data(), n);
    done += n;
  }
  if (::fsync(fd) != 0) std::abort();
  ::close(fd);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::filesystem::remove(path);
  return s;
}

// The phone's rows inserted into an empty, keyed vault in one transaction,
// one prepared statement per table, committed.
double row_inserts_seconds(const PhoneData& d) {
  lark::testing::TempDir dir;
  lark::vault::Db db = lark::vault::Db::open((dir.path() / "vault.db").string());
  db.key(lark::testing::random_key().span());
  db.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
  lark::vault::ensure_app_meta(db);
  lark::vault::migrate_schema(db);
  const auto t0 = Clock::now();
  lark::vault::Transaction tx(db);
  for (const auto& t : lark::sync::SYNC_TABLES) {
    auto it = d.store.rows.find(std::string(t.name));
    if (it == d.store.rows.end()) continue;
    std::string sql = "INSERT INTO " + std::string(t.name) + " (sync_uid, updated_at, " + lark::sync::column_list(t) +
                      ") VALUES (?1, ?2";
    for (std::size_t i = 0; i < t.columns.size(); ++i) sql += ", ?" + std::to_string(i + 3);
    sql += ")";
    auto st = db.prepare(sql);
    for (const auto& [uid, cols] : it->second) {
      st.bind(1, uid).bind(2, cols.at("updated_at").get<std::string>());
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const int at = static_cast<int>(i + 3);
        auto v = cols.find(std::string(t.columns[i].name));
        if (t.columns[i].name == "related_condition_id") {
          st.bind(at, std::int64_t{1});
        } else if (v == cols.end() || v->is_null()) {
          st.bind_null(at);
        } else if (v->is_string()) {
          st.bind(at, v->get_ref<const std::string&>());
        } else if (v->is_number_float()) {
          st.bind(at, v->get<double>());
        } else {
          st.bind(at, v->get<std::int64_t>());
        }
      }
      st.run();
      st.reset();
    }
  }
  tx.commit();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The bytes of JSON text the phone's rows and chunks put on the wire.
std::uint64_t wire_text_bytes(const PhoneData& d) {
  std::uint64_t n = 0;
  for (const auto& [table, rows] : d.store.rows) {
    for (const auto& [uid, cols] : rows) n += mobile::encode_msg(mobile::Row{table, cols}).size();
  }
  const std::uint64_t per_file = d.file.size();
  n += kDocuments * (per_file + 2) / 3 * 4;
  return n;
}

void BM_SyncOverLoopback(benchmark::State& state) {
  const std::uint64_t file_bytes = sync_mib() << 20;
  PhoneData data = make_phone_data(file_bytes);
  double sync_s = 0;
  double floor_cipher_s = 0, floor_aes_s = 0, floor_write_s = 0, floor_rows_s = 0;
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DesktopVault desktop;
    lark::testing::TestPhone phone(std::chrono::seconds(60));
    if (!pair_phone(desktop, phone)) {
      state.SkipWithError("the phone did not pair");
      break;
    }
    // The floor, measured here in the same run, beside the vault.
    floor_cipher_s += chacha_seal_open_seconds(wire_text_bytes(data), lark::mobile::MAX_MSG_JSON_BYTES);
    floor_aes_s += aes_gcm_seconds(file_bytes, kDocuments);
    floor_write_s += synced_write_seconds(desktop.dir.path(), file_bytes + kDocuments * lark::vault::BLOB_OVERHEAD);
    floor_rows_s += row_inserts_seconds(data);
    const TimedExchange run = run_measured_exchange(state, desktop, phone, [&] { run_phone(phone, data); });
    sync_s += run.seconds;
    peak = std::max(peak, run.peak_rise_kib);
    if (!run.failure.empty()) {
      state.SkipWithError(run.failure.c_str());
      break;
    }
    std::int64_t rows = 0;
    for (const auto& t : lark::sync::SYNC_TABLES) rows += desktop.count(std::string(t.name));
    if (rows != kRows) {
      state.SkipWithError(("the vault holds " + std::to_string(rows) + " rows").c_str());
      break;
    }
    state.ResumeTiming();
  }
  if (sync_s <= 0) return;
  const double mib = static_cast<double>(file_bytes >> 20);
  const double n = static_cast<double>(state.iterations());
  const double floor_s = (floor_cipher_s + floor_aes_s + floor_write_s + floor_rows_s) / n;
  state.counters["rows"] = kRows;
  state.counters["files_MiB"] = mib;
  state.counters["sync_s"] = sync_s / n;
  state.counters["sync_MiB_per_s"] = mib * n / sync_s;
  state.counters["floor_s"] = floor_s;
  state.counters["floor_chacha_both_ends_s"] = floor_cipher_s / n;
  state.counters["floor_aes_gcm_s"] = floor_aes_s / n;
  state.counters["floor_synced_write_s"] = floor_write_s / n;
  state.counters["floor_row_inserts_s"] = floor_rows_s / n;
  state.counters["sync_vs_floor"] = (sync_s / n) / floor_s;
  state.counters["peak_rss_rise_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_SyncOverLoopback)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// `n` documents in `desktop` (rows only: a phone row that keeps a document's
// file needs no file here), its page cache sized as unlocking that vault
// would size it, and the phone holding each as the desktop sent it, then
// edited: newer notes.
lark::testing::PhoneStore edited_documents(DesktopVault& desktop, int n) {
  lark::testing::PhoneStore store;
  std::lock_guard g(desktop.services.state.mu);
  auto& db = desktop.services.state.session.db();
  lark::vault::Transaction tx(db);
  auto ins = db.prepare(
      "INSERT INTO documents (title, category, file_blob_path, original_filename, mime_type, file_size, added_at, "
      "notes) VALUES (?1, 'medical', ?2, 'scan.pdf', 'application/pdf', 1000, '2026-01-01', 'first notes')");
  for (int i = 0; i < n; ++i) {
    ins.bind(1, "Letter " + std::to_string(i)).bind(2, "blobs/" + uid_of(i) + ".trb").run();
    ins.reset();
  }
  tx.commit();
  lark::vault::follow_page_cache(db);
  auto st = db.prepare("SELECT sync_uid, updated_at, title, file_blob_path FROM documents");
  while (st.step()) {
    mobile::Json cols = mobile::Json::object();
    cols["sync_uid"] = st.text(0);
    cols["updated_at"] = lark::sync::shift_time(st.text(1), 1000);
    cols["title"] = st.text(2);
    cols["category"] = "medical";
    cols["file_blob_path"] = st.text(3);
    cols["original_filename"] = "scan.pdf";
    cols["mime_type"] = "application/pdf";
    cols["file_size"] = 1000;
    cols["added_at"] = "2026-01-01";
    cols["notes"] = "edited on the phone";
    cols["is_favorite"] = 0;
    cols["__fk__related_condition_id"] = nullptr;
    cols["__tags__"] = mobile::Json::array({"scan"});
    store.put("documents", std::move(cols));
  }
  return store;
}

// Every document of a vault edited on the phone: the desktop holds N
// documents, the phone the same N with newer notes, and one exchange merges
// them. "sync_s" is the whole "sync_phone_confirm", the test phone's share
// included (its manifest, rows and its own merge; "CPU" is the phone's
// thread); it should grow in step with N ("us_per_document" stays flat), not
// with N squared. "desktop_merge_s" is the desktop's own work on the same
// rows in a second vault like the first, without the phone or the wire: each
// row staged as it arrives, then merged into the vault and committed.
void BM_DocumentsEditedOnPhone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double sync_s = 0, merge_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DesktopVault desktop;
    lark::testing::PhoneStore store = edited_documents(desktop, n);
    lark::testing::TestPhone phone(std::chrono::seconds(600));
    if (!pair_phone(desktop, phone)) {
      state.SkipWithError("the phone did not pair");
      break;
    }
    state.ResumeTiming();

    const TimedExchange run =
        run_timed_exchange(desktop, phone, [&] { lark::testing::run_phone_exchange(phone.channel(), store); });
    sync_s += run.seconds;

    state.PauseTiming();
    if (!run.failure.empty()) {
      state.SkipWithError(run.failure.c_str());
      break;
    }
    if (Json::parse(run.reply.json)["updated"] != n) {
      state.SkipWithError(("not every document merged: " + run.reply.json).c_str());
      break;
    }

    // The desktop's share alone.
    DesktopVault twin;
    lark::testing::PhoneStore twin_store = edited_documents(twin, n);
    std::vector<mobile::Row> rows;
    for (const auto& [uid, cols] : twin_store.rows.at("documents")) rows.push_back(mobile::Row{"documents", cols});
    lark::sync::MergeStats merged;
    {
      std::lock_guard g(twin.services.state.mu);
      const auto m0 = Clock::now();
      lark::sync::Staging staging = lark::sync::open_staging({});
      for (auto& row : rows) lark::sync::stage_row(staging, std::move(row));
      merged = lark::sync::merge_staging(twin.services.state.session.db(), staging);
      merge_s += std::chrono::duration<double>(Clock::now() - m0).count();
    }
    if (merged.updated != static_cast<std::uint64_t>(n)) {
      state.SkipWithError("not every document merged in the twin vault");
      break;
    }
    state.ResumeTiming();
  }
  if (sync_s <= 0) return;
  const double runs = static_cast<double>(state.iterations());
  state.counters["documents"] = n;
  state.counters["sync_s"] = sync_s / runs;
  state.counters["us_per_document"] = sync_s / runs / n * 1e6;
  state.counters["desktop_merge_s"] = merge_s / runs;
  state.counters["desktop_merge_us_per_document"] = merge_s / runs / n * 1e6;
}
BENCHMARK(BM_DocumentsEditedOnPhone)->Arg(2000)->Arg(20000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// `n` new documents on the phone, each with a file of `file_bytes` and a
// page of text in its notes, as a phone that photographed and filed them
// holds them.
PhoneData new_documents(int n, std::size_t file_bytes) {
  PhoneData d;
  d.file.resize(file_bytes);
  RAND_bytes(d.file.data(), static_cast<int>(d.file.size()));
  const std::string page(2000, 'x');
  for (int i = 0; i < n; ++i) {
    mobile::Json cols = mobile::Json::object();
    cols["sync_uid"] = uid_of(i);
    cols["updated_at"] = kTime;
    cols["title"] = "Letter " + std::to_string(i);
    cols["category"] = "medical";
    cols["file_blob_path"] = "blobs/" + uid_of(i) + ".trb";
    cols["original_filename"] = "scan " + std::to_string(i) + ".jpg";
    cols["mime_type"] = "image/jpeg";
    cols["file_size"] = file_bytes;
    cols["doc_date"] = "2026-01-01";
    cols["added_at"] = "2026-01-01";
    cols["notes"] = page;
    cols["is_favorite"] = 0;
    cols["__fk__related_condition_id"] = nullptr;
    cols["extra_categories"] = nullptr;
    cols["__tags__"] = mobile::Json::array({"scan", "tag " + std::to_string(i % 20)});
    d.store.put("documents", std::move(cols));
  }
  d.manifest = d.store.manifest();
  return d;
}

// New documents taken from the phone: the desktop's memory while it takes N
// documents it does not hold (rows with a page of notes each, and a 4 KiB
// file each) in one exchange. "peak_rss_rise_MiB" is the rise of the
// resident set over the process's level before the run (the phone's share,
// built beforehand, is its manifest and one row and chunk at a time); the
// goal is 64 MiB or less at any N.
void BM_NewDocumentsFromPhone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr std::size_t kFileBytes = 4096;
  PhoneData data = new_documents(n, kFileBytes);
  double sync_s = 0;
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DesktopVault desktop;
    lark::testing::TestPhone phone(std::chrono::seconds(600));
    if (!pair_phone(desktop, phone)) {
      state.SkipWithError("the phone did not pair");
      break;
    }
    const TimedExchange run = run_measured_exchange(state, desktop, phone, [&] { run_phone(phone, data); });
    sync_s += run.seconds;
    peak = std::max(peak, run.peak_rise_kib);
    if (!run.failure.empty()) {
      state.SkipWithError(run.failure.c_str());
      break;
    }
    if (desktop.count("documents") != n) {
      state.SkipWithError(("not every document arrived: " + run.reply.json).c_str());
      break;
    }
    state.ResumeTiming();
  }
  if (sync_s <= 0) return;
  state.counters["documents"] = n;
  state.counters["sync_s"] = sync_s / static_cast<double>(state.iterations());
  state.counters["peak_rss_rise_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_NewDocumentsFromPhone)->Arg(2000)->Arg(20000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
