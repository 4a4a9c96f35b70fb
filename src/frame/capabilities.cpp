// The capability object of the page.
#include "frame/capabilities.h"

namespace lark::frame {

core::Json page_capabilities(const platform::Platform& platform) {
  core::Json c = core::Json::object();
  // Each flag is true only when its platform port pointer is set. biometrics is always null and
  // titleBarInset always false in this code.
  c["menuEvents"] = platform.events != nullptr;
  c["launcherBadge"] = platform.desktop != nullptr;
  c["preview"] = platform.previewer != nullptr;
  c["share"] = platform.share != nullptr;
  c["dragOut"] = platform.drag_out != nullptr;
  c["sizedPdfCapture"] = platform.pdf != nullptr;
  c["biometrics"] = nullptr;
  c["titleBarInset"] = false;
  c["platform"] = "linux";
  return c;
}

}  // namespace lark::frame
