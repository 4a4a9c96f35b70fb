// The self-updater: check the feed, download and verify a release, install it.
//
// Thread-safety: an Updater holds only its configuration; every member may be
// called from any thread except the main thread of the window (they block on
// the network and the disk). Concurrent downloads and installs into one prefix
// are refused through the prefix's lock (UpdateError Busy).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "update/https.h"
#include "update/install.h"
#include "update/manifest.h"

namespace lark::update {

struct UpdaterConfig {
  std::string endpoint;         // https URL of the manifest
  std::string public_key;       // minisign public key (see minisign.h for the forms)
  std::string current_version;  // the running program's version
  std::string target = current_target();
  std::filesystem::path prefix;  // where releases are installed
  std::filesystem::path executable;  // the running program, for detect_install_origin
  SystemRoot system;
  HttpsOptions https;
  std::size_t max_manifest_bytes = 64 * 1024;
  std::uint64_t max_download_bytes = 1ull << 30;
};

// The build's settings: the endpoint and key given at configure time
// (LARK_UPDATE_ENDPOINT, LARK_UPDATE_PUBKEY), `current_version`, the running
// program and the prefix it runs from (or the default prefix).
UpdaterConfig default_updater_config(std::string current_version);

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  const UpdaterConfig& config() const { return config_; }

  // Fetches the manifest; the release when it is newer than the running
  // version, nothing when it is the same or older. Throws UpdateError.
  std::optional<Release> check() const;

  // How this program was installed; PackageManager refuses download and install.
  InstallOrigin origin() const;

  // Downloads `release` into <prefix>/downloads as "<file>.part", verifies its
  // signature against the configured key and only then renames it to its final
  // name, which is returned. Refuses a release that is not newer than the
  // running version, and a program that a package manager owns. On any failure
  // no downloaded file is left behind. Throws UpdateError.
  std::filesystem::path download(const Release& release, const DownloadProgress& progress = {}) const;

  // Verifies the downloaded archive once more (it sat on disk) and installs it
  // (install_release). Throws UpdateError.
  InstalledRelease install(const Release& release, const std::filesystem::path& archive) const;

  // Ends a transfer that is running (from any thread) and refuses later ones:
  // for closing the program while the network is slow.
  void cancel() const;

 private:
  void refuse_unless_installable(const Release& release) const;
  UpdaterConfig config_;
  std::shared_ptr<Cancellation> cancel_;
};

}  // namespace lark::update
