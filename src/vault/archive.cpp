// Writing and reading vault archives.
#include "vault/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "vault/blob.h"
#include "vault/file_steps.h"
#include "vault/location.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

// A meta entry larger than this is skipped unread, so no creation date is reported for it.
constexpr std::uint64_t kMaxMetaRead = 1000000;

// The entry names ("<folder>/<file>") of the regular files directly in
// "<vault>/<folder>" that may be archived, in byte order. A missing folder
// gives none.
std::vector<std::string> list_document_files(const fs::path& vault_dir, std::string_view folder) {
  std::vector<std::string> names;
  const fs::path dir = vault_dir / folder;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    throw core::file_error_errno(errno);
  }
  // errno is cleared before each readdir because a null return means either the end of the folder
  // or an error, and only errno tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool regular = e->d_type == DT_REG;
    // Some file systems leave d_type unset; fstatat without following links then decides, so a
    // symbolic link is not counted as a regular file either way.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    std::string entry = std::string(folder) + "/" + name;
    if (regular && is_allowed_archive_entry(entry)) names.push_back(std::move(entry));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) throw core::file_error_errno(err);
  // Sorted by byte value, so the same folder contents always give the same entry order.
  std::sort(names.begin(), names.end());
  return names;
}

void write_entry_head(BufferedOut& out, std::string_view name, std::uint64_t len) {
  out.write_u16le(static_cast<std::uint16_t>(name.size()));
  out.write(name);
  out.write_u64le(len);
}

// Appends one file as an entry, reading its size from the open file.
void write_file_entry(BufferedOut& out, InFile& in, std::string_view name) {
  // The length written is the file's size at this moment, and copy_from is then asked for exactly
  // that many bytes.
  std::uint64_t len = in.size();
  write_entry_head(out, name, len);
  out.copy_from(in.fd(), len, name);
}

std::uint64_t get_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  // Little-endian: bytes {0x34, 0x12} with n = 2 give 0x1234.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool is_allowed_archive_entry(std::string_view name) {
  if (name == ARCHIVE_DB_ENTRY || name == ARCHIVE_META_ENTRY) return true;
  std::string_view rest;
  for (std::string_view folder : DOCUMENT_FOLDERS) {
    // A folder name counts only when it is followed by '/', so "blobsx/a" matches no folder and
    // leaves rest empty.
    if (name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/') {
      rest = name.substr(folder.size() + 1);
      break;
    }
  }
  // rest is empty for an unknown prefix or for a bare "blobs/", and both are rejected here.
  if (rest.empty() || rest == ".") return false;
  // The search set names NUL through its explicit length of 3. Any ".." substring is refused, even
  // inside a name like "a..b".
  return rest.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         rest.find("..") == std::string_view::npos;
}

void write_vault_archive(const fs::path& vault_dir, const fs::path& dest, const ArchiveWriteOptions& options) {
  std::vector<std::string> blobs;
  // All folders are listed before the meta and database files are opened, so the after_database
  // hook comes after both the listing and the database entry.
  for (std::string_view folder : DOCUMENT_FOLDERS) {
    auto names = list_document_files(vault_dir, folder);
    blobs.insert(blobs.end(), names.begin(), names.end());
  }
  // Both are opened before the destination is created, so a missing meta or database file fails
  // before any temporary file exists.
  InFile meta(vault_dir / ARCHIVE_META_ENTRY);
  InFile db(vault_dir / ARCHIVE_DB_ENTRY);

  core::DurableFile file(dest);
  BufferedOut out(file.fd());
  out.write(ARCHIVE_MAGIC);
  out.write_u32le(0);  // the count, patched once the blobs have been opened
  write_file_entry(out, meta, ARCHIVE_META_ENTRY);
  write_file_entry(out, db, ARCHIVE_DB_ENTRY);
  if (options.after_database) options.after_database();

  // The count starts at 2 for the meta and database entries.
  std::uint32_t count = 2;
  for (const auto& entry : blobs) {
    const fs::path path = vault_dir / entry;
    std::optional<InFile> in;
    try {
      in.emplace(path);
    } catch (const core::AppError&) {
      struct stat st {};
      // A blob deleted after the listing is left out; any other failure to open it, including on a
      // path that still exists, rethrows the error.
      if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;  // deleted meanwhile
      throw;
    }
    write_file_entry(out, *in, entry);
    ++count;
  }
  // The count sits right after the magic, at byte 8.
  out.patch_u32le(ARCHIVE_MAGIC.size(), count);
  file.commit();
}

core::Json BackupVerification::to_json() const {
  core::Json j = core::Json::object();
  j["ok"] = ok;
  j["summary"] = summary;
  // A missing date is written as JSON null rather than being left out.
  j["vaultCreatedAt"] = vault_created_at ? core::Json(*vault_created_at) : core::Json(nullptr);
  j["fileBytes"] = file_bytes;
  j["entryCount"] = entry_count;
  j["blobCount"] = blob_count;
  return j;
}

