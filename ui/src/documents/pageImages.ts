// Page images drawn with the web view's canvas: PDF pages through pdf.js,
// pictures through the browser's image decoder. Every canvas is emptied (its
// size set to 0) as soon as its page is sent, so a long document holds one page
// image at a time.
import { openPdf } from "./pdf";
import { ENCODE_FAILED_MESSAGE, pdfPageTarget, type ImageTarget, type PageImageKit, type PdfSource, type PictureSource, type RenderingPage } from "./extraction";

function whiteCanvas(target: ImageTarget): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D | null } {
  const canvas = document.createElement("canvas");
  canvas.width = target.width;
  canvas.height = target.height;
  const ctx = canvas.getContext("2d");
  if (ctx) {
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  return { canvas, ctx };
}

function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

async function pngOf(canvas: HTMLCanvasElement): Promise<Uint8Array | null> {
  const blob = await new Promise<Blob | null>((resolve) => {
    try {
      canvas.toBlob(resolve, "image/png");
    } catch {
      resolve(null);
    }
  });
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

async function openPdfSource(bytes: Uint8Array): Promise<PdfSource> {
  const { task, pdf } = await openPdf(bytes);
  return {
    numPages: pdf.numPages,
    async page(n) {
      const page = await pdf.getPage(n);
      const base = page.getViewport({ scale: 1 });
      return {
        width: base.width,
        height: base.height,
        render(target): RenderingPage {
          const { canvas } = whiteCanvas(target);
          const task = page.render({ canvas, viewport: page.getViewport({ scale: target.scale }), background: "#ffffff" });
          return {
            done: task.promise,
            cancel: () => task.cancel(),
            encode: () => pngOf(canvas),
            release: () => {
              releaseCanvas(canvas);
              page.cleanup();
            },
          };
        },
      };
    },
    destroy: () => void task.destroy(),
  };
}

async function decodePicture(bytes: Uint8Array, mimeType: string): Promise<PictureSource> {
  const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType }));
  return {
    width: bitmap.width,
    height: bitmap.height,
    async encode(target) {
      const { canvas, ctx } = whiteCanvas(target);
      try {
        if (!ctx) return null;
        ctx.drawImage(bitmap, 0, 0, target.width, target.height);
        return await pngOf(canvas);
      } finally {
        releaseCanvas(canvas);
      }
    },
    close: () => bitmap.close(),
  };
}

export const browserPageImageKit: PageImageKit = { openPdf: openPdfSource, decodePicture };

/**
 * Page 1 of a PDF as a PNG on white, at the size the text recognition reads
 * (for the import dialog's suggestion).
 */
export async function firstPdfPagePng(bytes: Uint8Array): Promise<Uint8Array> {
  const pdf = await openPdfSource(bytes);
  try {
    const page = await pdf.page(1);
    const drawing = page.render(pdfPageTarget(page.width, page.height));
    try {
      await drawing.done;
      const png = await drawing.encode();
      if (!png) throw ENCODE_FAILED_MESSAGE;
      return png;
    } finally {
      drawing.release();
    }
  } finally {
    pdf.destroy();
  }
}
