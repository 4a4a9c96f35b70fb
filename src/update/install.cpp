// Unpacking a release into the prefix and switching "current" to it.
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "core/hex.h"
#include "update/error.h"

namespace fs = std::filesystem;

namespace lark::update {

namespace {

// Name of the folder under the user data folder, and of the executable that every release must
// hold in bin/.
constexpr const char* kProgram = "larkspindle";
// The declared sizes of all entries after the root folder may add up to at most 4 GiB (4 << 30
// bytes).
constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;
// Upper bound on the headers read from one archive. The root folder and every refused entry count
// too.
constexpr std::size_t kMaxEntries = 200000;

// Never returns: throws UpdateError(Io) for failures of the disk or the system.
[[noreturn]] void io(const std::string& what) { throw UpdateError(UpdateFailure::Io, what); }
// Never returns: throws UpdateError(Refused) for an archive that is not an acceptable release.
[[noreturn]] void refused(const std::string& what) { throw UpdateError(UpdateFailure::Refused, what); }

// Reads errno at the moment of the call. The rename failure path therefore saves it before cleanup
// calls can change it.
std::string errno_text() { return std::strerror(errno); }

// Six random bytes from OpenSSL, hex-encoded, keep temporary names from colliding. A failing
// random source ends the install with Io; no predictable name is used instead.
std::string random_suffix() {
  std::uint8_t raw[6];
  if (RAND_bytes(raw, sizeof raw) != 1) io("No random source for a temporary name.");
  return core::hex_encode(raw);
}

// Best effort: a folder that can't be opened is skipped and sync errors are ignored. With
// whole_filesystem the whole file system holding dir is flushed (syncfs), which covers every
// unpacked file. Otherwise only the folder itself is flushed (fsync), which makes renames and new
// links inside it durable.
void sync_folder(const fs::path& dir, bool whole_filesystem) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (whole_filesystem) {
    (void)::syncfs(fd);
  } else {
    (void)::fsync(fd);
  }
  ::close(fd);
}

// Removes a file or a whole tree through the error_code overload. Errors, including a path already
// gone, are swallowed, so it can run inside catch blocks and after the switch without throwing.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The entry's path relative to the release root, refused when absolute or when
// any part is "..". "./" parts are dropped.
fs::path safe_relative(const char* name) {
  // A null or empty name is refused before any path is built.
  if (!name || !*name) refused("The update archive holds an entry without a name.");
  const fs::path p(name);
  if (p.is_absolute()) refused(std::string("The update archive holds an absolute path: ") + name + ".");
  fs::path out;
  // Worked examples: "./bin/larkspindle" gives "bin/larkspindle". The trailing empty part of
  // "bin/" is skipped. "bin/../../x" is refused at its first "..". A lone "." gives an empty path,
  // which unpack treats as the root folder.
  for (const auto& part : p) {
    if (part == "..") refused(std::string("The update archive holds a path leaving its folder: ") + name + ".");
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// Deleters that free both libarchive handles on every way out of unpack, including throws.
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Reads the archive header by header, checks each entry, then writes it under dest with
// libarchive's disk writer. The first problem throws; files already written stay for the caller to
// remove.
void unpack(const fs::path& archive_path, const fs::path& dest) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) io("Out of memory while unpacking the update.");
  // Only the tar format is read. Compression may be none, gzip, xz or zstd, and is detected from
  // the data.
  archive_read_support_format_tar(in.get());
  archive_read_support_filter_none(in.get());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_filter_xz(in.get());
  archive_read_support_filter_zstd(in.get());
  // Permissions but never owners; nothing is written through a symbolic link
  // or above the destination.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Reads the archive file in 64 KiB blocks.
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    refused(std::string("The update archive cannot be read: ") + archive_error_string(in.get()) + ".");

  std::uint64_t total = 0;
  std::size_t entries = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) refused(std::string("The update archive is damaged: ") + archive_error_string(in.get()) + ".");
    // Counted before any other check, so refused and skipped entries count as well.
    if (++entries > kMaxEntries) refused("The update archive holds too many files.");
    const fs::path rel = safe_relative(archive_entry_pathname(entry));
    const auto type = archive_entry_filetype(entry);
    // Hard links, devices, FIFOs and sockets are refused. This test runs before the root-folder
    // skip, so a root entry of another type is refused too.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
      refused("The update archive holds an entry that is not a file, folder or symbolic link: " + rel.string() + ".");
    if (rel.empty()) continue;  // the root folder itself
    // A negative (unknown) size adds nothing. For example, files of 1, 2 and 3 GiB reach 6 GiB and
    // are refused at the third.
    total += static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    if (total > kMaxUnpackedBytes) refused("The update archive unpacks to more than any update can be.");
    // Rewrites the entry to an absolute path under dest, so the writer never sees the name from
    // the archive.
    archive_entry_set_pathname(entry, (dest / rel).c_str());
    // Masks the mode to 0755: 04777 becomes 0755, so no set-user-id, set-group-id, sticky or
    // group/other-write bit survives.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      io(std::string("Couldn't unpack the update: ") + archive_error_string(out.get()) + ".");
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      // Copies the entry's data block by block. The reader's offset is passed through, so each
      // block lands where the entry places it.
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK)
        refused(std::string("The update archive is damaged: ") + archive_error_string(in.get()) + ".");
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        io(std::string("Couldn't unpack the update: ") + archive_error_string(out.get()) + ".");
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      io(std::string("Couldn't unpack the update: ") + archive_error_string(out.get()) + ".");
  }
  // Closing the writer completes work libarchive defers to the end, so its failure also counts as
  // an unpack failure.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    io(std::string("Couldn't unpack the update: ") + archive_error_string(out.get()) + ".");
}

