// Writing and reading vault archives.
#include "vault_operations/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/path_text.h"
#include "encrypted_files/blob.h"
#include "file_safety/file_steps.h"
#include "file_safety/location.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// A "vault.meta.json" entry longer than this is not kept in memory; its data is skipped or
// streamed instead.
constexpr std::uint64_t kMaxMetaRead = 1000000;
// One chunk size, 1 MiB, serves the writer, the streaming reader and the digest check.
constexpr std::size_t kChunk = 1 << 20;
// The smallest entry: a name length, the shortest allowed name ("aux/x") and
// a data length.
constexpr std::uint64_t kMinEntryBytes = 2 + 5 + 8;

// The entry names ("<folder>/<file>") of the regular files directly in
// "<vault>/<folder>" that may be archived, in byte order. A missing folder
// gives none.
std::vector<std::string> list_document_files(const fs::path& vault_dir, std::string_view folder) {
  std::vector<std::string> names;
  const fs::path dir = vault_dir / folder;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // A missing folder gives no names; any other failure to open it throws.
    if (errno == ENOENT) return names;
    throw core::file_error_errno(errno);
  }
  // readdir returns null both at the end and on failure, so errno is cleared before each call and
  // read afterwards to tell the two apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool regular = e->d_type == DT_REG;
    // When the folder's file system leaves the type unknown, fstatat without following links
    // decides, so a link is never taken for a regular file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    std::string entry = std::string(folder) + "/" + name;
    if (regular && !is_temporary_blob_name(name) && is_allowed_archive_entry(entry)) names.push_back(std::move(entry));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) throw core::file_error_errno(err);
  // std::string compares bytes, so this is byte order.
  std::sort(names.begin(), names.end());
  return names;
}

// Appends the low `n` bytes of `v`, lowest first: v = 0x0102 with n = 2 appends 0x02, then 0x01.
void put_le(std::string& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  // Starts from the last byte, so p = {0x02, 0x01} with n = 2 gives 0x0102, undoing put_le.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The archive's bytes go to the file and, from the first entry on, into the
// digest.
class DigestingOut {
 public:
  explicit DigestingOut(int fd) : out_(fd) {}

  // Only bytes written through here reach the digest; bytes written through raw() do not, which
  // keeps the magic and the count placeholder out of it.
  void bytes(std::string_view b) {
    digest_.update(b);
    out_.write(b);
  }
  // Appends one file as an entry, reading its size from the open file and its
  // bytes in chunks.
  void file_entry(InFile& in, std::string_view name, const core::CancelToken& cancel) {
    // The length is taken once, before copying; a file that shrinks meanwhile ends in the "ended
    // early" error, and bytes added after this point are not copied.
    const std::uint64_t len = in.size();
    bytes(archive_entry_head_bytes({std::string(name), len}));
    // One buffer, allocated on first use, serves every entry.
    if (chunk_.empty()) chunk_.resize(kChunk);
    for (std::uint64_t left = len; left > 0;) {
      cancel.check();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_.size()));
      ssize_t r = core::file_ops().read(in.fd(), chunk_.data(), want);
      // A read interrupted by a signal is tried again.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw core::file_error_errno(errno);
      if (r == 0) throw core::file_error(std::string(name) + " ended early");
      bytes(std::string_view(reinterpret_cast<const char*>(chunk_.data()), static_cast<std::size_t>(r)));
      left -= static_cast<std::uint64_t>(r);
    }
  }
  // Writes the final count into the header and the digest trailer at the end.
  void finish(std::uint32_t count) {
    // The header, now with the true count, is fed to the digest last, as the layout puts it after
    // the entries.
    std::string header(ARCHIVE_MAGIC);
    put_le(header, count, 4);
    // Overwrites the zero written as a placeholder right after the magic.
    out_.patch_u32le(ARCHIVE_MAGIC.size(), count);
    digest_.update(header);
    const auto sum = digest_.finish();
    // The trailer goes straight to the file and stays out of the digest it carries.
    out_.write(ARCHIVE_DIGEST_TAG);
    out_.write(sum);
    out_.flush();
  }
  BufferedOut& raw() { return out_; }

 private:
  BufferedOut out_;
  Sha256 digest_;
  std::vector<std::uint8_t> chunk_;
};

