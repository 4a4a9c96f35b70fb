// The suggestion the import dialog offers while the user fills its form: the
// first page of the source file made into one image, its text recognised on
// the device ("ocr_page"), and the date and category read from that text.
// Suggestions are a convenience: every failure on the way gives none, silently.
import type { Bridge } from "../bridge";
import { sourceType, suggestionFromText, type ImportSuggestion } from "./importGuess";

/** The longest side of a page image sent for recognition, in pixels. */
export const MAX_PAGE_PIXELS = 2400;

/** Renders page 1 of a PDF as a PNG (on white, longer side at most 2400 px). */
export type PdfPageRenderer = (pdf: Uint8Array) => Promise<Uint8Array>;

async function canvasPng(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("Couldn't encode page image.");
  return new Uint8Array(await blob.arrayBuffer());
}

/** An image file decoded and redrawn on white as a PNG, scaled down (never up) to 2400 px on its longer side. */
export async function decodedImagePng(bytes: Uint8Array, mime: string): Promise<Uint8Array> {
  const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }));
  try {
    const scale = Math.min(MAX_PAGE_PIXELS / Math.max(bitmap.width, bitmap.height), 1);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.floor(bitmap.width * scale));
    canvas.height = Math.max(1, Math.floor(bitmap.height * scale));
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("Couldn't encode page image.");
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    try {
      return await canvasPng(canvas);
    } finally {
      canvas.width = 0;
      canvas.height = 0;
    }
  } finally {
    bitmap.close();
  }
}

export interface SuggestOptions {
  /** How PDFs become a page image; without one a PDF gets no suggestion. */
  renderPdfPage?: PdfPageRenderer;
  now?: Date;
  /** Aborted when the suggestion is no longer wanted: the page is then not sent, or its answer is dropped. */
  signal?: AbortSignal;
}

/** The suggested date and category for a source file, or null. Never fails. */
export async function suggestImportFields(api: Pick<Bridge, "readSourcePreview" | "ocrPage">, path: string, options: SuggestOptions = {}): Promise<ImportSuggestion | null> {
  const mime = sourceType(path);
  if (!mime) return null;
  try {
    const bytes = await api.readSourcePreview(path);
    let image: Uint8Array;
    if (mime === "application/pdf") {
      if (!options.renderPdfPage) return null;
      image = await options.renderPdfPage(bytes);
    } else if (mime === "image/tiff") {
      image = bytes; // the recogniser reads TIFF itself
    } else {
      image = await decodedImagePng(bytes, mime);
    }
    if (options.signal?.aborted) return null;
    const text = await api.ocrPage(image, options.signal);
    return suggestionFromText(text, options.now);
  } catch {
    return null;
  }
}
