// The names of the program's own files in the vault folder and the
// application folder, and the rules that tell them, for the code that must
// recognise a file it does not own (the record of temporaries removes what a
// crash stranded; the settling of an interrupted operation, the backups and
// the unlock's clean-up tell the vault's files from leftovers). The files
// themselves are written by the vault and its operations (src/vault/).
#pragma once

#include <cstddef>
#include <string_view>

namespace lark::vault {

// The vault folder: its parameters, its database, and the folders that hold
// its document files.
inline constexpr std::string_view ARCHIVE_META_ENTRY = "vault.meta.json";
inline constexpr std::string_view ARCHIVE_DB_ENTRY = "vault.db";
inline constexpr std::string_view BLOB_FOLDER = "blobs";
// Document files a phone sync brought in under its own folder name; they are
// blobs like the others, under any file name.
inline constexpr std::string_view AUX_FOLDER = "aux";
// The folders of the vault that hold document files, in the order backups list them.
inline constexpr std::string_view DOCUMENT_FOLDERS[] = {BLOB_FOLDER, AUX_FOLDER};

// True for the name of a document file still being written: an import's
// (".import-<hex>.part" in "blobs/") or a phone sync's (".sync-<hex>.part").
// Such a file is never a document's: backups and the password change leave it
// out, and the clean-up after an unlock removes it whatever its age.
bool is_temporary_blob_name(std::string_view name);

// The first bytes of a backup archive (vault_operations/archive.h).
inline constexpr std::string_view ARCHIVE_MAGIC{"TAMRICK\x01", 8};

// True for "vault.db", "vault.meta.json", and "blobs/" or "aux/" followed by
// one plain file name of at most 255 bytes: non-empty, not "." or "..",
// without "/", "\", ".." or NUL.
bool is_allowed_archive_entry(std::string_view name);

// A master-password change's new parameters, its database under the new key
// (renamed over "vault.db" when whole), and the suffix of each re-encrypted
// document file (vault/unfinished_change.h).
inline constexpr std::string_view META_NEW_FILE = "vault.meta.json.new";
inline constexpr std::string_view DB_NEW_FILE = "vault.db.new";
inline constexpr std::string_view REENCRYPTED_SUFFIX = ".new";

// The automatic backup's status file and the prefix of its staging archives
// in the vault folder (vault/backup_status.h).
inline constexpr const char* AUTO_BACKUP_STATUS_FILE = "auto-backup-status.txt";
inline constexpr const char* AUTO_BACKUP_STAGING_PREFIX = ".auto-backup-staging-";

// The note a restore leaves until an unlock opens the vault (vault/restore_note.h).
inline constexpr const char* RESTORE_NOTE_FILE = "restore-pending.txt";

// The prefix of a restore's staging folder in the vault folder
// (vault_operations/backup.h), followed by 16 lower-case hexadecimal digits.
inline constexpr const char* RESTORE_STAGING_PREFIX = ".restore-staging-";

// The saved sign-in and its fingerprint marker in the application folder
// (vault/signin.h).
inline constexpr std::string_view SIGNIN_FILE = "remember.bin";
inline constexpr std::string_view SIGNIN_CHECK_MARKER = "remember.touchid";

// A backup's snapshot folder in the vault folder (vault_operations/snapshot.h):
// the prefix, then VAULT_SNAPSHOT_SUFFIX_DIGITS lower-case hexadecimal digits.
inline constexpr std::string_view VAULT_SNAPSHOT_PREFIX = ".backup-snapshot-";
inline constexpr std::size_t VAULT_SNAPSHOT_SUFFIX_DIGITS = 16;

// ".backup-snapshot-" followed by 16 lower-case hexadecimal digits.
bool is_vault_snapshot_name(std::string_view name);

}  // namespace lark::vault
