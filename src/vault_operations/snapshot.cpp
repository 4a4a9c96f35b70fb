// The vault snapshot a backup is archived from.
#include "vault_operations/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/rand.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/hex.h"
#include "vault_operations/archive.h"
#include "file_safety/backup_temporaries.h"
#include "encrypted_files/blob.h"
#include "file_safety/location.h"
#include "file_safety/snapshot_gate.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

core::Fd open_folder_at(int parent, const char* name) {
  return core::Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Copies the regular file `name` of `from` to a new file of that name in
// `to`: a clone where the file system offers one, else in the kernel.
void copy_file_at(int from, int to, const char* name) {
  core::Fd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) throw core::file_error_errno(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw core::file_error_errno(errno);
  if (!S_ISREG(st.st_mode)) throw core::file_error(std::string(name) + " is not a regular file");
  core::Fd out(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw core::file_error_errno(errno);
  if (::ioctl(out.get(), FICLONE, in.get()) == 0) return;
  std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
  bool kernel = true;
  std::vector<char> buf;
  while (left > 0) {
    ssize_t n = -1;
    if (kernel) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, left, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        kernel = false;
        buf.resize(1 << 20);
        continue;
      }
    } else {
      n = ::read(in.get(), buf.data(), std::min<std::uint64_t>(left, buf.size()));
      if (n > 0) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) throw core::file_error_errno(w < 0 ? errno : EIO);
          done += w;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw core::file_error_errno(errno);
    if (n == 0) throw core::file_error(std::string(name) + " ended early");
    left -= static_cast<std::uint64_t>(n);
  }
}

// A hard link of `name` in `from` as `name` in `to`; a copy where the file
// system has no hard links. A file gone meanwhile is left out.
void keep_file_at(int from, int to, const char* name) {
  if (::linkat(from, name, to, name, 0) == 0) return;
  const int err = errno;
  if (err == ENOENT) return;
  if (err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP) {
    copy_file_at(from, to, name);
    return;
  }
  throw core::file_error_errno(err);
}

// A hard link of the database `name` of `from` as `name` in `to`; false
// (nothing made) where the file system has no hard links.
bool link_database_at(int from, int to, const char* name) {
  if (::linkat(from, name, to, name, 0) == 0) return true;
  const int err = errno;
  if (err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP) return false;
  throw core::file_error_errno(err);
}

// The document files of one folder, as the archive writer takes them.
void keep_document_folder(int vault_fd, int snap_fd, std::string_view folder) {
  const std::string sub(folder);
  core::Fd src = open_folder_at(vault_fd, sub.c_str());
  if (src.get() < 0) {
    if (errno == ENOENT) return;
    throw core::file_error_errno(errno);
  }
  if (::mkdirat(snap_fd, sub.c_str(), 0700) != 0) throw core::file_error_errno(errno);
  core::Fd dst = open_folder_at(snap_fd, sub.c_str());
  if (dst.get() < 0) throw core::file_error_errno(errno);
  core::Fd listing(::openat(src.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listing.get() >= 0 ? ::fdopendir(listing.get()) : nullptr;
  if (!d) throw core::file_error_errno(errno);
  listing.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(src.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular && !is_temporary_blob_name(name) && is_allowed_archive_entry(sub + "/" + name)) names.push_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) throw core::file_error_errno(err);
  for (const auto& name : names) keep_file_at(src.get(), dst.get(), name.c_str());
}

}  // namespace

void VaultSnapshot::link_documents() {
  if (!links_pending_) return;
  snapshot_probe("linking", dir_);
  try {
    for (std::string_view folder : DOCUMENT_FOLDERS) {
      keep_document_folder(vault_fd_.get(), dir_fd_.get(), folder);
      snapshot_probe("folder linked", dir_);
    }
  } catch (...) {
    let_go_of_links();
    throw;
  }
  let_go_of_links();
}

void VaultSnapshot::database_read() {
  if (database_done_) return;
  let_go_of_database();
  database_done_ = true;
  snapshot_probe("database read", dir_);
}