// True when `fd` ends with a digest trailer: a file whose magic is not ours
// but which carries our trailer is an archive with a damaged header.
bool ends_with_trailer(int fd, std::uint64_t size) {
  // A file too small for a header and a trailer (under 52 bytes) has no trailer.
  if (size < ARCHIVE_HEADER_BYTES + ARCHIVE_TRAILER_BYTES) return false;
  char tag[8];
  // The tag sits in the first 8 of the last 40 bytes.
  return core::file_ops().pread(fd, tag, sizeof tag, static_cast<off_t>(size - ARCHIVE_TRAILER_BYTES)) == 8 &&
         std::string_view(tag, 8) == ARCHIVE_DIGEST_TAG;
}

// The marks keep only a fingerprint of each name, so the real name is read again from the file; a
// failed read gives an empty string.
std::string name_at(int fd, const ArchiveEntryMark& mark) {
  std::uint8_t len[2];
  if (core::file_ops().pread(fd, len, 2, static_cast<off_t>(mark.head_offset)) != 2) return {};
  std::string name(static_cast<std::size_t>(get_le(len, 2)), '\0');
  if (core::file_ops().pread(fd, name.data(), name.size(), static_cast<off_t>(mark.head_offset + 2)) !=
      static_cast<ssize_t>(name.size())) {
    return {};
  }
  return name;
}

// The first name given twice among `marks`, or none.
std::optional<std::string> repeated_name(int fd, const std::vector<ArchiveEntryMark>& marks) {
  std::vector<const ArchiveEntryMark*> sorted;
  sorted.reserve(marks.size());
  for (const auto& m : marks) sorted.push_back(&m);
  // Sorting by fingerprint and then by offset puts entries with one fingerprint side by side,
  // earliest first.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->name_print != b->name_print ? a->name_print < b->name_print : a->head_offset < b->head_offset;
  });
  std::optional<std::string> first;
  std::uint64_t first_at = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // Only neighbours with one fingerprint need their real names compared.
    if (sorted[i]->name_print != sorted[i - 1]->name_print) continue;
    std::string name = name_at(fd, *sorted[i]);
    if (name != name_at(fd, *sorted[i - 1])) continue;  // two names with one fingerprint
    // Of all repeats found, the one whose later copy sits earliest in the archive is reported.
    if (sorted[i]->head_offset < first_at) {
      first_at = sorted[i]->head_offset;
      first = std::move(name);
    }
  }
  return first;
}

std::optional<std::string> created_at_of(const std::string& meta_text) {
  // Parses without throwing: text that is not JSON gives a value that is not an object, hence no
  // stamp.
  auto j = core::Json::parse(meta_text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // "createdAt" is tried before "created_at"; a key whose value is not a string is passed over.
  for (const char* key : {"createdAt", "created_at"}) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    // The context is freed before the throw, so a failed initialisation leaks nothing.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw core::internal_error("The system's SHA-256 failed.");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty piece changes nothing and is not passed on.
  if (!bytes.empty() && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) {
    throw core::internal_error("The system's SHA-256 failed.");
  }
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int n = 0;
  // Anything but a 32-byte result counts as a failure.
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &n) != 1 || n != out.size()) {
    throw core::internal_error("The system's SHA-256 failed.");
  }
  return out;
}

