// On-device text recognition of one page image, with tesseract 5 and its
// English language data.
//
// Each thread that recognises keeps its own engine (tesseract engines are not
// shared between threads) for as long as the thread lives; the first page on a
// thread pays for loading the language data. Call it on a worker thread,
// never on the window's main thread: a page takes seconds.
//
// Every page is bounded before and while it is read:
// - in memory: the size is read from the image's header first, and an image
//   whose decoded pixels would exceed MAX_OCR_PIXELS or MAX_OCR_DECODED_BYTES
//   is refused before anything is decoded; a decoded image whose longer side
//   exceeds OCR_MAX_SIDE is scaled down to it (and the full-size pixels are
//   freed) before recognition;
// - in time: recognition is stopped at its next word once the page's deadline
//   (OCR_PAGE_DEADLINE) has passed or its cancel token is cancelled. Layout
//   analysis, which comes before the first word, cannot be interrupted; on a
//   page of OCR_MAX_SIDE it takes seconds, not minutes. Nor can levelling and
//   the orientation finder, which come before it (well under two seconds on
//   such a page, noise included); the deadline is checked after each.
//
// Pages are read whichever way up they come and at a tilt: the tilt is
// measured from the text lines on a small black-and-white copy (up to 30
// degrees either side of level, the page as it is or a quarter turned) and
// the page levelled; tesseract's orientation finder ("osd.traineddata") then
// says which way up it reads, and the page is turned upright before
// recognition. When the finder is unsure, or its data is missing, a reading
// that is mostly noise is tried again the other way up, within the same
// deadline. A page whose words were mostly not read with confidence (a
// photograph, a pattern, speckles, text the wrong way up) has no text.
//
// Thread-safety: ocr_page() may run on several threads at once; the setters
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/cancel.h"

namespace lark::documents {

// Images above this many pixels are refused before they are decoded.
inline constexpr std::uint64_t MAX_OCR_PIXELS = 100'000'000;
// Images whose decoded pixels would take more than this many bytes are
// refused before they are decoded (a 10000 x 10000 grey or one-bit scan
// passes; the same size in colour does not).
inline constexpr std::uint64_t MAX_OCR_DECODED_BYTES = 160ull * 1024 * 1024;
// The longest side recognised: larger images are scaled down to it, the size
// the page draws PDF pages and pictures at.
inline constexpr int OCR_MAX_SIDE = 2400;
// How long recognition of one page may run.
inline constexpr std::chrono::seconds OCR_PAGE_DEADLINE{60};

// The texts of the failures a page can meet besides the engine's own.
inline constexpr std::string_view OCR_TOO_LARGE_MESSAGE =
    "This page image is too large to read: it would take more memory than text extraction allows.";
std::string ocr_timed_out_message(std::chrono::milliseconds deadline);

// The recognised text of an image (PNG, JPEG, TIFF, BMP, GIF, WebP or PNM):
// one line of text per recognised line, joined with line feeds, in reading
// order; "" when the image holds no text, or only noise. A cancelled `cancel` ends the page
// with the "locked" error. Errors (AppError):
//   validation "No image bytes were received for OCR." (empty input)
//   validation OCR_TOO_LARGE_MESSAGE (refused from its header)
//   internal "Could not read the image for text extraction." (undecodable)
//   internal ocr_timed_out_message(deadline) (the deadline passed)
//   locked "The vault is locked." (cancelled)
//   internal "Text extraction isn't available on this computer (the English
//     language data for tesseract is missing)."
//   internal "Could not start text extraction." / "Text extraction failed."
std::string ocr_page(std::span<const std::uint8_t> image, const core::CancelToken& cancel = {});

// The folder the engines load "eng.traineddata" and "osd.traineddata" from; none (the default) lets
// tesseract use TESSDATA_PREFIX or its built-in folder. Engines made for
// another folder are replaced at their thread's next page.
void set_ocr_data_dir(std::optional<std::filesystem::path> dir);

// The deadline of each page from now on (OCR_PAGE_DEADLINE by default); tests
// shorten it.
void set_ocr_page_deadline(std::chrono::milliseconds deadline);

// Test seam: when set, runs in place of the engine once the image has been
// decoded and scaled, with the page's cancel token; its answer or failure is
// the page's. None restores the engine.
using OcrStandIn = std::function<std::string(const core::CancelToken& cancel)>;
void set_ocr_stand_in(OcrStandIn stand_in);

}  // namespace lark::documents