// Reads at most the first 256 bytes and trims trailing spaces, tabs and line ends, so "0.91.0\n"
// equals "0.91.0". Leading whitespace is kept. An unreadable file gives "".
std::string read_small_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s(256, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<std::size_t>(in.gcount()));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The unpacked release must be the one announced and hold the program.
void check_release(const fs::path& root, const std::string& version) {
  std::error_code ec;
  // symlink_status does not follow links, so a "version" that is a symbolic link is refused like a
  // missing one.
  if (fs::symlink_status(root / "version", ec).type() != fs::file_type::regular)
    refused("The update archive has no version file.");
  const std::string inside = read_small_text(root / "version");
  // Exact comparison: "v0.91.0" or "0.91" does not match an announced "0.91.0".
  if (inside != version)
    refused("The update archive holds version \"" + inside + "\", not the announced " + version + ".");
  const fs::path program = root / "bin" / kProgram;
  // The program must be a regular file, not a link, and executable by this process.
  if (fs::symlink_status(program, ec).type() != fs::file_type::regular || ::access(program.c_str(), X_OK) != 0)
    refused("The update archive does not hold the program.");
}

// Compares every line of every *.list file in info_dir against each of paths. A missing or
// unreadable folder yields false, and listing stops at the first folder error.
bool listed_in_dpkg(const fs::path& info_dir, const std::vector<std::string>& paths) {
  std::error_code ec;
  for (fs::directory_iterator it(info_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".list") continue;
    std::ifstream in(it->path());
    std::string line;
    while (std::getline(in, line))
      for (const auto& p : paths)
        if (line == p) return true;
  }
  return false;
}

}  // namespace

