// The pairing QR code: libqrencode for the modules, our own SVG writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lark::sync {

inline constexpr int QR_MIN_SIZE_PX = 220;
inline constexpr int QR_QUIET_ZONE = 4;

// A square of modules, row by row; true is dark.
struct QrMatrix {
  int width = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
};

// Error-correction level M, the smallest version that holds the text, segments
// chosen by the encoder, case kept. Throws mobile::SyncError("QR: " + cause).
QrMatrix encode_qr(std::string_view text);

// Each module a square of u = max(1, ceil(220 / (width + 8))) pixels, a quiet
// zone of four modules, a white background and one black path.
std::string render_qr_svg(const QrMatrix& qr);

}  // namespace lark::sync
