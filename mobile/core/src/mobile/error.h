// The one failure type of the sync core.
//
// Every failure of the sync core is a single text: a context word, a colon, a
// blank and the cause ("recv: Connection timed out"), or a fixed lower-case
// sentence without a full stop ("oversized frame"). The desktop's sync commands
// pass the text on unchanged, so it is the whole of the error's content.
#pragma once

#include <stdexcept>
#include <string>

namespace lark::mobile {

struct SyncError : std::runtime_error {
  explicit SyncError(const std::string& text) : std::runtime_error(text) {}
};

// The operating system's text for an errno value ("Connection reset by peer").
std::string os_error_text(int err);

}  // namespace lark::mobile
