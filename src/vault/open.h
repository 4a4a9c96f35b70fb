// Opening "vault.db" with the raw database key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "vault/db.h"

namespace lark::vault {

// Opens (creating when missing) the database at `path`, keys it with the raw
// 32-byte `db_key`, refuses an engine that is not SQLCipher 4, and turns on
// foreign keys and the write-ahead log. With `verify`, a key that does not
// open the file (the engine answers "not a database": a wrong password, or a
// file that is not this vault's database) gives AppError kind "wrongPassword"
// without a retry delay; any other failure of the verify read (busy, I/O,
// can't open, read-only) is a "database" error, and so is a file without any
// schema (an empty file would open with every key).
Db open_vault_db(const std::filesystem::path& path, std::span<const std::uint8_t> db_key, bool verify);

// "SELECT count(*) FROM sqlite_master": proves that the key decrypts the file.
std::int64_t count_schema_objects(Db& db);

// Throws unless `version` (PRAGMA cipher_version) names SQLCipher 4.x.
void require_sqlcipher4(const std::string& version);

}  // namespace lark::vault
