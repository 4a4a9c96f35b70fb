// Opening "vault.db" with the raw database key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "vault/db.h"

namespace lark::vault {

// Opens (creating when missing) the database at `path`, keys it with the raw
// 32-byte `db_key`, refuses an engine that is not SQLCipher 4, and turns on
// foreign keys and the write-ahead log, and sizes the page cache to the
// database (page_cache_kib) so that repeated searches read decrypted pages
// from memory instead of decrypting the file again. With `verify`, a key that does not
// open the file (the engine answers "not a database": a wrong password, or a
// file that is not this vault's database) gives AppError kind "wrongPassword"
// without a retry delay; any other failure of the verify read (busy, I/O,
// can't open, read-only) is a "database" error, and so is a file without any
// schema (an empty file would open with every key).
// The vault's files are the user's alone whatever the folder's mode: a missing
// database is made 0600 before the engine opens it (the engine gives its log
// files the database's mode), and the files of a vault made otherwise are
// tightened first (keep_vault_files_private).
Db open_vault_db(const std::filesystem::path& path, std::span<const std::uint8_t> db_key, bool verify);

// Takes the group's and others' permissions off the vault's database, its log
// files and "vault.meta.json" in `vault_dir`: regular files of this user only,
// never through a link. Failures are ignored (a read-only folder, a file of
// another owner): the files are then as the system keeps them.
void keep_vault_files_private(const std::filesystem::path& vault_dir);

// The page cache for a database file (and its write-ahead log) of `file_bytes`:
// room for the whole file and a quarter more, at least the engine's default
// 2 MiB and at most MAX_PAGE_CACHE_KIB. In KiB, as PRAGMA cache_size takes it
// when negative. The cache fills only as pages are read, and its memory is
// wiped and freed when the connection closes (at lock).
inline constexpr std::int64_t MIN_PAGE_CACHE_KIB = 2 * 1024;
inline constexpr std::int64_t MAX_PAGE_CACHE_KIB = 256 * 1024;
std::int64_t page_cache_kib(std::uint64_t file_bytes);

// Sets the page cache of an open vault database from the size of its file at
// `path` and its "-wal" file.
void size_page_cache(Db& db, const std::filesystem::path& path);

// Grows the page cache of an open vault database to page_cache_kib of its
// file and "-wal" file as they are now, when that is more than it has. Called
// after a commit that can grow the database a lot (page text, an import, a
// phone sync), so that in the session that grows the vault a search finds its
// pages in memory as it does after the next unlock; the bound stays
// MAX_PAGE_CACHE_KIB and the cache is still released when the connection
// closes. Never shrinks the cache; a database without a file keeps its own.
// Never fails.
void follow_page_cache(Db& db) noexcept;

// Read-only connections to the open vault's database at `path`, keyed with the
// same raw `db_key`, for spreading a scan of the page text over several
// threads (documents/listing.h): as many as the machine has cores to spare,
// at most MAX_TEXT_READERS, none on a machine of fewer than three cores. Each
// sees what the session's connection has committed, never what it has not.
// Their page caches are sized as the session's connection's, filled only as
// they read, and wiped and freed when they close (at lock, with the session's
// connection). Opened after the session's connection has verified the key;
// any failure gives none at all (the search then reads through the session's
// connection alone). Never fails.
inline constexpr std::size_t MAX_TEXT_READERS = 6;
std::vector<Db> open_text_readers(const std::filesystem::path& path, std::span<const std::uint8_t> db_key) noexcept;

// "SELECT count(*) FROM sqlite_master": proves that the key decrypts the file.
std::int64_t count_schema_objects(Db& db);

// Throws unless `version` (PRAGMA cipher_version) names SQLCipher 4.x.
void require_sqlcipher4(const std::string& version);

}  // namespace lark::vault
