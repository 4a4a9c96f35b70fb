// Base64 on OpenSSL's block coder, with the strictness its decoder lacks.
#include "core/base64.h"

#include <algorithm>

#include <openssl/evp.h>

namespace lark::core {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      // At most two, and only at the very end.
      if (i + 2 < text.size()) return std::nullopt;
      ++pad;
    } else if (pad > 0 || !(alnum || c == '+' || c == '/')) {
      return std::nullopt;
    }
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::optional<std::vector<std::uint8_t>> Base64Decoder::feed(std::string_view piece, bool last) {
  carry_.append(piece);
  std::size_t take = carry_.size() - carry_.size() % 4;
  if (const auto pad = carry_.find('='); pad != std::string::npos) {
    // Padding ends the text: only more padding may follow it, and its group
    // waits for the last piece.
    if (carry_.find_first_not_of('=', pad) != std::string::npos) return std::nullopt;
    if (!last) take = std::min(take, pad - pad % 4);
  }
  if (last && take < carry_.size()) {
    const std::size_t rest = carry_.size() - take;
    if (rest == 1) return std::nullopt;
    carry_.append(4 - rest, '=');
    take = carry_.size();
  }
  auto out = base64_decode(std::string_view(carry_).substr(0, take));
  if (!out) return std::nullopt;
  carry_.erase(0, take);
  return out;
}

}  // namespace lark::core
