// The PDF renderer (pdf.js), loaded on first use so the page starts without it.
// Its worker script, standard fonts and image decoders are page files of our
// own: nothing is fetched from anywhere else.
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

/** Where the page files hold the renderer's fonts and decoders. */
export const STANDARD_FONTS_URL = "/standard_fonts/";
export const DECODERS_URL = "/wasm/";

type PdfJs = typeof import("pdfjs-dist");
let loading: Promise<PdfJs> | null = null;

function pdfjs(): Promise<PdfJs> {
  if (!loading) {
    loading = import("pdfjs-dist").then((lib) => {
      lib.GlobalWorkerOptions.workerSrc = workerUrl;
      return lib;
    });
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/**
 * Opens a PDF from its bytes. The bytes are copied (the worker takes the buffer
 * it is given). Destroy the task when done: it ends the document's work in the
 * worker.
 */
export async function openPdf(bytes: Uint8Array): Promise<{ task: PDFDocumentLoadingTask; pdf: PDFDocumentProxy }> {
  const lib = await pdfjs();
  const task = lib.getDocument({
    data: bytes.slice(),
    standardFontDataUrl: STANDARD_FONTS_URL,
    wasmUrl: DECODERS_URL,
    enableXfa: false,
  });
  try {
    return { task, pdf: await task.promise };
  } catch (e) {
    void task.destroy();
    throw e;
  }
}
