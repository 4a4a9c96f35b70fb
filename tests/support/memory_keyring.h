// A keyring that keeps its items in memory, for tests of the saved sign-in.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/keyring.h"

namespace lark::testing {

class MemoryKeyring : public platform::Keyring {
 public:
  // Each item is found by the joined service and account. Only Ok or NotFound are returned, and
  // the secret is filled in only on Ok.
  platform::KeyringResult lookup(std::string_view service, std::string_view account) override {
    platform::KeyringResult r;
    auto it = items_.find(key(service, account));
    r.status = it == items_.end() ? platform::KeyringStatus::NotFound : platform::KeyringStatus::Ok;
    if (it != items_.end()) r.secret = core::SecureBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()));
    return r;
  }
  platform::KeyringResult store(std::string_view service, std::string_view account,
                                std::span<const std::uint8_t> secret) override {
    // Storing the same pair again replaces the earlier secret, and the result is always Ok.
    items_[key(service, account)] = std::string(secret.begin(), secret.end());
    platform::KeyringResult r;
    r.status = platform::KeyringStatus::Ok;
    return r;
  }
  platform::KeyringResult remove(std::string_view service, std::string_view account) override {
    platform::KeyringResult r;
    // erase returns 1 when the item existed and 0 when it did not, which becomes Ok or NotFound.
    r.status = items_.erase(key(service, account)) ? platform::KeyringStatus::Ok : platform::KeyringStatus::NotFound;
    return r;
  }
  bool empty() const { return items_.empty(); }

 private:
  // The parts are joined by a newline, so ("a", "b\nc") and ("a\nb", "c") both give "a\nb\nc" and
  // name the same item.
  static std::string key(std::string_view s, std::string_view a) { return std::string(s) + "\n" + std::string(a); }
  std::map<std::string, std::string> items_;
};

}  // namespace lark::testing
