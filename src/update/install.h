// Installing a verified update into a user-writable prefix, and telling when
// the program belongs to a package manager instead.
//
// The prefix (by default $XDG_DATA_HOME/larkspindle) holds:
//   versions/<version>/      one unpacked release each
//   current -> versions/<v>  the release that starts; switched with one rename
//   downloads/               archives being fetched (".part") and verified
//   .lock                    held while a download or an install runs
// A release archive is a tar file (plain, gzip, xz or zstd) with, at its root,
// "version" (the release's version text) and "bin/larkspindle" (the program).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lark::update {

struct InstallOrigin {
  enum class Kind {
    UserPrefix,      // runs from <prefix>/versions/<v>: updates itself
    Standalone,      // a copy outside any prefix (a build tree): installs into the default prefix
    PackageManager,  // belongs to the system's package manager: refused
  };
  Kind kind = Kind::Standalone;
  std::string manager;  // "APT", "RPM", "Flatpak", "Snap" for PackageManager
  std::string message;  // for PackageManager: what to do instead, as a sentence
};

// Where the system's package databases and markers are looked for; tests point
// it at a folder of their own.
struct SystemRoot {
  std::filesystem::path root = "/";
  std::optional<std::string> snap;  // the SNAP environment value, if any
};

// The path of the running program (/proc/self/exe resolved).
std::filesystem::path running_executable();

// $XDG_DATA_HOME/larkspindle.
std::filesystem::path default_install_prefix();

// The prefix `exe` runs from when it is <prefix>/versions/<v>/bin/<name> with
// <prefix>/current beside versions; nothing otherwise.
std::optional<std::filesystem::path> prefix_of(const std::filesystem::path& exe);

// How the program at `exe` was installed.
InstallOrigin detect_install_origin(const std::filesystem::path& exe, const SystemRoot& system = {});

// Holds <prefix>/.lock for its lifetime; throws UpdateError(Busy) when another
// download or install holds it, UpdateError(Io) when the prefix can't be made.
class PrefixLock {
 public:
  explicit PrefixLock(const std::filesystem::path& prefix);
  ~PrefixLock();
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;

 private:
  int fd_ = -1;
};

struct InstalledRelease {
  std::string version;
  std::filesystem::path folder;    // <prefix>/versions/<version>
  std::filesystem::path launcher;  // <prefix>/current/bin/larkspindle
};

// Unpacks the verified `archive` into a staging folder, checks that it holds
// the program and that its "version" file says `version`, moves it to
// versions/<version> and points "current" at it with one rename. Keeps the
// release "current" pointed at before (to go back to) and removes older ones.
// On any failure nothing in the prefix changes except staging leftovers being
// removed. Throws UpdateError(Refused) for an archive that is not a release
// of `version`, UpdateError(Io) for disk failures. The caller holds the
// PrefixLock.
InstalledRelease install_release(const std::filesystem::path& archive, const std::string& version,
                                 const std::filesystem::path& prefix);

}  // namespace lark::update
