// A Keyring kept in memory, for tests; can be told to answer Locked or Failed.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keyring.h"

namespace lark::platform {

class FakeKeyring : public Keyring {
 public:
  KeyringResult lookup(std::string_view service, std::string_view account) override {
    std::lock_guard g(mu);
    // A forced status wins before `items` is touched, so forced store and remove leave the map
    // unchanged.
    if (auto forced = forced_result()) return std::move(*forced);
    auto it = items.find({std::string(service), std::string(account)});
    KeyringResult r;
    if (it == items.end()) {
      r.status = KeyringStatus::NotFound;
      return r;
    }
    r.status = KeyringStatus::Ok;
    // The stored vector stays in `items`; the result gets its own copy of the bytes.
    r.secret = core::SecureBytes(std::span<const std::uint8_t>(it->second));
    return r;
  }
  KeyringResult store(std::string_view service, std::string_view account,
                      std::span<const std::uint8_t> secret) override {
    std::lock_guard g(mu);
    if (auto forced = forced_result()) return std::move(*forced);
    // A second store for the same (service, account) pair overwrites the first.
    items[{std::string(service), std::string(account)}] = std::vector<std::uint8_t>(secret.begin(), secret.end());
    KeyringResult r;
    r.status = KeyringStatus::Ok;
    return r;
  }
  KeyringResult remove(std::string_view service, std::string_view account) override {
    std::lock_guard g(mu);
    if (auto forced = forced_result()) return std::move(*forced);
    KeyringResult r;
    // erase counts the entries it removed, so removing an absent pair gives NotFound.
    r.status = items.erase({std::string(service), std::string(account)}) ? KeyringStatus::Ok : KeyringStatus::NotFound;
    return r;
  }

  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items;
  std::optional<KeyringStatus> force;  // when set, every call answers this
  std::string force_detail;

 private:
  // A forced result carries `force_detail` and an empty secret, even when the forced status is Ok.
  std::optional<KeyringResult> forced_result() {
    if (!force) return std::nullopt;
    KeyringResult r;
    r.status = *force;
    r.detail = force_detail;
    return r;
  }
};

}  // namespace lark::platform
