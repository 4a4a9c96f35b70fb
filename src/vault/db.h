// A thin RAII layer over the SQLCipher connection and its statements.
//
// Every failure throws AppError kind "database" with "Database error: " and the
// engine's text. A Db is used by one thread at a time (the holder of the
// AppState lock); statements must not outlive their Db.
//
// Every block the engine frees (decrypted pages of its page cache, row
// values, bound parameters, sorter memory) is overwritten with zeros first:
// the first open installs a wiping allocator under the engine, so closing a
// connection leaves none of its decrypted pages behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/secure_bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lark::vault {

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  ~Stmt();
  Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are 1-based, as in SQL.
  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, std::span<const std::uint8_t> blob);
  Stmt& bind_null(int i);
  Stmt& bind(int i, std::nullptr_t) { return bind_null(i); }
  template <class T>
  Stmt& bind(int i, const std::optional<T>& v) {
    if (v) return bind(i, *v);
    return bind_null(i);
  }

  // Steps once: true when a row is available, false when done.
  bool step();
  // Runs to completion (for statements without rows).
  void run();
  void reset();

  int column_count() const;
  bool is_null(int col) const;
  std::int64_t i64(int col) const;
  double f64(int col) const;
  std::string text(int col) const;                    // NULL reads as ""
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_i64(int col) const;
  std::vector<std::uint8_t> blob(int col) const;

  sqlite3_stmt* raw() const { return st_; }

 private:
  [[noreturn]] void fail() const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// A statement from the connection's cache, borrowed for one use: reset and its
// bindings cleared when the guard ends, so it holds no read lock afterwards.
class CachedStmt {
 public:
  explicit CachedStmt(Stmt& st) : st_(&st) {}
  ~CachedStmt() {
    if (st_) st_->reset();
  }
  CachedStmt(CachedStmt&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;
  CachedStmt& operator=(CachedStmt&&) = delete;
  Stmt* operator->() const { return st_; }
  Stmt& operator*() const { return *st_; }

 private:
  Stmt* st_;
};

class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens read-write, creating the file, with URI names and extended result
  // codes. Does not key it.
  static Db open(const std::string& path);
  // An unkeyed in-memory database.
  static Db open_memory();

  // Applies a raw 32-byte key ("x'<hex>'" form, so no passphrase KDF runs) and
  // silences SQLCipher's own logging. The key text is cleansed afterwards.
  void key(std::span<const std::uint8_t> raw_key);
  // Re-keys an open database with a new raw 32-byte key, in place, in one
  // step of the engine that nothing can interrupt.
  void rekey(std::span<const std::uint8_t> raw_key);
  // Copies the whole database (tables, indexes, triggers, views and the user
  // version) into the empty file at `path`, encrypted under a new raw 32-byte
  // key. `stopped` is asked every hundred steps of the engine; once it
  // answers true the copy ends with a database_error. The copy keeps no
  // journal and is not synced: one cut short is garbage for the caller to
  // remove, and a whole one is the caller's to sync.
  void copy_to(const std::string& path, std::span<const std::uint8_t> raw_key, const std::function<bool()>& stopped);
  // The SQLCipher version ("4.x.y ..."), or "" when the engine is plain SQLite.
  std::string cipher_version();

  void exec(std::string_view sql);  // one or more statements, no results
  Stmt prepare(std::string_view sql);
  // Prepares a statement once per connection and reuses it on later calls.
  CachedStmt cached(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  bool is_open() const { return db_ != nullptr; }
  void close();

  sqlite3* raw() const { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  [[noreturn]] void fail(int rc) const;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> cache_;
};

// Begins a transaction on construction; rolls back on destruction unless
// committed.
class Transaction {
 public:
  explicit Transaction(Db& db, bool immediate = true);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

// Checkpoints the write-ahead log fully into the main file. Throws
// database_error when the engine fails or reports that it could not finish
// (another reader or writer kept it busy): a copy of the main file without the
// log's contents would lose data.
void checkpoint_wal(Db& db);

}  // namespace lark::vault
