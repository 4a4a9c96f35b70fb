// The updater's three steps over the manifest, HTTPS, minisign and install code.
#include "update/updater.h"

#include <cctype>
#include <cstdlib>

#include "update/error.h"
#include "update/minisign.h"

#ifndef LARK_UPDATE_ENDPOINT
#error "LARK_UPDATE_ENDPOINT must be set by the build"
#endif
#ifndef LARK_UPDATE_PUBKEY
#error "LARK_UPDATE_PUBKEY must be set by the build"
#endif

namespace fs = std::filesystem;

namespace lark::update {

namespace {

// The archive's file name from the last part of its URL path; a fixed name
// when that part is unusable.
std::string archive_name(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A URL ending in '/', a name starting with '.', or one holding any other character falls back
  // to "update.tar".
  bool plain = !name.empty() && name.front() != '.';
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '+')) plain = false;
  return plain ? name : "update.tar";
}

// Parses the configured key and the release's signature afresh on each call, then checks `file`
// against them.
void verify(const UpdaterConfig& config, const Release& release, const fs::path& file) {
  const MinisignKey key = parse_minisign_key(config.public_key);
  const MinisignSignature sig = parse_minisign_signature(release.signature);
  verify_minisign_file(key, sig, file);
}

}  // namespace

UpdaterConfig default_updater_config(std::string current_version) {
  UpdaterConfig c;
  c.endpoint = LARK_UPDATE_ENDPOINT;
  c.public_key = LARK_UPDATE_PUBKEY;
  c.current_version = std::move(current_version);
  c.executable = running_executable();
  // A program that runs from outside any prefix installs into the default prefix instead.
  c.prefix = prefix_of(c.executable).value_or(default_install_prefix());
  // Copied into system.snap only when the SNAP environment variable exists; origin() passes it on
  // to detect_install_origin.
  if (const char* snap = std::getenv("SNAP")) c.system.snap = snap;
  return c;
}

// The HTTPS options share the updater's cancellation object, so cancel() reaches every later
// transfer made with config_.https. Because the object sits behind a pointer, a const member can
// trigger it.
Updater::Updater(UpdaterConfig config) : config_(std::move(config)), cancel_(std::make_shared<Cancellation>()) {
  config_.https.cancel = cancel_;
}

void Updater::cancel() const { cancel_->cancel(); }

InstallOrigin Updater::origin() const { return detect_install_origin(config_.executable, config_.system); }

std::optional<Release> Updater::check() const {
  const auto running = parse_version(config_.current_version);
  // A running version that cannot be parsed cannot be compared, so the check refuses rather than
  // offering any release.
  if (!running) throw UpdateError(UpdateFailure::Refused, "The running version is not a semantic version.");
  Release r = parse_manifest(https_get(config_.endpoint, config_.max_manifest_bytes, config_.https), config_.target);
  // Equal or older releases give nothing; build metadata does not count, so 1.2.0+b2 is not newer
  // than 1.2.0.
  if (compare_versions(r.parsed, *running) <= 0) return std::nullopt;
  return r;
}

void Updater::refuse_unless_installable(const Release& release) const {
  const InstallOrigin o = origin();
  if (o.kind == InstallOrigin::Kind::PackageManager) throw UpdateError(UpdateFailure::PackageManager, o.message);
  // The versions are parsed again from text because download and install accept any Release, not
  // only one that check returned.
  const auto running = parse_version(config_.current_version);
  const auto offered = parse_version(release.version);
  if (!running || !offered || compare_versions(*offered, *running) <= 0)
    throw UpdateError(UpdateFailure::Refused,
                      "Version " + release.version + " is not newer than the running " + config_.current_version + ".");
  if (!release.url.starts_with("https://"))
    throw UpdateError(UpdateFailure::Manifest, "The update manifest's download address is not https.");
}

fs::path Updater::download(const Release& release, const DownloadProgress& progress) const {
  refuse_unless_installable(release);
  // The key and signature are read before anything is fetched: a release that
  // can never verify costs no download.
  (void)parse_minisign_key(config_.public_key);
  (void)parse_minisign_signature(release.signature);

  // The prefix lock is held across clearing, fetching, verifying and renaming, so a second updater
  // on the same prefix is refused instead of deleting this download.
  PrefixLock lock(config_.prefix);
  const fs::path dir = config_.prefix / "downloads";
  std::error_code ec;
  fs::remove_all(dir, ec);  // earlier downloads: kept only until the next one
  // The error from remove_all is never checked: create_directories overwrites ec, so only a folder
  // that cannot be made stops the download.
  fs::create_directories(dir, ec);
  if (ec) throw UpdateError(UpdateFailure::Io, "Couldn't create the folder for downloads: " + ec.message() + ".");
  const fs::path final_path = dir / archive_name(release.url);
  // The file keeps the .part suffix until its signature checks out.
  const fs::path part = fs::path(final_path.string() + ".part");
  https_download(release.url, part, config_.max_download_bytes, progress, config_.https);
  try {
    verify(config_, release, part);
  } catch (...) {
    fs::remove(part, ec);
    throw;
  }
  fs::rename(part, final_path, ec);
  if (ec) {
    fs::remove(part, ec);
    throw UpdateError(UpdateFailure::Io, "Couldn't save the update: " + ec.message() + ".");
  }
  return final_path;
}

InstalledRelease Updater::install(const Release& release, const fs::path& archive) const {
  refuse_unless_installable(release);
  PrefixLock lock(config_.prefix);
  // The lock is taken before this check, so a concurrent download cannot clear the folder between
  // verifying and installing.
  verify(config_, release, archive);
  InstalledRelease installed = install_release(archive, release.version, config_.prefix);
  std::error_code ec;
  // The downloads folder is cleared once the release is installed; a failure to remove it is
  // ignored.
  fs::remove_all(config_.prefix / "downloads", ec);
  return installed;
}

}  // namespace lark::update
