// Staging a decrypted copy of one document.
#include "documents/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/rand.h>

#include "core/error.h"
#include "core/fd.h"
#include "core/file_name.h"
#include "core/hex.h"
#include "documents/files.h"
#include "documents/text.h"
#include "encrypted_files/blob.h"
#include "file_safety/staging.h"

namespace lark::documents {

namespace fs = std::filesystem;
using core::AppError;
using core::ErrorKind;
using core::Fd;

namespace {

// Tells the desktop's file indexer (Tracker) to leave the folder alone.
constexpr const char* INDEXER_MARKER = ".trackerignore";

AppError prepare_error(std::string_view cause) {
  return core::app_error(ErrorKind::Io, "Couldn't prepare the file: " + std::string(cause));
}

// Opens (creating when missing) the private folder of one document.
Fd open_document_folder(int root_fd, const std::string& name) {
  if (::mkdirat(root_fd, name.c_str(), 0700) != 0 && errno != EEXIST) throw core::file_error_errno(errno);
  Fd fd(::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) throw core::file_error_errno(errno);
  if (::fchmod(fd.get(), 0700) != 0) throw core::file_error_errno(errno);
  return fd;
}

// Removes every entry of the folder except `keep`; a sub-folder goes only when
// empty, and failures are ignored.
void remove_other_entries(int dir_fd, const std::string& keep) {
  int listing = ::dup(dir_fd);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || keep == n) continue;
    if (::unlinkat(dir_fd, n, 0) != 0 && (errno == EISDIR || errno == EPERM)) ::unlinkat(dir_fd, n, AT_REMOVEDIR);
  }
  ::closedir(dir);
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  // The replaced characters are all ASCII, which never occurs inside a UTF-8
  // sequence, so working on bytes keeps every other character whole.
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == ':' || c == '\\') c = '_';
  }
  return out;
}

std::string staged_file_name(const Document& d) {
  // A staged copy leaves the vault (dragged out, shared), so like an export
  // its name carries no DEL, C1 or text-direction character: "\u202Efdp.exe"
  // must not show as "exe.pdf" in a file manager.
  std::string name = trim_unicode(core::without_display_controls(sanitize_file_name(document_file_name(d))));
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return "document";
  auto [stem, ext] = split_extension(name);
  return fit_file_name(stem, "", ext);
}

StagedCopy stage_document_copy(vault::AppState& state, std::int64_t id, std::string_view purpose,
                               const BeforeStaging& before_write) {
  const core::CancelToken cancel = state.file_work.token();  // a lock stops a large copy at its next chunk
  VaultContext ctx = get_vault_context(state);
  Document d;
  {
    auto lock = vault::lock_open_session(state);
    d = get_document_row(state.session.db(), id);
  }
  if (d.file_blob_path.empty()) {
    throw core::app_error(ErrorKind::Io, "This entry has no stored file to " + std::string(purpose) + ".");
  }
  const std::string name = staged_file_name(d);
  if (before_write) before_write(d, name);
  auto blob = vault::BlobReader::open(ctx.data_dir, d.file_blob_path);
  const std::string folder = "doc-" + std::to_string(id);

  std::lock_guard staging(vault::staging_mutex());
  vault::StagingRoot root = vault::open_staging_root();
  Fd marker(::openat(root.fd.get(), INDEXER_MARKER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  Fd dir = open_document_folder(root.fd.get(), folder);
  remove_other_entries(dir.get(), name);

  // Written under a hidden temporary name, moved over the final name once
  // the tag has verified: a viewer never sees unverified or partial bytes.
  std::uint8_t rnd[8];
  if (RAND_bytes(rnd, sizeof rnd) != 1) throw core::internal_error("Random source failed.");
  const std::string tmp = ".lark-stage-" + core::hex_encode(rnd) + ".part";
  Fd out(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw prepare_error(os_cause(errno));
  try {
    if (::fchmod(out.get(), 0600) != 0) throw prepare_error(os_cause(errno));
    decrypt_into_fd(blob, ctx.key.span(), out.get(), prepare_error, cancel);
    if (::close(out.release()) != 0 && errno != EINTR) throw prepare_error(os_cause(errno));
    if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) throw prepare_error(os_cause(errno));
  } catch (...) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    throw;
  }
  return StagedCopy{root.path / folder / name, std::move(d)};
}

void remove_staged_copy(const StagedCopy& copy) {
  std::lock_guard staging(vault::staging_mutex());
  std::error_code ec;
  fs::remove(copy.path, ec);
  fs::remove(copy.path.parent_path(), ec);  // only when empty
}

}  // namespace lark::documents
