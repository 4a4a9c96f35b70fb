// What this desktop offers the page, sent in window.__LARK__.capabilities.
#pragma once

#include "core/json.h"
#include "platform/platform.h"

namespace lark::frame {

// The capability object, keys in the fixed order: menuEvents, launcherBadge,
// preview, share, dragOut, sizedPdfCapture, biometrics ("fingerprint" or null),
// titleBarInset (false: GTK draws a header bar above the page), platform.
// Each desktop facility is on only when its port is wired in `platform`.
core::Json page_capabilities(const platform::Platform& platform);

}  // namespace lark::frame