bool ArchiveReader::read_exact(void* out, std::size_t n) {
  // Checking against the recorded size first means no read goes past it; pread leaves the
  // descriptor's own offset alone.
  if (remaining() < n) return false;
  auto* p = static_cast<std::uint8_t*>(out);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(pos_ + got));
    if (r < 0 && errno == EINTR) continue;
    // A zero-byte read means the file is shorter than its recorded size. pos_ moves only after all
    // n bytes have arrived.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  pos_ += n;
  return true;
}

ArchiveReader::Status ArchiveReader::open(std::uint32_t& count) {
  char magic[8];
  // A file shorter than 8 bytes, or one with another magic, is NotArchive; the right magic
  // followed by a cut-off count is Damaged.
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
  head.name.assign(name_len, '\0');
  if (!read_exact(head.name.data(), name_len)) return Status::Damaged;
  bool utf8 = is_utf8(head.name);
  if (!read_exact(b, 8)) return Status::Damaged;
  head.data_len = get_le(b, 8);
  // A declared length past the end is caught here, before any data is touched, so a huge length
  // never reaches the allocation in read_data.
  if (head.data_len > remaining()) return Status::Damaged;
  // BadName is returned only after the whole head is read, so the reader stands at the entry's
  // data either way.
  return utf8 ? Status::Ok : Status::BadName;
}

ArchiveReader::Status ArchiveReader::skip(const ArchiveEntryHead& head) {
  if (head.data_len > remaining()) return Status::Damaged;
  pos_ += head.data_len;
  return Status::Ok;
}

ArchiveReader::Status ArchiveReader::read_data(const ArchiveEntryHead& head, std::string& out) {
  out.assign(static_cast<std::size_t>(head.data_len), '\0');
  return read_exact(out.data(), out.size()) ? Status::Ok : Status::Damaged;
}

BackupVerification verify_backup_file(const fs::path& path) {
  InFile in(path);
  BackupVerification v;
  v.file_bytes = in.size();
  // Each failure returns a copy of v with ok cleared, keeping file_bytes and the counts reached so
  // far.
  auto verdict = [&](std::string_view summary) {
    v.ok = false;
    v.summary = std::string(summary);
    return v;
  };

  ArchiveReader reader(in.fd(), v.file_bytes);
  std::uint32_t count = 0;
  auto st = reader.open(count);
  if (st == ArchiveReader::Status::NotArchive) return verdict(VERIFY_NOT_ARCHIVE);
  if (st != ArchiveReader::Status::Ok) return verdict(VERIFY_DAMAGED);
  // An archive with no entries cannot hold the database, so it is reported as missing rather than
  // damaged.
  if (count == 0) return verdict(VERIFY_MISSING);

  bool has_db = false;
  bool has_meta = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    ArchiveEntryHead head;
    // A non-UTF-8 name is reported as damage, since only Ok lets the loop go on.
    if (reader.next(head) != ArchiveReader::Status::Ok) return verdict(VERIFY_DAMAGED);
    if (!is_allowed_archive_entry(head.name)) {
      return verdict("This archive contains an unexpected entry (" + head.name + "). Do not restore it.");
    }
    if (head.name == ARCHIVE_DB_ENTRY) {
      has_db = true;
    } else if (head.name == ARCHIVE_META_ENTRY) {
      has_meta = true;
      if (head.data_len <= kMaxMetaRead) {
        std::string text;
        if (reader.read_data(head, text) != ArchiveReader::Status::Ok) return verdict(VERIFY_DAMAGED);
        // Parsed without exceptions: malformed JSON gives a non-object and simply no date.
        auto j = core::Json::parse(text, nullptr, false);
        if (j.is_object()) {
          // createdAt wins over created_at when both are strings.
          for (const char* key : {"createdAt", "created_at"}) {
            auto it = j.find(key);
            if (it != j.end() && it->is_string()) {
              v.vault_created_at = it->get<std::string>();
              break;
            }
          }
        }
        ++v.entry_count;
        // The data has already been read, so skip must not run for this entry, or the reader would
        // move past the next head.
        continue;
      }
    } else {
      // Every other allowed name is counted as a document file.
      ++v.blob_count;
    }
    if (reader.skip(head) != ArchiveReader::Status::Ok) return verdict(VERIFY_DAMAGED);
    ++v.entry_count;
  }
  // Duplicate database or meta entries pass; only their absence fails.
  if (!has_db || !has_meta) return verdict(VERIFY_MISSING);
  v.ok = true;
  // For a blob_count of 1 the summary ends "your vault and 1 document file.".
  v.summary = "This backup is complete and readable. It holds your vault and " + std::to_string(v.blob_count) +
              " document " + (v.blob_count == 1 ? "file" : "files") + ".";
  return v;
}

}  // namespace lark::vault
