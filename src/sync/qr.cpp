// The pairing QR code: see qr.h.
#include "sync/qr.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "mobile/error.h"

namespace lark::sync {

QrMatrix encode_qr(std::string_view text) {
  const std::string z(text);  // the encoder wants a terminated string
  // errno is cleared first so that after a null result it holds only this call's cause: ERANGE
  // becomes the "too long" text, and a null result that left errno at 0 is reported as EINVAL.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(z.c_str(), /*version=*/0, QR_ECLEVEL_M, QR_MODE_8, /*casesensitive=*/1), &QRcode_free);
  if (!code) {
    const int err = errno;
    throw mobile::SyncError("QR: " + (err == ERANGE ? std::string("data too long for a QR code")
                                                    : mobile::os_error_text(err ? err : EINVAL)));
  }
  QrMatrix m;
  m.width = code->width;
  m.dark.resize(static_cast<std::size_t>(m.width) * m.width);
  // Only bit 0 of each byte libqrencode returns marks a dark module; the other bits carry the
  // encoder's own flags and are dropped here.
  for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  return m;
}

std::string render_qr_svg(const QrMatrix& qr) {
  const int modules = qr.width + 2 * QR_QUIET_ZONE;
  // The module size is the ceiling of 220 over the modules including the quiet zone: width 25
  // gives 33 modules, u = (220 + 32) / 33 = 7, and an SVG of 231 pixels.
  const int u = std::max(1, (QR_MIN_SIZE_PX + modules - 1) / modules);
  const std::string size = std::to_string(modules * u);
  std::string svg;
  svg.reserve(static_cast<std::size_t>(qr.width) * qr.width * 12 + 400);
  svg += R"(<?xml version="1.0" standalone="yes"?>)";
  svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + size + R"(" height=")" + size +
         R"(" viewBox="0 0 )" + size + " " + size + R"(" shape-rendering="crispEdges">)";
  svg += R"(<rect x="0" y="0" width=")" + size + R"(" height=")" + size + R"(" fill="#fff"/>)";
  svg += R"(<path fill="#000" d=")";
  const std::string us = std::to_string(u);
  for (int y = 0; y < qr.width; ++y) {
    for (int x = 0; x < qr.width; ++x) {
      if (!qr.at(x, y)) continue;
      const std::string px = std::to_string((x + QR_QUIET_ZONE) * u);
      const std::string py = std::to_string((y + QR_QUIET_ZONE) * u);
      // Each dark module is one closed square: a move to its corner, relative right and down by u,
      // then absolute back to the corner's x and y.
      svg += "M" + px + " " + py + "h" + us + "v" + us + "H" + px + "V" + py;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

}  // namespace lark::sync
