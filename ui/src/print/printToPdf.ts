// Turning what "print-root" shows into a PDF file through "export_journal_pdf".
//
// Where the desktop's print operation lays out real pages (Linux), the call
// carries the destination alone and the pages follow the print stylesheet:
// margins, a cover on its own page, entries kept whole. Only on macOS, where
// the web view renders one sheet of a given size, is "print-root" shown on
// screen at letter width and measured first.
//
// Either way the capture happens at 100 %: a stored text size other than 100 %
// is set back to 1 for the capture and restored afterwards, whatever happened.
import type { Bridge } from "../bridge";
import { readZoom } from "../lib/preferences";
import { TIMERS } from "../lib/storage";
import { capabilities } from "../transport";

export const PRINT_ROOT_ID = "print-root";
const CAPTURING_CLASS = "pdf-capturing";

/** The bridge calls the export needs (a FakeBackend's bridge in tests). */
export type PdfBridge = Pick<Bridge, "exportJournalPdf"> & { desktop: Pick<Bridge["desktop"], "setZoom"> };

/** Resolves after the next two frames have been drawn (or shortly, where frames are not drawn). */
export function twoFrames(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, TIMERS.printFramesFallbackMs);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(fallback);
        resolve();
      }),
    );
  });
}

/** Whether the window renders one measured sheet rather than laying out pages itself. */
export function usesSizedCapture(): boolean {
  const caps = capabilities();
  return caps.sizedPdfCapture && caps.platform === "macos";
}

/**
 * Writes the current content of "print-root" to `destPath` as a PDF. Rejects
 * with the native side's error; the zoom and the html element's classes are
 * restored on every path.
 */
export async function printViewToPdf(api: PdfBridge, destPath: string): Promise<void> {
  const percent = readZoom();
  const html = document.documentElement;
  const sized = usesSizedCapture();
  const rezoom = percent !== 100;
  try {
    if (rezoom) await api.desktop.setZoom(1).catch(() => {});
    if (!sized) {
      if (rezoom) await twoFrames();
      await api.exportJournalPdf(destPath);
      return;
    }
    html.classList.add(CAPTURING_CLASS);
    await twoFrames();
    const root = document.getElementById(PRINT_ROOT_ID);
    const box = root?.getBoundingClientRect();
    const width = box ? Math.ceil(box.width) : null;
    const height = box ? Math.ceil(box.height) : null;
    await api.exportJournalPdf(destPath, width, height);
  } finally {
    html.classList.remove(CAPTURING_CLASS);
    if (rezoom) await api.desktop.setZoom(percent / 100).catch(() => {});
  }
}
