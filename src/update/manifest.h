// The update manifest: the small JSON document at the feed's endpoint that
// announces the newest release.
//
//   {
//     "version": "0.91.0",                       semantic version, required
//     "notes": "What changed.",                  optional text
//     "pub_date": "2026-12-01T12:00:00Z",        optional text
//     "platforms": {                             required; one entry per target
//       "linux-x86_64": {
//         "url": "https://…/larkspindle-0.91.0-linux-x86_64.tar.gz",
//         "signature": "<minisign signature text, or that text in base64>"
//       }
//     }
//   }
//
// Unknown keys are ignored; a key given twice makes the document invalid.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "update/semver.h"

namespace lark::update {

struct Release {
  std::string version;    // as announced
  Version parsed;         // the same, parsed
  std::string notes;      // "" when absent
  std::string pub_date;   // "" when absent
  std::string url;        // https URL of the signed archive for this target
  std::string signature;  // minisign signature of that archive
  core::Json raw;         // the whole manifest
};

// The target this build runs on: "linux-" and the machine ("x86_64",
// "aarch64", …).
std::string current_target();

// Parses the manifest and picks the entry for `target`. Throws
// UpdateError(Manifest) when the document is malformed, the version is not a
// semantic version, no entry serves `target`, or its URL is not https.
Release parse_manifest(std::string_view text, std::string_view target);

}  // namespace lark::update
