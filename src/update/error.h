// The one failure type of the updater.
//
// Every refusal and failure of a check, a download or an install is an
// UpdateError: a reason tests and callers can branch on, and a plain sentence
// the page can show as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace lark::update {

enum class UpdateFailure {
  Network,         // the server could not be reached, answered badly, or sent too much
  Manifest,        // the feed's document is not a valid manifest for this machine
  Signature,       // the download's signature is missing, malformed or does not verify
  Refused,         // the update is not newer, or the archive does not match its announcement
  PackageManager,  // installed by a package manager: updating is its job
  Busy,            // another download or install is running
  Io,              // the disk refused a file operation
};

struct UpdateError : std::runtime_error {
  UpdateFailure failure;
  UpdateError(UpdateFailure f, const std::string& message) : std::runtime_error(message), failure(f) {}
};

}  // namespace lark::update
