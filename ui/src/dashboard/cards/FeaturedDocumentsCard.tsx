// The pinned documents as tiles with a small preview: an image document shows
// its decrypted image, a PDF its first page where a page renderer is supplied.
// The list, opening and unpinning belong to the main window.
import type { ReactNode } from "react";
import type { Document } from "../../bridge";
import { useDecryptedImage } from "../../documents/previews";
import { CardHeading } from "./parts";
import { PinIcon } from "../../components/Icon";

export const FEATURED_TILES = 12;

export interface FeaturedDocumentsCardProps {
  docs: Document[];
  onOpen: (doc: Document) => void;
  onUnpin: (id: number) => void;
  /** Draws a PDF's first page in the tile; without it a PDF reads "No preview". */
  pdfPreview?: (doc: Document) => ReactNode;
}

const isImage = (d: Document) => (d.mimeType ?? "").startsWith("image/") && d.fileBlobPath !== "";
const isPdf = (d: Document) => d.mimeType === "application/pdf" && d.fileBlobPath !== "";

function DocumentGlyph() {
  return (
    <svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d="M7 3.5h7l4 4v13H7z" />
      <path d="M14 3.5v4h4M9.5 12h6M9.5 15h6M9.5 18h4" />
    </svg>
  );
}

function NoPreview({ text }: { text: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 text-xs text-[var(--lk-muted)]">
      <DocumentGlyph />
      {text}
    </div>
  );
}

/** The decrypted image, read once per document; its address is released when the tile goes. */
function ImagePreview({ doc }: { doc: Document }) {
  const { url, failed } = useDecryptedImage(doc.id, doc.mimeType);
  if (failed) return <NoPreview text="Preview unavailable" />;
  if (!url) return <NoPreview text="Decrypting…" />;
  return <img src={url} alt="" className="h-full w-full object-cover" />;
}

export function FeaturedDocumentsCard({ docs, onOpen, onUnpin, pdfPreview }: FeaturedDocumentsCardProps) {
  const shown = docs.slice(0, FEATURED_TILES);
  return (
    <div>
      <CardHeading title="Featured documents" />
      <ul className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(150px, 1fr))" }}>
        {shown.map((d) => (
          <li key={d.id} className="relative overflow-hidden rounded-xl border border-[var(--lk-border)] bg-[var(--lk-card)]">
            <button type="button" onClick={() => onOpen(d)} className="block w-full text-left" title={`Open ${d.title}`}>
              <div aria-hidden="true" className="h-[7rem] overflow-hidden bg-[var(--lk-quiet-bg)]">
                {isImage(d) ? <ImagePreview doc={d} /> : isPdf(d) && pdfPreview ? pdfPreview(d) : <NoPreview text="No preview" />}
              </div>
              <span className="block px-2.5 pt-2 text-sm font-medium break-words">{d.title}</span>
              <span className="block truncate px-2.5 pb-2 text-xs text-[var(--lk-muted)]">{d.category}</span>
            </button>
            <button
              type="button"
              onClick={() => onUnpin(d.id)}
              title="Unpin from featured"
              aria-label={`Unpin ${d.title} from featured`}
              className="absolute top-1.5 right-1.5 rounded-full bg-[var(--lk-card)] px-1.5 text-base leading-6 text-[var(--lk-accent)] shadow-sm"
            >
              <PinIcon filled width={16} height={16} className="inline-block align-[-3px]" />
            </button>
          </li>
        ))}
        {shown.length < FEATURED_TILES && (
          <li className="flex min-h-[10rem] flex-col items-center justify-center gap-1 rounded-xl border-2 border-dashed border-[var(--lk-border)] p-3 text-center text-sm text-[var(--lk-muted)]">
            <PinIcon width={22} height={22} />
            Pin a document to feature it
          </li>
        )}
      </ul>
    </div>
  );
}
