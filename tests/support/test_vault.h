// Test fixtures shared by the suites: a temporary folder, and an open vault
// (random key, full schema, no key derivation) behind a real dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <openssl/rand.h>

#include "core/json.h"
#include "support/temp_dir.h"
#include "core/secure_bytes.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "vault/db.h"
#include "vault/schema.h"
#include "vault_operations/snapshot.h"

namespace lark::testing {

// An unlocked vault in a temporary folder: "vault.db" keyed with a random raw
// key and migrated to the current schema; the session holds the connection, a
// random vault key and the folder. `call` runs a command through a dispatcher
// built with every registered body.
class OpenVault {
 public:
  OpenVault() {
    vault::Db db = open_db();
    vault::ensure_app_meta(db);
    vault::migrate_schema(db);
    hold(std::move(db));
    dispatcher = std::make_unique<shell::Dispatcher>(shell::build_registry(), services);
  }
  ~OpenVault() {
    dispatcher.reset();
  }

  // Opens the vault again after a lock, with the keys it was made with.
  void reopen() {
    vault::Db db = open_db();
    std::lock_guard lock(services.state.mu);
    hold(std::move(db));
  }

  // Gives the session `n` read-only connections for scanning page text, as an
  // unlock does on a machine with cores to spare.
  void add_text_readers(std::size_t n) {
    std::lock_guard lock(services.state.mu);
    for (std::size_t i = 0; i < n; ++i) {
      vault::Db r = vault::Db::open((dir.path() / "vault.db").string());
      r.key(db_key_.span());
      r.exec("PRAGMA query_only = ON;");
      services.state.session.text_readers.push_back(std::move(r));
    }
  }

  vault::Db& db() { return services.state.session.db(); }
  vault::VaultSession& session() { return services.state.session; }

  // Runs a command with a JSON object of arguments.
  shell::Reply call(std::string_view cmd, const core::Json& args = core::Json::object()) {
    return dispatcher->call(cmd, shell::CallBody::json_text(core::dump_compact(args)));
  }
  // Runs a command that must succeed and returns its JSON value.
  core::Json ok(std::string_view cmd, const core::Json& args = core::Json::object()) {
    auto r = call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << " failed: " << r.json;
    if (!r.ok || r.is_bytes) return core::Json();
    return core::Json::parse(r.json);
  }
  // Runs a command that must fail and returns its error value.
  core::Json err(std::string_view cmd, const core::Json& args = core::Json::object()) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " unexpectedly succeeded: " << r.json;
    return r.ok ? core::Json() : core::Json::parse(r.json);
  }

  TempDir dir;
  shell::Services services;
  std::unique_ptr<shell::Dispatcher> dispatcher;

 private:
  core::SecureBytes db_key_ = random_key();     // the raw key of "vault.db"
  core::SecureBytes vault_key_ = random_key();  // the session's vault key

  vault::Db open_db() {
    // As the app's opener: an automatic backup of a lock may still have to read it.
    vault::wait_until_database_read(dir.path() / "vault.db");
    vault::Db db = vault::Db::open((dir.path() / "vault.db").string());
    db.key(db_key_.span());
    db.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
    return db;
  }
  void hold(vault::Db db) {
    auto& s = services.state.session;
    s.conn.emplace(std::move(db));
    s.key = vault_key_.clone();
    s.data_dir = dir.path();
  }
};

}  // namespace lark::testing
