// Document file commands: import, read, preview, export, delete.
#include "documents/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include <glib.h>
#include <openssl/rand.h>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/file_name.h"
#include "core/hex.h"
#include "core/path_text.h"
#include "documents/featured.h"
#include "file_safety/backup_temporaries.h"
#include "encrypted_files/blob.h"
#include "vault/db.h"
#include "file_safety/destination.h"
#include "file_safety/location.h"
#include "vault/open.h"

namespace lark::documents {

namespace fs = std::filesystem;
using core::Fd;
using core::AppError;
using core::ErrorKind;

namespace {

constexpr std::size_t READ_CHUNK = 1 << 20;
constexpr std::size_t MAX_KEPT_EXTENSION = 64;  // longer "extensions" are part of the stem
constexpr std::string_view NUL_IN_PATH = "file name contained an unexpected NUL byte";

AppError read_error(std::string_view cause) {
  return core::app_error(ErrorKind::Io, "Couldn't read file: " + std::string(cause));
}
AppError write_error(std::string_view cause) {
  return core::app_error(ErrorKind::Io, "Couldn't write file: " + std::string(cause));
}
AppError no_stored_file() { return core::app_error(ErrorKind::Io, "Document has no stored file."); }
AppError source_changed() {
  return core::app_error(ErrorKind::Validation,
                         "The file changed while it was being imported. Try again once it is complete.");
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Reads up to n bytes; fewer only at the end. On failure returns -1 with errno set.
ssize_t read_some(int fd, std::uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = core::file_ops().read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Whether a committed row names the blob; true when that cannot be told.
bool row_names_blob(vault::Db& db, const std::string& rel) noexcept {
  try {
    auto st = db.prepare("SELECT 1 FROM documents WHERE file_blob_path = ?1");
    st.bind(1, rel);
    return st.step();
  } catch (...) {
    return true;
  }
}

// Why a source that is not a regular file is refused, for the message.
std::string not_regular_cause(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// Opens a source file for reading. Only regular files are accepted: the open
// never blocks (a named pipe without a writer would otherwise hold the command
// worker, and the lock behind it) and never makes a terminal ours, and the type
// is checked on the opened file itself. Errors read "Couldn't read file: ...".
Fd open_source(const std::string& path, struct stat& st) {
  if (has_nul(path)) throw read_error(NUL_IN_PATH);
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    struct stat named {};
    if (err == ENXIO && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
      throw read_error(not_regular_cause(named.st_mode));  // a socket cannot be opened at all
    }
    throw read_error(os_cause(err));
  }
  if (::fstat(fd.get(), &st) != 0) throw read_error(os_cause(errno));
  if (!S_ISREG(st.st_mode)) throw read_error(not_regular_cause(st.st_mode));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw read_error(os_cause(errno));
  return fd;
}

// The mode a new file of ours gets: 0666 less the process's umask (read from
// the system; 022 where it cannot be told).
mode_t new_file_mode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

// Moves `from` to `to` in the folder `dir` unless `to` exists: renameat2 with
// RENAME_NOREPLACE, or, where the file system refuses that flag, a second
// link made exclusively and the first removed; where it has no links either,
// a rename once the name is seen free. False when `to` exists. Throws through
// `fail`.
bool move_to_free_name(int dir, const std::string& from, const std::string& to, const WriteFailure& fail) {
  if (core::file_ops().renameat_noreplace(dir, from.c_str(), dir, to.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw fail(os_cause(errno));
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    core::file_ops().unlinkat(dir, from.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) throw fail(os_cause(errno));
  struct stat st {};
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) throw fail(os_cause(errno));
  if (core::file_ops().renameat(dir, from.c_str(), dir, to.c_str()) != 0) throw fail(os_cause(errno));
  return true;
}

// The decrypted copies one export makes in its held folder `dir` (opened as
// `given`). Each is decrypted into a hidden temporary file (mode 0600), synced,
// and moved into place once the blob's tag has verified. The temporaries are
// named ".lark-export-<16 hex>-<n>.part" after one random stem, and the stem
// is recorded once, before the first is made (backup_temporaries.h), so a
// crash at any point leaves nothing after the next start, for the price of
// one record write at each end of the export rather than two per file. The
// folder is synced every kSyncEvery copies and when the export ends, before
// the record forgets the stem: each copy is whole under its final name or
// absent, and no temporary a crash could bring back is left unrecorded.
class ExportCopies {
 public:
  static constexpr std::size_t kSyncEvery = 100;

  ExportCopies(const vault::HeldFolder& dir, const fs::path& given, WriteFailure fail)
      : dir_(dir), fail_(std::move(fail)), mode_(new_file_mode()) {
    std::uint8_t rnd[8];
    if (RAND_bytes(rnd, sizeof rnd) != 1) throw core::internal_error("Random source failed.");
    stem_ = ".lark-export-" + core::hex_encode(rnd);
    try {
      recorded_.emplace(vault::get_app_folder(), dir, given, stem_, vault::TemporaryKind::ExportSet);
    } catch (const AppError& e) {
      constexpr std::string_view prefix = "File error: ";  // the record's error in this command's words
      std::string_view cause = e.message;
      if (cause.starts_with(prefix)) cause.remove_prefix(prefix.size());
      throw fail_(cause);
    }
  }
  ExportCopies(const ExportCopies&) = delete;
  ExportCopies& operator=(const ExportCopies&) = delete;
  // Syncs the folder (when a copy or a removal is not yet synced), then lets
  // the record forget the stem.
  ~ExportCopies() { sync_folder(); }

  // Decrypts an opened blob into place: over `name` when `replace`, else to
  // the first free name of `name`, "stem (1).ext" ... "stem (9999).ext",
  // "stem (dup).ext" (claimed by that move alone, never by an empty file made
  // first). Returns the name written, with the new file's usual mode. A
  // cancellation (the vault locking) stops it at the next chunk.
  std::string write(vault::BlobReader& blob, std::span<const std::uint8_t> key, const std::string& name, bool replace,
                    const core::CancelToken& cancel) {
    cancel.check();
    const std::string tmp = stem_ + "-" + std::to_string(++count_) + ".part";
    // A large copy is written past the page cache where the file system
    // allows it (the decrypted pieces go from our buffer to the disk, no copy
    // into the cache and nothing left for the sync to write), else through it.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const bool large = blob.plaintext_size() > READ_CHUNK;
    int raw = core::file_ops().openat(dir_.fd(), tmp.c_str(), kFlags | (large ? O_DIRECT : 0), 0600);
    if (raw < 0 && large && errno == EINVAL) raw = core::file_ops().openat(dir_.fd(), tmp.c_str(), kFlags, 0600);
    Fd fd(raw);
    if (fd.get() < 0) throw fail_(os_cause(errno));
    std::string placed;
    try {
      decrypt_into_fd(blob, key, fd.get(), fail_, cancel);
      if (core::file_ops().fsync(fd.get()) != 0) throw fail_(os_cause(errno));
      if (replace) {
        if (core::file_ops().renameat(dir_.fd(), tmp.c_str(), dir_.fd(), name.c_str()) != 0) {
          throw fail_(os_cause(errno));
        }
        placed = name;
      } else {
        auto [stem, ext] = split_extension(name);
        for (int n = 0; n <= 10000 && placed.empty(); ++n) {
          const std::string suffix = n == 0 ? "" : n <= 9999 ? " (" + std::to_string(n) + ")" : " (dup)";
          std::string candidate = fit_file_name(stem, suffix, ext);
          if (move_to_free_name(dir_.fd(), tmp, candidate, fail_)) placed = std::move(candidate);
        }
        if (placed.empty()) throw fail_(fit_file_name(stem, " (dup)", ext) + ": " + os_cause(EEXIST));
      }
    } catch (...) {
      if (core::file_ops().unlinkat(dir_.fd(), tmp.c_str(), 0) == 0) ++unsynced_;
      throw;
    }
    ++unsynced_;
    // The copy is in place under its name: it gets the mode any new file of
    // the user's gets (a crash before this leaves it private, never open).
    (void)::fchmod(fd.get(), mode_);
    (void)core::file_ops().close(fd.release());  // synced before the move: a late close error loses nothing
    if (unsynced_ >= kSyncEvery) sync_folder();
    return placed;
  }

 private:
  void sync_folder() noexcept {
    if (unsynced_ == 0) return;
    unsynced_ = 0;
    try {
      dir_.sync();
    } catch (const AppError&) {
      // The copies are in place; a folder that cannot be synced costs only durability.
    }
  }

  const vault::HeldFolder& dir_;
  WriteFailure fail_;
  const mode_t mode_;
  std::string stem_;
  std::optional<vault::RecordedTemporary> recorded_;  // forgotten last, after the final sync
  std::uint64_t count_ = 0;
  std::size_t unsynced_ = 0;  // renames and removals in the folder since its last sync
};

}  // namespace

// ---- shared ----

std::string os_cause(int err) {
  return std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")";
}

void decrypt_into_fd(vault::BlobReader& blob, std::span<const std::uint8_t> key, int fd, const WriteFailure& fail,
                     const core::CancelToken& cancel) {
  // The next pieces are read and decrypted while this one is written, and
  // the disk starts writing what is written while the rest is still being
  // decrypted (a hint: where the file system cannot, the final sync does it
  // all), so the caller's fsync waits only for the tail.
  constexpr off_t kWritebackStep = 8 << 20;
  // On a file opened with O_DIRECT, whole aligned blocks go straight to the
  // disk; anything else (the last piece's tail, a file system that refuses)
  // turns direct writing off and goes through the page cache.
  constexpr std::size_t kDirectAlign = 4096;
  const int flags = ::fcntl(fd, F_GETFL);
  bool direct = flags >= 0 && (flags & O_DIRECT) != 0;
  auto stop_direct = [&] {
    direct = false;
    if (::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) throw fail(os_cause(errno));
  };
  off_t written = 0, started = 0;
  auto write_out = [&](const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL && direct) {
          stop_direct();
          continue;
        }
        throw fail(os_cause(errno));
      }
      p += w;
      n -= static_cast<std::size_t>(w);
      written += w;
    }
  };
  blob.decrypt_ahead(key, [&](std::span<const std::uint8_t> chunk) {
    cancel.check();
    const std::uint8_t* p = chunk.data();
    std::size_t n = chunk.size();
    if (direct) {
      const bool aligned = reinterpret_cast<std::uintptr_t>(p) % kDirectAlign == 0 &&
                           static_cast<std::size_t>(written) % kDirectAlign == 0;
      const std::size_t whole = aligned ? n - n % kDirectAlign : 0;
      write_out(p, whole);
      p += whole;
      n -= whole;
      if (n > 0 && direct) stop_direct();
    }
    write_out(p, n);
    if (!direct && written - started >= kWritebackStep) {
      ::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
      started = written;
    }
  });
}

// ---- names ----

std::string mime_type_for(std::string_view file_name) {
  auto [stem, ext] = split_extension(file_name);
  std::string e = ext.empty() ? std::string() : ext.substr(1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"pdf", "application/pdf"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"txt", "text/plain"},
      {"rtf", "application/rtf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  if (!ext.empty()) {
    for (const auto& [k, v] : table) {
      if (e == k) return std::string(v);
    }
  }
  return "application/octet-stream";
}

std::string original_file_name(std::string_view src_path) {
  // The last normal component: separators collapse, "." components after the
  // first are skipped, and a path ending in ".." (or naming only "/" or ".")
  // has none.
  std::string_view last;
  bool any = false, first = true;
  std::size_t pos = 0;
  while (pos <= src_path.size()) {
    std::size_t end = src_path.find('/', pos);
    if (end == std::string_view::npos) end = src_path.size();
    std::string_view comp = src_path.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    if (comp == "." && !(first && src_path.front() != '/')) continue;
    first = false;
    last = comp;
    any = true;
  }
  if (!any || last == "." || last == ".." || has_nul(last)) return "file";
  if (!g_utf8_validate(last.data(), static_cast<gssize>(last.size()), nullptr)) return "file";
  return std::string(last);
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string fit_file_name(std::string_view stem, std::string_view suffix, std::string_view ext) {
  if (stem.size() + suffix.size() + ext.size() <= MAX_FILE_NAME_BYTES) {
    return std::string(stem) + std::string(suffix) + std::string(ext);
  }
  std::string s(stem), e(ext);
  if (e.size() > MAX_KEPT_EXTENSION) {
    s += e;
    e.clear();
  }
  std::size_t budget = MAX_FILE_NAME_BYTES - suffix.size() - e.size();
  if (budget < s.size()) {
    while (budget > 0 && (static_cast<unsigned char>(s[budget]) & 0xC0) == 0x80) --budget;
    s.resize(budget);
  }
  return s + std::string(suffix) + e;
}

std::string document_file_name(const Document& d) {
  std::string name;
  if (d.original_filename) {
    name = *d.original_filename;
    std::replace(name.begin(), name.end(), '/', '_');
  } else {
    name = d.title;
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    name += ".bin";
  }
  std::replace(name.begin(), name.end(), '\0', '_');
  return name;
}

std::string export_file_name(const Document& d) {
  // Names are made safe first (no hidden files, no terminal or direction
  // controls); a name with nothing left falls back to the title's rule.
  if (d.original_filename) {
    std::string name = core::safe_file_name(*d.original_filename);
    if (!name.empty()) return name;
  }
  std::string name = core::safe_file_name(d.title);
  std::replace(name.begin(), name.end(), '\\', '_');
  if (name.empty()) name = "document";
  return name + ".bin";
}

// ---- commands ----

core::Json import_document(vault::AppState& state, const std::string& src_path, const NewDocument& doc) {
  const core::CancelToken cancel = state.file_work.token();
  VaultContext ctx = get_vault_context(state);
  struct stat st {};
  Fd src = open_source(src_path, st);
  const std::string name = original_file_name(src_path);

  // What is stored must be the file as it stood when it was opened: a source
  // that another program cuts short, extends or rewrites while it is read
  // would otherwise be kept as a mix of its old and new contents. The size
  // and modification time seen at the open must still hold at the end, and
  // the reads must have met the end of the file exactly at that size.
  const auto size_at_open = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t total = 0;
  auto written = vault::write_blob_stream(ctx.data_dir, ctx.key.span(), [&](std::span<std::uint8_t> buf) {
    cancel.check();
    ssize_t n = read_some(src.get(), buf.data(), buf.size());
    if (n < 0) throw read_error(os_cause(errno));
    total += static_cast<std::uint64_t>(n);
    if (total > size_at_open) throw source_changed();  // grown: no need to read the rest
    if (n == 0) {
      struct stat now {};
      if (::fstat(src.get(), &now) != 0) throw read_error(os_cause(errno));
      if (total != size_at_open || static_cast<std::uint64_t>(now.st_size) != size_at_open ||
          !same_time(now.st_mtim, st.st_mtim)) {
        throw source_changed();
      }
    }
    return static_cast<std::size_t>(n);
  });
  auto discard_blob = [&] {
    try {
      vault::delete_blob_file(ctx.data_dir, written.rel_path);
    } catch (const AppError&) {
      // The import's own error is the one to report.
    }
  };

  std::int64_t id = 0;
  {
    std::unique_lock<vault::SessionMutex> lock(state.mu);
    auto& s = state.session;
    // The vault may have been locked, or another vault opened, while the file
    // was being encrypted: the new blob then belongs to no catalogue.
    if (!s.is_open() || s.data_dir != ctx.data_dir || !s.key.equals(ctx.key.span())) {
      lock.unlock();
      discard_blob();
      throw core::locked_error();
    }
    StoredFile file{written.rel_path, name, mime_type_for(name), static_cast<std::int64_t>(written.plaintext_size)};
    try {
      id = insert_document_row(s.db(), doc, file);
      vault::follow_page_cache(s.db());
    } catch (...) {
      // Removed only when no committed row names it (a failed COMMIT can,
      // rarely, have committed after all; unknown means keep).
      const bool named = row_names_blob(s.db(), written.rel_path);
      lock.unlock();
      if (!named) discard_blob();
      throw;
    }
  }
  // Committed: from here on the blob belongs to a document and stays, even if
  // reading the new row back fails.
  auto lock = vault::lock_open_session(state);
  return serialize_document(get_document_row(state.session.db(), id));
}

core::Bytes read_document_blob(vault::AppState& state, std::int64_t id, const core::CancelToken& cancel) {
  cancel.check();
  VaultContext ctx = get_vault_context(state);
  Document d;
  {
    auto lock = vault::lock_open_session(state);
    d = get_document_row(state.session.db(), id);
  }
  if (d.file_blob_path.empty()) throw no_stored_file();
  return vault::decrypt_blob(ctx.data_dir, ctx.key.span(), d.file_blob_path, cancel);
}

core::Bytes read_source_preview(vault::AppState& state, const std::string& src_path) {
  const core::CancelToken cancel = state.file_work.token();
  (void)get_vault_context(state);  // refuses a locked vault
  struct stat st {};
  Fd fd = open_source(src_path, st);
  auto too_large = [] { return core::app_error(ErrorKind::Validation, "File too large to preview."); };
  if (static_cast<std::uint64_t>(st.st_size) > MAX_PREVIEW_BYTES) throw too_large();
  // The bound holds for what is read, not only for what fstat said: a file
  // that grows meanwhile cannot make the answer unbounded.
  core::Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<std::uint8_t> buf(READ_CHUNK);
  for (;;) {
    cancel.check();
    ssize_t n = read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) throw read_error(os_cause(errno));
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > MAX_PREVIEW_BYTES) throw too_large();
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (static_cast<std::size_t>(n) < buf.size()) break;
  }
  cancel.check();  // a lock that came while the last read hung: nothing is answered
  return out;
}

