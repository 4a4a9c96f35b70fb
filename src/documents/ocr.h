// On-device text recognition of one page image, with tesseract 5 and its
// English language data.
//
// Each thread that recognises keeps its own engine (tesseract engines are not
// shared between threads) for as long as the thread lives; the first page on a
// thread pays for loading the language data. Call it on a worker thread,
// never on the window's main thread: a page takes seconds.
//
// Thread-safety: ocr_page() may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lark::documents {

// Images above this many pixels are refused before they are decoded.
inline constexpr std::uint64_t MAX_OCR_PIXELS = 100'000'000;

// The recognised text of an image (PNG, JPEG, TIFF, BMP, GIF, WebP or PNM):
// one line of text per recognised line, joined with line feeds, in reading
// order; "" when the image holds no text. Errors (AppError):
//   validation "No image bytes were received for OCR." (empty input)
//   internal "Could not read the image for text extraction." (undecodable, or
//     larger than MAX_OCR_PIXELS)
//   internal "Text extraction isn't available on this computer (the English
//     language data for tesseract is missing)."
//   internal "Could not start text extraction." / "Text extraction failed."
std::string ocr_page(std::span<const std::uint8_t> image);

// The folder the engines load "eng.traineddata" from; none (the default) lets
// tesseract use TESSDATA_PREFIX or its built-in folder. Engines made for
// another folder are replaced at their thread's next page.
void set_ocr_data_dir(std::optional<std::filesystem::path> dir);

}  // namespace lark::documents