fs::path running_executable() {
  std::error_code ec;
  // An empty path is returned when the link can't be read.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// g_get_user_data_dir gives $XDG_DATA_HOME, or its default when unset.
fs::path default_install_prefix() { return fs::path(g_get_user_data_dir()) / kProgram; }

std::optional<fs::path> prefix_of(const fs::path& exe) {
  // <prefix>/versions/<v>/bin/<name>
  const fs::path bin = exe.parent_path();
  // Example: "/data/larkspindle/versions/1.2.0/bin/larkspindle" gives release ".../versions/1.2.0"
  // and versions "/data/larkspindle/versions". The release folder's own name is not checked.
  const fs::path release = bin.parent_path();
  const fs::path versions = release.parent_path();
  if (bin.filename() != "bin" || versions.filename() != "versions") return std::nullopt;
  const fs::path prefix = versions.parent_path();
  std::error_code ec;
  // "current" must exist as a symbolic link; its target is not followed. Otherwise the program
  // counts as a copy outside any prefix.
  if (fs::symlink_status(prefix / "current", ec).type() != fs::file_type::symlink) return std::nullopt;
  return prefix;
}

// Checks run in a fixed order and the first hit wins: Flatpak marker, snap path, user prefix, dpkg
// lists, RPM database. When none hits, the default Standalone kind is returned.
InstallOrigin detect_install_origin(const fs::path& exe, const SystemRoot& system) {
  InstallOrigin o;
  std::error_code ec;
  const fs::path root = system.root;
  // Fills o and returns a copy of it, so each package manager hit is one return statement.
  auto manager = [&](std::string name, std::string message) {
    o.kind = InstallOrigin::Kind::PackageManager;
    o.manager = std::move(name);
    o.message = std::move(message);
    return o;
  };
  if (fs::exists(root / ".flatpak-info", ec))
    return manager("Flatpak",
                   "Larkspindle was installed with Flatpak. Update it in your software center, or run: "
                   "flatpak update app.tamrick.desktop");
  // A snap is recognised only when SNAP is set, non-empty and a textual prefix of the executable
  // path.
  if (system.snap && !system.snap->empty() && exe.string().starts_with(*system.snap))
    return manager("Snap",
                   "Larkspindle was installed as a snap. Update it in your software center, or run: "
                   "sudo snap refresh larkspindle");
  if (prefix_of(exe)) {
    o.kind = InstallOrigin::Kind::UserPrefix;
    return o;
  }
  // The package databases list paths as installed, before any link is resolved.
  const std::string s = exe.string();
  std::vector<std::string> paths{s};
  // Example: "/usr/bin/larkspindle" is also searched as "/bin/larkspindle"; substr(4) drops
  // "/usr".
  if (s.starts_with("/usr/")) paths.push_back(s.substr(4));  // merged /usr: also listed as /bin/...
  if (listed_in_dpkg(root / "var/lib/dpkg/info", paths))
    return manager("APT",
                   "Larkspindle was installed by the system's package manager (APT). Update it in your "
                   "software center, or run: sudo apt update && sudo apt upgrade");
  // The file itself is not looked up in the RPM database: any executable under /usr on a system
  // with an RPM database is taken to belong to it.
  if (s.starts_with("/usr/") && (fs::exists(root / "var/lib/rpm", ec) || fs::exists(root / "usr/lib/sysimage/rpm", ec)))
    return manager("RPM",
                   "Larkspindle was installed by the system's package manager (RPM). Update it in your "
                   "software center, or with your distribution's package tool (for example: sudo dnf upgrade).");
  return o;
}

// The prefix is created first so the lock file has a folder to live in.
PrefixLock::PrefixLock(const fs::path& prefix) {
  std::error_code ec;
  fs::create_directories(prefix, ec);
  if (ec) io("Couldn't create the folder for updates: " + ec.message() + ".");
  // O_NOFOLLOW refuses a .lock that is a symbolic link. The file stays after release; only the
  // flock matters.
  fd_ = ::open((prefix / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) io("Couldn't lock the folder for updates: " + errno_text() + ".");
  // Non-blocking exclusive lock: a second holder fails at once with Busy instead of waiting. The
  // lock belongs to the open file, so a second PrefixLock in this same process conflicts too.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw UpdateError(UpdateFailure::Busy, "Another update is being downloaded or installed.");
  }
}

PrefixLock::~PrefixLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// Names beginning with "." are also refused because every dot-named entry in versions/ is deleted
// below as a leftover. For example, ".hidden" or ".." could never survive as a release folder.
InstalledRelease install_release(const fs::path& archive, const std::string& version, const fs::path& prefix) {
  // A version text becomes a folder name: refuse anything that is not one.
  if (version.empty() || version.front() == '.' || version.find('/') != std::string::npos)
    refused("The update's version is not a valid folder name.");
  std::error_code ec;
  const fs::path versions = prefix / "versions";
  fs::create_directories(versions, ec);
  if (ec) io("Couldn't create the folder for updates: " + ec.message() + ".");

  // Leftovers of an interrupted install.
  std::vector<fs::path> leftovers;
  // Dot-named entries (".staging-", ".old-") are collected first and removed after the listing
  // ends, so the folder does not change under the iterator.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(".")) leftovers.push_back(it->path());
  for (const auto& p : leftovers) remove_quietly(p);

  // Staging lives inside versions/ so the final rename stays on one file system.
  const fs::path staging = versions / (".staging-" + random_suffix());
  // create_directory returns false when the name already exists, which is treated as a failure.
  if (!fs::create_directory(staging, ec) || ec) io("Couldn't create the folder for the update: " + ec.message() + ".");
  const fs::path target = versions / version;
  try {
    unpack(archive, staging);
    // Checked before the rename, so an archive of the wrong release never gets a
    // versions/<version> name.
    check_release(staging, version);
    // The whole file system is flushed before the rename, so the folder can't appear under its
    // final name with unwritten contents after a crash.
    sync_folder(staging, true);
    // A folder of the same version left by an earlier install is replaced.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
      // The old folder is moved aside first so the name frees in one rename. If its removal fails,
      // the ".old-" folder is a dot leftover that the next install removes.
      const fs::path aside = versions / (".old-" + random_suffix());
      if (::rename(target.c_str(), aside.c_str()) != 0) io("Couldn't replace an earlier copy of the update: " + errno_text() + ".");
      remove_quietly(aside);
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) io("Couldn't move the update in place: " + errno_text() + ".");
  } catch (...) {
    remove_quietly(staging);
    throw;
  }
  // Makes the renames inside versions/ durable before "current" is pointed at the new folder.
  sync_folder(versions, false);

  // The switch: a new link under a temporary name, renamed over "current".
  const fs::path current = prefix / "current";
  // When "current" is missing or not a link, ec is set and before stays empty, so no earlier
  // release is kept.
  const fs::path before = fs::read_symlink(current, ec);
  const fs::path link = prefix / (".current-" + random_suffix());
  // The relative target "versions/<v>" resolves against the prefix, not against the process's
  // working folder.
  if (::symlink((fs::path("versions") / version).c_str(), link.c_str()) != 0)
    io("Couldn't switch to the update: " + errno_text() + ".");
  // rename replaces "current" in one step, so starters see either the old or the new release,
  // never a missing link. errno is saved before the temporary link is removed.
  if (::rename(link.c_str(), current.c_str()) != 0) {
    const std::string why = errno_text();
    remove_quietly(link);
    io("Couldn't switch to the update: " + why + ".");
  }
  sync_folder(prefix, false);

  // Keep the new release and the one before it; older ones go.
  const std::string kept_before = before.empty() ? std::string() : before.filename().string();
  std::vector<fs::path> old;
  // Everything else in versions/ goes, including any dot-named leftovers.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != version && name != kept_before) old.push_back(it->path());
  }
  for (const auto& p : old) remove_quietly(p);
  // The launcher goes through "current" rather than the folder, so it follows later switches.
  return InstalledRelease{version, target, current / "bin" / kProgram};
}

}  // namespace lark::update