void VaultSnapshot::let_go_of_links() {
  vault_fd_ = core::Fd();
  dir_fd_ = core::Fd();
  if (!links_pending_) return;
  links_pending_ = false;
  release_snapshot_links(dir_);
}

void VaultSnapshot::let_go_of_database() {
  if (!database_held_) return;
  database_held_ = false;
  release_snapshot_database(database_dev_, database_ino_, dir_);
}

std::unique_ptr<VaultSnapshot> VaultSnapshot::take(const fs::path& vault_dir, SnapshotDatabase database) {
  core::Fd vault(::open(vault_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (vault.get() < 0) throw core::file_error_errno(errno);
  struct stat vs {};
  if (::fstat(vault.get(), &vs) != 0) throw core::file_error_errno(errno);
  std::uint8_t r[VAULT_SNAPSHOT_SUFFIX_DIGITS / 2];
  if (RAND_bytes(r, sizeof r) != 1) throw core::internal_error("The system's random source failed.");
  const std::string name = std::string(VAULT_SNAPSHOT_PREFIX) + core::hex_encode(r);

  std::unique_ptr<VaultSnapshot> snap(new VaultSnapshot);
  snap->dir_ = vault_dir / name;
  // Recorded by the vault folder's real path (the clean-up never follows a
  // link), with its device and inode.
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(vault.get()), ec);
  if (ec || !real.is_absolute()) real = vault_dir;
  snap->recorded_ = std::make_unique<RecordedTemporary>(get_app_folder(), real / name, vs.st_dev, vs.st_ino,
                                                        TemporaryKind::Snapshot);
  snapshot_probe("recorded", snap->dir_);
  if (::mkdirat(vault.get(), name.c_str(), 0700) != 0) throw core::file_error_errno(errno);
  try {
    core::Fd dir = open_folder_at(vault.get(), name.c_str());
    if (dir.get() < 0) throw core::file_error_errno(errno);
    keep_file_at(vault.get(), dir.get(), std::string(ARCHIVE_META_ENTRY).c_str());
    const std::string db(ARCHIVE_DB_ENTRY);
    if (database == SnapshotDatabase::Linked && link_database_at(vault.get(), dir.get(), db.c_str())) {
      // Held from here until the archive writer has read it: the next opener
      // of the vault's database waits (wait_until_database_read).
      struct stat st {};
      if (::fstatat(dir.get(), db.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw core::file_error_errno(errno);
      hold_snapshot_database(st.st_dev, st.st_ino, snap->dir_);
      snap->database_held_ = true;
      snap->database_dev_ = st.st_dev;
      snap->database_ino_ = st.st_ino;
    } else {
      copy_file_at(vault.get(), dir.get(), db.c_str());
    }
    if (database == SnapshotDatabase::Linked) {
      // The document files are linked by link_documents(), after the lock;
      // until then nothing may add, replace or remove a file of the vault
      // (wait_until_snapshots_taken), so they are still the ones the
      // database names now.
      hold_snapshot_links(snap->dir_);
      snap->links_pending_ = true;
      snap->dir_fd_ = std::move(dir);
    } else {
      for (std::string_view folder : DOCUMENT_FOLDERS) keep_document_folder(vault.get(), dir.get(), folder);
    }
  } catch (...) {
    snap->let_go_of_links();
    snap->let_go_of_database();
    remove_vault_snapshot_at(vault.get(), name);
    throw;
  }
  if (snap->links_pending_) snap->vault_fd_ = std::move(vault);
  snapshot_probe("taken", snap->dir_);
  return snap;
}

VaultSnapshot::~VaultSnapshot() {
  let_go_of_links();
  let_go_of_database();
  core::Fd parent(::open(dir_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0) remove_vault_snapshot_at(parent.get(), dir_.filename().native());
  recorded_.reset();  // forgotten once removed; a failed removal is swept from the record's next reading
}

}  // namespace lark::vault
