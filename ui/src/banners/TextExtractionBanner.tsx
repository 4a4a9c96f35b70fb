// The offer to make the vault's documents searchable: the documents without page
// text are listed on every data change and whenever an extraction stores text
// (the background reading of an import, the drawer), and "Make searchable"
// reads them one at a time through the page's text extractor (a document
// already being read in the background joins that run instead of being read
// twice, and one that has its text by the time the run reaches it is skipped).
import { useEffect, useState } from "react";
import { normalizeCommandError, type Document } from "../bridge";
import { Button } from "../components/Button";
import { isSessionEnded } from "../documents/extraction";
import { useTextExtractor } from "../documents/useTextExtractor";
import { TIMERS } from "../lib/storage";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { BannerLine } from "./Banners";

interface Progress {
  index: number;
  total: number;
  page: number;
  pages: number;
  title: string;
}

/** The closing line of a run over `total` documents of which `failed` could not be read. */
export function extractionRunMessage(total: number, failed: number, reason: string | null): string {
  if (failed === 0) return `Done. ${total} ${total === 1 ? "document is" : "documents are"} now searchable.`;
  const head = `Done. ${total - failed} extracted, ${failed} couldn't be read`;
  return reason ? `${head}. First reason: ${reason}` : `${head} (open them to retry).`;
}

/** The progress line while a run goes on. */
export function extractionProgressLine(p: Progress): string {
  const pages = p.pages > 1 ? ` (page ${p.page}/${p.pages})` : "";
  return `Making documents searchable… ${p.index}/${p.total} · ${p.title}${pages}`;
}

/** What the banner says while documents (an import's) are read in the background. */
export function readingLine(n: number): string {
  return `Reading ${n} ${n === 1 ? "document" : "documents"} so ${n === 1 ? "it" : "they"} can be searched…`;
}

export function TextExtractionBanner({ dataVersion, onDone }: { dataVersion: number; onDone: () => void }) {
  const api = useApi();
  const alive = useAlive();
  const extractor = useTextExtractor();
  const [docs, setDocs] = useState<Document[] | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [message, setMessage] = useState<{ text: string; ms: number } | null>(null);
  const [later, setLater] = useState(false);
  const [storedTexts, setStoredTexts] = useState(0);
  const running = progress !== null;

  useEffect(() => extractor.onStored(() => setStoredTexts((n) => n + 1)), [extractor]);
  // Which of the listed documents are being read in the background (an import's) right now.
  const [, setActivity] = useState(0);
  useEffect(() => extractor.onActivity(() => setActivity((n) => n + 1)), [extractor]);

  useEffect(() => {
    if (running) return;
    let gone = false;
    api.listDocuments({ missingText: true }).then(
      (list) => !gone && setDocs(list),
      () => !gone && setDocs(null),
    );
    return () => {
      gone = true;
    };
    // A run in progress keeps its list; the next data change reads it again.
  }, [api, dataVersion, storedTexts]);

  useEffect(() => {
    if (!message) return;
    const t = setTimeout(() => setMessage(null), message.ms);
    return () => clearTimeout(t);
  }, [message]);

  const run = async (list: Document[]) => {
    let failed = 0;
    let reason: string | null = null;
    for (let i = 0; i < list.length; i++) {
      const doc = list[i];
      const step = { index: i + 1, total: list.length, title: doc.title };
      setProgress({ ...step, page: 0, pages: 1 });
      // The list may be older than the document's text: the background reading
      // of an import or the drawer may have stored it since.
      const status = await api.documentTextStatus(doc.id).catch(() => null);
      if (!alive.current) return;
      if (status?.attempted) {
        if (status.pages === 0) failed += 1;
        continue;
      }
      try {
        const summary = await extractor.extract(doc, (page, pages) => alive.current && setProgress({ ...step, page, pages }));
        if (summary.pages === 0) {
          failed += 1;
          reason ??= summary.sampleError ?? null;
        }
      } catch (e) {
        if (isSessionEnded(e)) {
          if (alive.current) setProgress(null);
          return;
        }
        failed += 1;
        reason ??= normalizeCommandError(e).message;
        // Marked as attempted, so it is not offered again.
        await api.setDocumentText(doc.id, []).catch(() => {});
      }
      if (!alive.current) return;
    }
    setProgress(null);
    setDocs([]);
    setMessage({ text: extractionRunMessage(list.length, failed, reason), ms: reason ? TIMERS.notice.extractionBannerWithReason : TIMERS.notice.extractionBanner });
    onDone();
  };

  if (message) {
    return (
      <BannerLine tone="ok">
        <span role="status" className="text-[var(--lk-ok)]">
          {message.text}
        </span>
      </BannerLine>
    );
  }
  if (progress) {
    return (
      <BannerLine>
        <span role="status" className="flex-1">
          {extractionProgressLine(progress)}
        </span>
      </BannerLine>
    );
  }
  if (!docs || docs.length === 0) return null;
  const being = extractor.readingIds();
  const reading = docs.filter((d) => being.has(d.id)).length;
  const n = docs.length - reading;
  if (n === 0 || later) {
    return reading === 0 ? null : (
      <BannerLine>
        <span role="status" className="flex-1">
          {readingLine(reading)}
        </span>
      </BannerLine>
    );
  }
  return (
    <BannerLine title="Reads each page with your PC's built-in text recognition. Nothing leaves this computer.">
      <span className="flex-1">
        {reading > 0 && `${readingLine(reading)} `}
        {n} {reading > 0 ? "other " : ""}
        {n === 1 ? "document isn't" : "documents aren't"} text-searchable yet.
      </span>
      <Button variant="primary" className="!px-3 !py-1.5" onClick={() => void run(docs)}>
        Make searchable
      </Button>
      <Button variant="link" onClick={() => setLater(true)}>
        Later
      </Button>
    </BannerLine>
  );
}
