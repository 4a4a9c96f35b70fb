// Base64 with a table-driven decoder: one pass, each character checked by the
// same lookup that gives its value.
#include "core/base64.h"

#include <array>

#include <openssl/evp.h>

namespace lark::core {

namespace {

constexpr std::uint8_t kBad = 0xff;
constexpr std::uint8_t kPad = 0xfe;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  t['='] = kPad;
  return t;
}
constexpr std::array<std::uint8_t, 256> kValue = make_table();

inline std::uint8_t value_of(char c) { return kValue[static_cast<unsigned char>(c)]; }

// Each character's 6 bits already shifted into place for its position in a
// group of four; anything outside the alphabet ("=" included) sets bit 24.
struct ShiftedTables {
  std::array<std::uint32_t, 256> t[4];
};
constexpr ShiftedTables make_shifted() {
  ShiftedTables s{};
  for (int pos = 0; pos < 4; ++pos) {
    for (int c = 0; c < 256; ++c) {
      const std::uint8_t v = kValue[static_cast<std::size_t>(c)];
      s.t[pos][static_cast<std::size_t>(c)] = (v & 0xc0) ? 1u << 24 : static_cast<std::uint32_t>(v) << (18 - 6 * pos);
    }
  }
  return s;
}
constexpr ShiftedTables kShifted = make_shifted();

// Decodes whole groups of four alphabet characters from `in` (a multiple of
// four long) into `out`; false when any character is outside the alphabet
// ("=" included).
bool decode_groups(const char* in, std::size_t n, std::uint8_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < n; i += 4, out += 3) {
    const std::uint32_t v = kShifted.t[0][p[i]] | kShifted.t[1][p[i + 1]] | kShifted.t[2][p[i + 2]] | kShifted.t[3][p[i + 3]];
    bad |= v;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
    // Checked once per block, not per group: the bytes written meanwhile are
    // thrown away with the refusal.
    if ((i & 1023) == 1020 && (bad >> 24)) return false;
  }
  return (bad >> 24) == 0;
}

// The bytes of a final group of 2 or 3 alphabet characters (trailing bits ignored).
std::size_t decode_tail(const char* in, std::size_t k, std::uint8_t* out) {
  const std::uint32_t a = value_of(in[0]);
  const std::uint32_t b = value_of(in[1]);
  const std::uint32_t c = k == 3 ? value_of(in[2]) : 0;
  const std::uint32_t v = a << 18 | b << 12 | c << 6;
  out[0] = static_cast<std::uint8_t>(v >> 16);
  if (k == 2) return 1;
  out[1] = static_cast<std::uint8_t>(v >> 8);
  return 2;
}

}  // namespace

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
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - (pad ? 4 : 0);  // whole groups without padding
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (!decode_groups(text.data(), body, out.data())) return std::nullopt;
  if (pad) {
    const char* last = text.data() + body;
    const std::size_t k = 4 - pad;
    for (std::size_t i = 0; i < k; ++i) {
      if (value_of(last[i]) & 0xc0) return std::nullopt;
    }
    out.resize(body / 4 * 3 + decode_tail(last, k, out.data() + body / 4 * 3));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> Base64Decoder::feed(std::string_view piece, bool last) {
  std::vector<std::uint8_t> out(max_decoded_size(piece.size()));
  auto n = feed_into(piece, last, out);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

std::optional<std::size_t> Base64Decoder::feed_into(std::string_view piece, bool last, std::span<std::uint8_t> out) {
  if (out.size() < max_decoded_size(piece.size())) return std::nullopt;
  // Work on copies: a refusal leaves the decoder as it was.
  char carry[4];
  std::size_t carried = carried_;
  std::size_t pad = pad_;
  for (std::size_t i = 0; i < carried; ++i) carry[i] = carry_[i];
  std::uint8_t* dst = out.data();
  std::size_t at = 0;

  if (pad == 0) {
    // Complete the carried group first.
    // Every character kept for a later piece is checked now: a piece is
    // refused or accepted whole, whatever follows it.
    while (carried > 0 && carried < 4 && at < piece.size() && piece[at] != '=') {
      if (value_of(piece[at]) & 0xc0) return std::nullopt;
      carry[carried++] = piece[at++];
    }
    if (carried == 4) {
      if (!decode_groups(carry, 4, dst)) return std::nullopt;
      dst += 3;
      carried = 0;
    }
    if (carried == 0) {
      // Whole groups straight from the piece, up to any padding.
      const auto eq = piece.find('=', at);
      const std::size_t end = eq == std::string_view::npos ? piece.size() : eq;
      const std::size_t whole = (end - at) / 4 * 4;
      if (!decode_groups(piece.data() + at, whole, dst)) return std::nullopt;
      dst += whole / 4 * 3;
      at += whole;
      // Fewer than four characters are left before the padding or the end.
      while (at < end) {
        if (value_of(piece[at]) & 0xc0) return std::nullopt;
        carry[carried++] = piece[at++];
      }
    }
  }
  // Padding ends the text: only more padding may follow it. The group it
  // belongs to waits for the last piece.
  for (; at < piece.size(); ++at) {
    if (piece[at] != '=') return std::nullopt;
    ++pad;
  }

  if (last) {
    // The final group: none at all, or 2 or 3 characters with at most enough
    // "=" to make four.
    if (carried == 0 ? pad != 0 : (carried == 1 || carried + pad > 4)) return std::nullopt;
    if (carried >= 2) dst += decode_tail(carry, carried, dst);
    carried = 0;
    pad = 0;
  }
  carried_ = carried;
  pad_ = pad;
  for (std::size_t i = 0; i < carried; ++i) carry_[i] = carry[i];
  return static_cast<std::size_t>(dst - out.data());
}

}  // namespace lark::core