std::array<std::uint8_t, 16> archive_name_print(std::string_view name) {
  Sha256 h;
  h.update(name);
  auto full = h.finish();
  std::array<std::uint8_t, 16> out{};
  // Keeps the first 16 of the 32 bytes.
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

std::string archive_entry_head_bytes(const ArchiveEntryHead& head) {
  std::string out;
  // Ten bytes cover the 2-byte name length and the 8-byte data length.
  out.reserve(head.name.size() + 10);
  put_le(out, head.name.size(), 2);
  out += head.name;
  put_le(out, head.data_len, 8);
  return out;
}

void write_vault_archive(const fs::path& vault_dir, const fs::path& dest, const ArchiveWriteOptions& options) {
  // Every document file is listed before anything is written, so the cap can be enforced before a
  // temporary file exists.
  std::vector<std::string> blobs;
  for (std::string_view folder : DOCUMENT_FOLDERS) {
    auto names = list_document_files(vault_dir, folder);
    blobs.insert(blobs.end(), names.begin(), names.end());
  }
  if (blobs.size() > MAX_ARCHIVE_DOCUMENT_FILES) {
    throw core::file_error("the vault holds more document files than one backup can carry");
  }
  // Opening these before the destination means a vault without either throws before any temporary
  // file is created.
  InFile meta(vault_dir / ARCHIVE_META_ENTRY);
  InFile db(vault_dir / ARCHIVE_DB_ENTRY);

  // With a folder descriptor, `dest` is taken as a name relative to that folder.
  core::DurableFile file = options.dest_folder_fd >= 0
                               ? core::DurableFile(options.dest_folder_fd, dest.string(), 0600, options.before_temporary)
                               : core::DurableFile(dest, 0600, options.before_temporary);
  DigestingOut out(file.fd());
  out.raw().write(ARCHIVE_MAGIC);
  // The count is not yet known: files may vanish before they are opened.
  out.raw().write_u32le(0);  // the count, patched once the blobs have been opened
  out.file_entry(meta, ARCHIVE_META_ENTRY, options.cancel);
  out.file_entry(db, ARCHIVE_DB_ENTRY, options.cancel);
  if (options.after_database) options.after_database();

  // Two for the meta and database entries written above.
  std::uint32_t count = 2;
  for (const auto& entry : blobs) {
    const fs::path path = vault_dir / entry;
    std::optional<InFile> in;
    try {
      in.emplace(path);
    } catch (const core::AppError&) {
      struct stat st {};
      // Only a file that is gone counts as deleted meanwhile and is left out; any other open
      // failure is thrown again.
      if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;  // deleted meanwhile
      throw;
    }
    options.cancel.check();
    out.file_entry(*in, entry, options.cancel);
    // Counts only the entries actually written, so the patched count matches the archive.
    ++count;
  }
  out.finish(count);
  // Nothing takes `dest`'s place until this commit.
  file.commit();
}

core::Json BackupVerification::to_json() const {
  core::Json j = core::Json::object();
  j["ok"] = ok;
  j["summary"] = summary;
  // A missing stamp becomes JSON null rather than an absent key.
  j["vaultCreatedAt"] = vault_created_at ? core::Json(*vault_created_at) : core::Json(nullptr);
  j["fileBytes"] = file_bytes;
  j["entryCount"] = entry_count;
  j["blobCount"] = blob_count;
  return j;
}

bool ArchiveReader::read_exact(void* out, std::size_t n) {
  // Checking against the size first is what keeps every read inside `size`.
  if (remaining() < n) return false;
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < n) {
    // pread at an explicit offset leaves the descriptor's own position untouched; pos_ moves only
    // after all `n` bytes arrived.
    ssize_t r = core::file_ops().pread(fd_, p + got, n - got, static_cast<off_t>(pos_ + got));
    if (r < 0 && errno == EINTR) continue;
    // End of file or an error before `n` bytes is a failure.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  pos_ += n;
  return true;
}

ArchiveReader::Status ArchiveReader::open(std::uint32_t& count) {
  char magic[8];
  // A file shorter than the magic counts as not an archive, but a cut count is damage.
  if (!read_exact(magic, sizeof magic) || std::string_view(magic, 8) != ARCHIVE_MAGIC) return Status::NotArchive;
  std::uint8_t c[4];
  if (!read_exact(c, 4)) return Status::Damaged;
  count = static_cast<std::uint32_t>(get_le(c, 4));
  return Status::Ok;
}

ArchiveReader::Status ArchiveReader::next(ArchiveEntryHead& head) {
  std::uint8_t b[8];
  if (!read_exact(b, 2)) return Status::Damaged;
  std::size_t name_len = static_cast<std::size_t>(get_le(b, 2));
  // Bounds the name by the bytes left before it is allocated, so a hostile length cannot force a
  // large allocation.
  if (name_len > remaining()) return Status::Damaged;
  head.name.assign(name_len, '\0');
  if (!read_exact(head.name.data(), name_len)) return Status::Damaged;
  // A name that is not UTF-8 is noted but the head is still read to its end, so BadName is
  // reported with the position after the head.
  bool utf8 = core::is_valid_utf8(head.name);
  if (!read_exact(b, 8)) return Status::Damaged;
  head.data_len = get_le(b, 8);
  if (head.data_len > remaining()) return Status::Damaged;
  return utf8 ? Status::Ok : Status::BadName;
}

ArchiveReader::Status ArchiveReader::skip(const ArchiveEntryHead& head) {
  if (head.data_len > remaining()) return Status::Damaged;
  pos_ += head.data_len;
  return Status::Ok;
}

ArchiveReader::Status ArchiveReader::read_data(const ArchiveEntryHead& head, std::string& out) {
  // Allocates the full data length at once; read_exact fails when it runs past the file.
  out.assign(static_cast<std::size_t>(head.data_len), '\0');
  return read_exact(out.data(), out.size()) ? Status::Ok : Status::Damaged;
}

ArchiveReader::Status ArchiveReader::stream_data(const ArchiveEntryHead& head, const core::CancelToken& cancel,
                                                 const std::function<void(std::span<const std::uint8_t>)>& sink) {
  // Checked first so nothing reaches `sink` from an entry that runs past the file.
  if (head.data_len > remaining()) return Status::Damaged;
  if (chunk_.empty()) chunk_.resize(kChunk);
  for (std::uint64_t left = head.data_len; left > 0;) {
    cancel.check();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_.size()));
    if (!read_exact(chunk_.data(), n)) return Status::Damaged;
    sink(std::span<const std::uint8_t>(chunk_.data(), n));
    left -= n;
  }
  return Status::Ok;
}

