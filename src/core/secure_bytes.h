// A byte buffer for key material that overwrites itself with zeros.
//
// Move-only: a copy of a key is a second place to forget. Every path that ends
// the buffer's life (destruction, clear, assignment) cleanses the old bytes first.
// Compare with equals(), which runs in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// The whole buffer is overwritten, not only the characters in use: a string
// that was moved from, or shortened, still holds old bytes there.
inline void cleanse_string(std::string& s) {
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// A password or other secret text held in one place on the heap. Moving it
// moves the pointer, never the characters, so no stray copy is left behind;
// destruction and clear() overwrite the characters.
class SecretText {
 public:
  SecretText() : text_(std::make_unique<std::string>()) {}
  // Takes `text` with `capacity` reserved first, so filling it never
  // reallocates (each reallocation would leave a copy in freed memory).
  static SecretText with_capacity(std::size_t capacity) {
    SecretText t;
    t.text_->reserve(capacity);
    return t;
  }
  ~SecretText() { clear(); }
  SecretText(SecretText&& o) noexcept = default;
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      clear();
      text_ = std::move(o.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& str() const { return *text_; }
  // For filling within the reserved capacity.
  std::string& buffer() { return *text_; }
  void clear() {
    if (text_) cleanse_string(*text_);
  }

 private:
  std::unique_ptr<std::string> text_;
};

// Clears a secret when the scope ends, on every path.
class ClearOnExit {
 public:
  explicit ClearOnExit(SecretText& t) : t_(t) {}
  ~ClearOnExit() { t_.clear(); }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  SecretText& t_;
};

}  // namespace lark::core