namespace {

// A document's row, read under the AppState lock, and its blob, opened
// without it. Exports run beside the other commands, so the document may be
// deleted, or its file replaced by a phone sync, between the two: a file
// found missing is looked up once more, and the row as it then stands
// decides (a deleted document is "Document not found.", a replaced file is
// opened under its new name). Empty when the document has no stored file.
std::optional<std::pair<Document, vault::BlobReader>> open_document_file(vault::AppState& state,
                                                                          const VaultContext& ctx, std::int64_t id) {
  for (int attempt = 0;; ++attempt) {
    Document d;
    {
      auto lock = vault::lock_open_session(state);
      d = get_document_row(state.session.db(), id);
    }
    if (d.file_blob_path.empty()) return std::nullopt;
    try {
      auto blob = vault::BlobReader::open(ctx.data_dir, d.file_blob_path);
      return std::make_pair(std::move(d), std::move(blob));
    } catch (const AppError& e) {
      if (attempt > 0 || e.message != vault::BLOB_MISSING_MESSAGE) throw;
    }
  }
}

}  // namespace

std::string export_document(vault::AppState& state, std::int64_t id, const std::string& dest_path,
                            const std::optional<core::CancelToken>& cancel_given) {
  const core::CancelToken cancel = cancel_given ? *cancel_given : state.file_work.token();
  VaultContext ctx = get_vault_context(state);
  if (has_nul(dest_path)) throw write_error(NUL_IN_PATH);
  const auto dest = vault::open_write_destination(dest_path, ctx.data_dir, vault::DestinationKind::File, false,
                                                  [](int err) { return write_error(os_cause(err)); });
  auto file = open_document_file(state, ctx, id);
  if (!file) throw no_stored_file();
  ExportCopies copies(dest.folder, fs::path(dest_path).parent_path(), write_error);
  copies.write(file->second, ctx.key.span(), dest.name, true, cancel);
  return dest_path;
}