bool archive_digest_fails(int fd, std::uint64_t size, const core::CancelToken& cancel) {
  // With no trailer there is no digest to fail.
  if (!ends_with_trailer(fd, size)) return false;
  std::uint8_t header[ARCHIVE_HEADER_BYTES];
  std::uint8_t stored[32];
  if (core::file_ops().pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      core::file_ops().pread(fd, stored, sizeof stored, static_cast<off_t>(size - sizeof stored)) != static_cast<ssize_t>(sizeof stored)) {
    return true;
  }
  Sha256 digest;
  std::vector<std::uint8_t> chunk(kChunk);
  // Hashes offset 12 up to the trailer, then the header, in the order the writer fed them.
  const std::uint64_t end = size - ARCHIVE_TRAILER_BYTES;
  for (std::uint64_t at = ARCHIVE_HEADER_BYTES; at < end;) {
    cancel.check();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, chunk.size()));
    ssize_t r = core::file_ops().pread(fd, chunk.data(), want, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    // A file that ends early while being hashed counts as failing.
    if (r <= 0) return true;
    digest.update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(r)));
    at += static_cast<std::uint64_t>(r);
  }
  digest.update(std::span<const std::uint8_t>(header, sizeof header));
  const auto sum = digest.finish();
  return std::memcmp(sum.data(), stored, sizeof stored) != 0;
}

namespace {

ArchiveScan scan_structure(int fd, std::uint64_t size, bool read_data, const core::CancelToken& cancel) {
  ArchiveScan s;
  // Hands back the partly filled scan, so counts gathered before the fault survive.
  auto fault = [&](ArchiveFault f, std::string entry = {}) {
    s.fault = f;
    s.entry = std::move(entry);
    return std::move(s);
  };
  ArchiveReader reader(fd, size);
  switch (reader.open(s.count)) {
    case ArchiveReader::Status::Ok:
      break;
    case ArchiveReader::Status::NotArchive:
      // Our trailer behind a foreign magic marks an archive whose header was damaged.
      return fault(ends_with_trailer(fd, size) ? ArchiveFault::Damaged : ArchiveFault::NotArchive);
    default:
      return fault(ArchiveFault::Damaged);
  }
  if (s.count == 0) return fault(ArchiveFault::Missing);
  // A count the file is too small for is a damaged header.
  if (s.count > reader.remaining() / kMinEntryBytes) return fault(ArchiveFault::Damaged);
  // Checked after the size test, so a huge count in a small file is reported as Damaged, not
  // TooMany.
  if (s.count > MAX_ARCHIVE_ENTRIES) return fault(ArchiveFault::TooMany);

  Sha256 digest;
  auto into_digest = [&](std::span<const std::uint8_t> b) { digest.update(b); };
  bool has_db = false;
  bool has_meta = false;
  // The reservation is capped at 65,536 so a large count does not allocate before entries are
  // read.
  s.marks.reserve(std::min<std::uint32_t>(s.count, 1u << 16));
  for (std::uint32_t i = 0; i < s.count; ++i) {
    cancel.check();
    ArchiveEntryMark mark;
    mark.head_offset = reader.position();
    ArchiveEntryHead head;
    // A BadName from the reader is reported as Damaged here.
    if (reader.next(head) != ArchiveReader::Status::Ok) return fault(ArchiveFault::Damaged);
    if (!is_allowed_archive_entry(head.name)) return fault(ArchiveFault::Unexpected, head.name);
    mark.name_print = archive_name_print(head.name);
    mark.data_len = head.data_len;
    // The head is rebuilt from what was read, reproducing the bytes on disk that the writer
    // hashed.
    if (read_data) digest.update(archive_entry_head_bytes(head));

    ArchiveReader::Status st = ArchiveReader::Status::Ok;
    // A meta entry within the limit is read whole and kept, and its creation stamp taken from it.
    if (head.name == ARCHIVE_META_ENTRY && head.data_len <= kMaxMetaRead) {
      has_meta = true;
      std::string text;
      st = reader.read_data(head, text);
      if (st == ArchiveReader::Status::Ok) {
        if (read_data) digest.update(text);
        s.vault_created_at = created_at_of(text);
        s.meta_text = std::move(text);
      }
    } else {
      if (head.name == ARCHIVE_META_ENTRY) {
        has_meta = true;
        // A meta entry over the limit still counts as present, but its text is not kept.
        s.meta_text.reset();
      } else if (head.name == ARCHIVE_DB_ENTRY) {
        has_db = true;
      } else {
        ++s.blob_count;
      }
      // Without `read_data` the data is skipped unread, and no digest is built.
      st = read_data ? reader.stream_data(head, cancel, into_digest) : reader.skip(head);
    }
    if (st != ArchiveReader::Status::Ok) return fault(ArchiveFault::Damaged);
    s.marks.push_back(mark);
    ++s.entries_read;
  }

  // After the last entry: nothing (the first form), or exactly the trailer.
  if (reader.remaining() != 0) {
    std::uint8_t trailer[ARCHIVE_TRAILER_BYTES];
    // Anything left must be exactly the 40-byte trailer starting with the tag.
    if (reader.remaining() != ARCHIVE_TRAILER_BYTES || !reader.read_exact(trailer, sizeof trailer) ||
        std::memcmp(trailer, ARCHIVE_DIGEST_TAG.data(), ARCHIVE_DIGEST_TAG.size()) != 0) {
      return fault(ArchiveFault::Damaged);
    }
    std::array<std::uint8_t, 32> stored{};
    std::copy_n(trailer + ARCHIVE_DIGEST_TAG.size(), stored.size(), stored.begin());
    s.digest = stored;
    // Only a pass that read every byte can compare the stored digest with the content.
    if (read_data) {
      std::string header(ARCHIVE_MAGIC);
      put_le(header, s.count, 4);
      digest.update(header);
      if (digest.finish() != stored) return fault(ArchiveFault::Damaged);
    }
  }
  // Repeats are checked only after every entry was read, so damage or a disallowed name found
  // earlier wins.
  if (auto twice = repeated_name(fd, s.marks)) return fault(ArchiveFault::Repeated, *twice);
  // Missing comes last: an archive with a repeated name is reported as Repeated even when a vault
  // file is absent.
  if (!has_db || !has_meta) return fault(ArchiveFault::Missing);
  return s;
}

}  // namespace

