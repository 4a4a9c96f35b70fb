// The quick-unlock check over polkit: a CheckAuthorization of our action
// ("app.tamrick.desktop.unlock", defaults auth_self) for this process, with
// user interaction allowed, so the desktop's authentication agent asks for the
// user's fingerprint where PAM has one, else the login password. Available
// only when polkitd answers on the system bus and knows our action (its policy
// file is installed beside the desktop entry).
#pragma once

#include <memory>
#include <string>

#include "platform/biometric.h"

namespace lark::platform {

inline constexpr const char* POLKIT_UNLOCK_ACTION = "app.tamrick.desktop.unlock";

std::shared_ptr<Biometric> make_polkit_check(std::string action_id = POLKIT_UNLOCK_ACTION);

}  // namespace lark::platform