std::vector<std::string> export_documents(vault::AppState& state, const std::vector<std::int64_t>& ids,
                                          const std::string& dest_dir,
                                          const std::optional<core::CancelToken>& cancel_given) {
  const core::CancelToken cancel = cancel_given ? *cancel_given : state.file_work.token();
  VaultContext ctx = get_vault_context(state);
  if (has_nul(dest_dir)) throw core::file_error(NUL_IN_PATH);
  const fs::path dir(dest_dir);
  // The folder is held from here on: every copy is made in it, whatever its
  // path names meanwhile.
  const auto dest = vault::open_write_destination(dest_dir, ctx.data_dir, vault::DestinationKind::Folder, true,
                                                  [](int err) { return core::file_error_errno(err); });

  std::vector<std::string> written;
  std::optional<ExportCopies> copies;  // recorded at the first document with a file
  for (std::int64_t id : ids) {
    cancel.check();
    auto file = open_document_file(state, ctx, id);
    if (!file) continue;
    if (!copies) copies.emplace(dest.folder, dir, [](std::string_view cause) { return core::file_error(cause); });
    const std::string name = copies->write(file->second, ctx.key.span(), export_file_name(file->first), false, cancel);
    written.push_back(core::path_to_text((dir / name).native()));
  }
  return written;
}

std::optional<std::string> delete_document(vault::AppState& state, std::int64_t id) {
  VaultContext ctx = get_vault_context(state);
  std::string blob_path;
  {
    auto lock = vault::lock_open_session(state);
    auto& db = state.session.db();
    auto st = db.prepare("SELECT file_blob_path FROM documents WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) throw core::app_error(ErrorKind::Validation, "Document not found.");
    blob_path = st.text(0);
    // The row and the featured list change together: a crash or failure
    // between the two must never leave the id pinned for the next document
    // that takes it.
    vault::Transaction tx(db);
    db.prepare("DELETE FROM documents WHERE id = ?1").bind(1, id).run();
    remove_featured_id(db, id);
    tx.commit();
  }
  // The document is gone whatever happens to its file now: a file that
  // cannot be removed (a folder made read-only, a disk gone read-only) is
  // named by no row, and the clean-up after the next unlock removes it.
  try {
    vault::delete_blob_file(ctx.data_dir, blob_path);
  } catch (const AppError&) {
    return std::string(FILE_LEFT_AFTER_DELETE);
  }
  return std::nullopt;
}

}  // namespace lark::documents
