// A byte buffer for key material that overwrites itself with zeros.
//
// Move-only: a copy of a key is a second place to forget. Every path that ends
// the buffer's life (destruction, clear, assignment) cleanses the old bytes first.
// Compare with equals(), which runs in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace lark::core {

class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t n) : bytes_(n, 0) {}
  explicit SecureBytes(std::span<const std::uint8_t> src) : bytes_(src.begin(), src.end()) {}
  ~SecureBytes() { clear(); }

  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  SecureBytes& operator=(SecureBytes&& o) noexcept {
    if (this != &o) {
      clear();
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }

  // An explicit copy, for the rare place that must hand a key to a second owner.
  SecureBytes clone() const { return SecureBytes(std::span<const std::uint8_t>(bytes_)); }

  void clear() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::span<std::uint8_t> mutable_span() { return bytes_; }

  bool equals(std::span<const std::uint8_t> other) const {
    return other.size() == bytes_.size() && CRYPTO_memcmp(other.data(), bytes_.data(), bytes_.size()) == 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;  // never reallocated after construction
};

// Cleanses a std::string in place (for passwords and key texts) and empties it.
inline void cleanse_string(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace lark::core