ArchiveScan scan_archive(int fd, std::uint64_t size, bool read_data, const core::CancelToken& cancel) {
  ArchiveScan s = scan_structure(fd, size, read_data, cancel);
  // An odd name, a name twice, a count or a missing file in an archive whose
  // digest does not match is damage, not what the writer wrote.
  if (s.fault != ArchiveFault::None && s.fault != ArchiveFault::NotArchive && s.fault != ArchiveFault::Damaged &&
      archive_digest_fails(fd, size, cancel)) {
    s.fault = ArchiveFault::Damaged;
    s.entry.clear();
  }
  return s;
}

BackupVerification verify_backup_file(const fs::path& path, const core::CancelToken& cancel) {
  InFile in(path);
  BackupVerification v;
  v.file_bytes = in.size();
  // Reads every byte, so the digest is compared with the content.
  ArchiveScan scan = scan_archive(in.fd(), v.file_bytes, true, cancel);
  v.entry_count = scan.entries_read;
  v.blob_count = scan.blob_count;
  v.vault_created_at = scan.vault_created_at;
  switch (scan.fault) {
    case ArchiveFault::None:
      v.ok = true;
      v.summary = "This backup is complete and readable. It holds your vault and " + std::to_string(v.blob_count) +
                  " document " + (v.blob_count == 1 ? "file" : "files") + ".";
      // A complete archive without a trailer is still accepted, with the note that its contents
      // went unchecked.
      if (!scan.digest) v.summary += VERIFY_UNCHECKED;
      break;
    case ArchiveFault::NotArchive:
      v.summary = VERIFY_NOT_ARCHIVE;
      break;
    case ArchiveFault::Damaged:
      v.summary = VERIFY_DAMAGED;
      break;
    case ArchiveFault::Unexpected:
      v.summary = "This archive contains an unexpected entry (" + scan.entry + "). Do not restore it.";
      break;
    case ArchiveFault::Repeated:
      v.summary = "This archive lists " + scan.entry + " more than once. Do not restore it.";
      break;
    case ArchiveFault::TooMany:
      v.summary = VERIFY_TOO_MANY;
      break;
    case ArchiveFault::Missing:
      v.summary = VERIFY_MISSING;
      break;
  }
  return v;
}

}  // namespace lark::vault
