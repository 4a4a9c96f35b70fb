// SQLCipher connection and statement wrappers.
#include "vault/db.h"

#include <sqlite3.h>

#include <cstring>

#include <mutex>

#include "core/error.h"
#include "core/hex.h"
#include "core/wiping_heap.h"

// The build must compile against the SQLCipher amalgamation from deps/, never a
// system sqlite3.h (plain SQLite, or Debian's far older SQLCipher).
#if !defined(SQLITE_HAS_CODEC) || SQLITE_VERSION_NUMBER < 3045000
#error "vault/db.cpp must be built against the bundled SQLCipher 4 amalgamation"
#endif

namespace lark::vault {

using core::database_error;

// ---- the engine's memory ----

namespace {

// The engine's default allocator, which the wiping one below wraps.
sqlite3_mem_methods g_engine_memory{};

void wiping_free(void* p) {
  if (p && core::heap_wiping()) core::wipe_bytes(p, static_cast<std::size_t>(g_engine_memory.xSize(p)));
  g_engine_memory.xFree(p);
}

// A block that must grow moves by hand, so the old one is wiped as it goes;
// one that shrinks stays where it is.
void* wiping_realloc(void* p, int n) {
  if (!p) return g_engine_memory.xMalloc(n);
  if (n <= 0) {
    wiping_free(p);
    return nullptr;
  }
  const int have = g_engine_memory.xSize(p);
  if (n <= have) return p;
  void* grown = g_engine_memory.xMalloc(n);
  if (!grown) return nullptr;
  std::memcpy(grown, p, static_cast<std::size_t>(have));
  wiping_free(p);
  return grown;
}

void install_wiping_engine_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Only possible before the engine starts; the first open starts it.
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_engine_memory) != SQLITE_OK) return;
    sqlite3_mem_methods wiping = g_engine_memory;
    wiping.xFree = wiping_free;
    wiping.xRealloc = wiping_realloc;
    sqlite3_config(SQLITE_CONFIG_MALLOC, &wiping);
    sqlite3_initialize();
  });
}

// Before main, so no connection can start the engine first.
[[maybe_unused]] const bool g_engine_memory_installed = (install_wiping_engine_memory(), true);

}  // namespace

// ---- Stmt ----

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

void Stmt::fail() const { throw database_error(sqlite3_errmsg(db_)); }

Stmt& Stmt::bind(int i, std::int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail();
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  if (sqlite3_bind_double(st_, i, v) != SQLITE_OK) fail();
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  if (sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) fail();
  return *this;
}
Stmt& Stmt::bind(int i, std::span<const std::uint8_t> blob) {
  if (sqlite3_bind_blob64(st_, i, blob.data(), blob.size(), SQLITE_TRANSIENT) != SQLITE_OK) fail();
  return *this;
}
Stmt& Stmt::bind_null(int i) {
  if (sqlite3_bind_null(st_, i) != SQLITE_OK) fail();
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail();
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int Stmt::column_count() const { return sqlite3_column_count(st_); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::f64(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::optional<std::int64_t> Stmt::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}
std::vector<std::uint8_t> Stmt::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, col));
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

// ---- Db ----

Db::~Db() { close(); }

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
  }
  return *this;
}

void Db::close() {
  cache_.clear();  // finalize cached statements before the connection
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Db::fail(int rc) const {
  if (db_) throw database_error(sqlite3_errmsg(db_));
  throw database_error(sqlite3_errstr(rc));
}

Db Db::open(const std::string& path) {
  install_wiping_engine_memory();
  sqlite3* raw = nullptr;
  // One thread at a time uses a connection (see db.h), so the engine's lock
  // around every call on it (each column read of each row) is left out.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    if (raw) sqlite3_close_v2(raw);
    throw database_error(msg);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return Db(raw);
}

Db Db::open_memory() { return open(":memory:"); }

namespace {
// A raw key in SQLCipher's "x'<64 hex>'" form, which it takes as the key
// itself (no passphrase KDF). Reserved up front, so no reallocation leaves a
// stray copy; the caller cleanses it.
std::string raw_key_text(std::span<const std::uint8_t> raw_key) {
  if (raw_key.size() != 32) throw core::internal_error("A vault key must be 32 bytes.");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(67);
  text += "x'";
  for (auto b : raw_key) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  text += '\'';
  return text;
}

// Hands SQLCipher a raw key through the key API (so no SQL text holds the
// key), then cleanses the text.
void apply_raw_key(sqlite3* db, bool rekey, std::span<const std::uint8_t> raw_key) {
  std::string text = raw_key_text(raw_key);
  int rc = rekey ? sqlite3_rekey_v2(db, "main", text.data(), static_cast<int>(text.size()))
                 : sqlite3_key_v2(db, "main", text.data(), static_cast<int>(text.size()));
  core::cleanse_string(text);
  if (rc != SQLITE_OK) throw database_error(sqlite3_errmsg(db));
}
}  // namespace

void Db::key(std::span<const std::uint8_t> raw_key) {
  exec("PRAGMA cipher_log_level = NONE;");
  apply_raw_key(db_, false, raw_key);
}

void Db::rekey(std::span<const std::uint8_t> raw_key) { apply_raw_key(db_, true, raw_key); }

void Db::copy_to(const std::string& path, std::span<const std::uint8_t> raw_key,
                 const std::function<bool()>& stopped) {
  {
    // The key is bound, not written into the statement's text, and the
    // engine is handed our buffer itself (no copy of its own to leave behind).
    std::string text = raw_key_text(raw_key);
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "ATTACH DATABASE ?1 AS lark_copy KEY ?2", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    core::cleanse_string(text);
    if (rc != SQLITE_DONE) throw database_error(sqlite3_errmsg(db_));
  }
  struct Detach {
    sqlite3* db;
    ~Detach() {
      sqlite3_progress_handler(db, 0, nullptr, nullptr);
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "DETACH DATABASE lark_copy", nullptr, nullptr, nullptr);
    }
  } detach{db_};
  exec("PRAGMA lark_copy.journal_mode = OFF; PRAGMA lark_copy.synchronous = OFF;");
  sqlite3_progress_handler(
      db_, 100, [](void* f) { return (*static_cast<const std::function<bool()>*>(f))() ? 1 : 0; },
      const_cast<std::function<bool()>*>(&stopped));
  exec("SELECT sqlcipher_export('lark_copy');");
}

std::string Db::cipher_version() {
  Stmt st = prepare("PRAGMA cipher_version;");
  if (st.step()) return st.text(0);
  return "";
}

void Db::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw database_error(msg);
  }
}

Stmt Db::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  return Stmt(db_, st);
}

CachedStmt Db::cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    auto st = std::make_unique<Stmt>(prepare(sql));
    it = cache_.emplace(std::string(sql), std::move(st)).first;
  }
  return CachedStmt(*it->second);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }

// ---- Transaction ----

Transaction::Transaction(Db& db, bool immediate) : db_(db) {
  db_.exec(immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK;");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT;");
  done_ = true;
}

void checkpoint_wal(Db& db) {
  Stmt st = db.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
  if (st.step() && st.i64(0) != 0) {
    throw core::database_error("the database is busy, so its latest changes could not be included");
  }
}

}  // namespace lark::vault
