// The keyring port over the Secret Service (libsecret): GNOME Keyring, KWallet
// and other providers of org.freedesktop.secrets. Items carry the attributes
// "service" and "account". Lookups and deletes search without unlocking, so
// they never prompt; a locked item is reported as Locked. Storing may ask the
// desktop to unlock the default collection.
#pragma once

#include <memory>

#include "platform/keyring.h"

namespace lark::platform {

std::shared_ptr<Keyring> make_secret_keyring();

}  // namespace lark::platform
