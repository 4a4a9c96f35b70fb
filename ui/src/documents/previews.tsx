// Previews of a stored document: the first pages of a PDF drawn with pdf.js, and
// a picture shown from its decrypted bytes. The bytes stay in this page (an
// object address of our own origin), never in a file.
import { useEffect, useRef, useState } from "react";
import { useApi } from "../shell/ApiContext";
import { openPdf } from "./pdf";

/** The first `pages` pages of a stored PDF, each a canvas as wide as the box; without a label it is decoration. */
export function PdfPageView({ documentId, pages = 1, label }: { documentId: number; pages?: number; label?: string }) {
  const api = useApi();
  const box = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<"rendering" | "done" | "failed">("rendering");

  useEffect(() => {
    let gone = false;
    let destroy: (() => void) | null = null;
    const holder = box.current;
    setState("rendering");
    holder?.replaceChildren();
    void (async () => {
      try {
        const bytes = await api.readDocumentBlob(documentId);
        if (gone) return;
        const { task, pdf } = await openPdf(bytes);
        destroy = () => void task.destroy();
        if (gone) return destroy();
        const count = Math.min(pages, pdf.numPages);
        for (let n = 1; n <= count; n++) {
          const page = await pdf.getPage(n);
          if (gone) return;
          const width = holder?.clientWidth || 300;
          const ratio = window.devicePixelRatio || 1;
          const viewport = page.getViewport({ scale: (width / page.getViewport({ scale: 1 }).width) * ratio });
          const canvas = document.createElement("canvas");
          canvas.width = Math.floor(viewport.width);
          canvas.height = Math.floor(viewport.height);
          canvas.style.width = "100%";
          canvas.style.display = "block";
          canvas.setAttribute("aria-hidden", "true");
          if (n > 1) canvas.style.marginTop = "0.5rem";
          await page.render({ canvas, viewport, background: "#ffffff" }).promise;
          if (gone) return;
          holder?.appendChild(canvas);
        }
        if (!gone) setState("done");
      } catch {
        if (!gone) setState("failed");
      }
    })();
    return () => {
      gone = true;
      destroy?.();
      holder?.replaceChildren();
    };
  }, [api, documentId, pages]);

  const named = label ? { role: "img", "aria-label": state === "failed" ? "Preview unavailable" : label, "aria-busy": state === "rendering" } : { "aria-hidden": true };
  return (
    <div {...named}>
      {state === "rendering" && <p className="p-3 text-sm text-[var(--lk-muted)]">Rendering…</p>}
      {state === "failed" && <p className="p-3 text-sm text-[var(--lk-muted)]">Preview unavailable</p>}
      <div ref={box} />
    </div>
  );
}

/**
 * The object address of a stored picture's decrypted bytes, revoked when the
 * document changes or the caller goes; `failed` when the bytes couldn't be read.
 */
export function useDecryptedImage(documentId: number | null, mimeType: string | null): { url: string | null; failed: boolean } {
  const api = useApi();
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setUrl(null);
    setFailed(false);
    if (documentId === null) return;
    let gone = false;
    let made: string | null = null;
    api.readDocumentBlob(documentId).then(
      (bytes) => {
        if (gone) return;
        made = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType || "application/octet-stream" }));
        setUrl(made);
      },
      () => !gone && setFailed(true),
    );
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [api, documentId, mimeType]);
  return { url, failed };
}
