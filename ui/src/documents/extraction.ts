// Page text for the vault's search: a stored document is turned into page
// images here (PDF pages rendered, pictures decoded and scaled), each image is
// read by the native text recognition ("ocr_page"), and the page texts are
// stored with "set_document_text".
//
// `TextExtractor` is the one place extractions run: its job table makes two
// requests for the same document share one run, its queue extracts freshly
// imported documents one after another, and it belongs to one vault session.
// `endSession` (at lock, restore or a new unlock) empties the queue and makes
// every run still under way drop its result instead of storing it, so a page
// text never lands in a document of another vault.
//
// Drawing pixels is left to a `PageImageKit` (the browser's canvas in the
// window, a recording stand-in in tests), so the rules here hold everywhere.
import { normalizeCommandError, type Bridge, type Document } from "../bridge";
import { TIMERS } from "../lib/storage";

/** At most this many pages of one PDF are read. */
export const MAX_PDF_PAGES = 500;
/** Page images are at most this many pixels on their longer side. */
export const MAX_IMAGE_SIDE = 2400;
/** A PDF page is enlarged by at most this factor. */
export const MAX_PDF_SCALE = 4;
/** How long one PDF page may take to render. */
export const PAGE_RENDER_TIMEOUT_MS = TIMERS.pdfPageRenderMs;

export const UNSUPPORTED_TYPE_MESSAGE = "This file type can't be text-extracted.";
export const ENCODE_FAILED_MESSAGE = "Couldn't encode page image.";
/** Why a run under way ended without storing: its vault session is over. */
export const SESSION_ENDED_MESSAGE = "The vault was locked before the text could be stored.";

const DECODED_IMAGE_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif", "image/bmp"];
const RAW_IMAGE_TYPES = ["image/tiff"];

export interface TextExtractionSummary {
  /** Page texts that are not blank. */
  pages: number;
  /** Pages whose rendering or recognition failed. */
  failedPages: number;
  /** The PDF had more pages than are read. */
  truncated: boolean;
  /** The first failure's text. */
  sampleError?: string;
}

/** A page image's size in pixels and the factor it is drawn at. */
export interface ImageTarget {
  scale: number;
  width: number;
  height: number;
}

/** A PDF page at `scale`: never more than 2400 px on its longer side nor enlarged more than 4 times. */
export function pdfPageTarget(width: number, height: number): ImageTarget {
  const scale = Math.min(MAX_IMAGE_SIDE / Math.max(width, height), MAX_PDF_SCALE);
  return { scale, width: Math.floor(width * scale), height: Math.floor(height * scale) };
}

/** A picture: shrunk to 2400 px on its longer side, never enlarged, at least 1 x 1. */
export function pictureTarget(width: number, height: number): ImageTarget {
  const scale = Math.min(MAX_IMAGE_SIDE / Math.max(width, height, 1), 1);
  return { scale, width: Math.max(1, Math.floor(width * scale)), height: Math.max(1, Math.floor(height * scale)) };
}

/** One page being drawn; `release` frees its pixels and is always called. */
export interface RenderingPage {
  done: Promise<void>;
  cancel(): void;
  /** The drawn page as PNG, or null when it can't be encoded. */
  encode(): Promise<Uint8Array | null>;
  release(): void;
}

export interface PdfPageSource {
  /** The page's size at scale 1. */
  width: number;
  height: number;
  /** Draws the page on white at `target`. */
  render(target: ImageTarget): RenderingPage;
}

export interface PdfSource {
  numPages: number;
  page(n: number): Promise<PdfPageSource>;
  destroy(): void;
}

export interface PictureSource {
  width: number;
  height: number;
  /** The picture drawn over white at `target`, as PNG, or null when it can't be encoded. */
  encode(target: ImageTarget): Promise<Uint8Array | null>;
  close(): void;
}

export interface PageImageKit {
  openPdf(bytes: Uint8Array): Promise<PdfSource>;
  decodePicture(bytes: Uint8Array, mimeType: string): Promise<PictureSource>;
}

type Kind = "pdf" | "decoded" | "raw";

function kindOf(doc: Pick<Document, "fileBlobPath" | "mimeType">): Kind | null {
  if (!doc.fileBlobPath) return null;
  const mime = doc.mimeType ?? "";
  if (mime === "application/pdf") return "pdf";
  // BMP could go either way; decoding is tried first.
  if (DECODED_IMAGE_TYPES.includes(mime)) return "decoded";
  if (RAW_IMAGE_TYPES.includes(mime)) return "raw";
  return null;
}

/** True for a document with a file whose type can be turned into page images. */
export function supportsTextExtraction(doc: Pick<Document, "fileBlobPath" | "mimeType">): boolean {
  return kindOf(doc) !== null;
}

const messageOf = (e: unknown) => normalizeCommandError(e).message;

class SessionEnded {
  readonly kind = "internal";
  readonly message = SESSION_ENDED_MESSAGE;
}

/** Runs `work` with a time limit; when it runs out, `onTimeout` runs and the wait fails with `message`. */
function withTimeout<T>(work: Promise<T>, ms: number, onTimeout: () => void, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      onTimeout();
      reject(message);
    }, ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

export type ProgressCallback = (done: number, total: number) => void;

/**
 * Reads one document's pages and stores their texts. `stale` says when the
 * session the run belongs to is over: the run then stops at its next step and
 * stores nothing.
 */
export async function extractDocumentText(
  api: Bridge,
  kit: PageImageKit,
  doc: Document,
  onProgress: ProgressCallback = () => {},
  stale: () => boolean = () => false,
  signal?: AbortSignal,
): Promise<TextExtractionSummary> {
  const kind = kindOf(doc);
  if (!kind) throw UNSUPPORTED_TYPE_MESSAGE;
  const check = () => {
    if (stale()) throw new SessionEnded();
  };
  const bytes = await api.readDocumentBlob(doc.id);
  check();

  const texts: string[] = [];
  let failedPages = 0;
  let sampleError: string | undefined;
  let truncated = false;
  const failed = (e: unknown) => {
    if (e instanceof SessionEnded) throw e;
    failedPages += 1;
    sampleError ??= messageOf(e);
    texts.push("");
  };

  if (kind === "pdf") {
    const pdf = await kit.openPdf(bytes);
    try {
      check();
      truncated = pdf.numPages > MAX_PDF_PAGES;
      const total = Math.min(pdf.numPages, MAX_PDF_PAGES);
      for (let n = 1; n <= total; n++) {
        let drawing: RenderingPage | null = null;
        try {
          const page = await pdf.page(n);
          check();
          const target = pdfPageTarget(page.width, page.height);
          const d = (drawing = page.render(target));
          await withTimeout(d.done, PAGE_RENDER_TIMEOUT_MS, () => d.cancel(), `Page rendering timed out after ${PAGE_RENDER_TIMEOUT_MS / 1000}s.`);
          check();
          const png = await d.encode();
          if (!png) throw ENCODE_FAILED_MESSAGE;
          drawing.release();
          drawing = null;
          const text = await api.ocrPage(png, signal);
          check();
          texts.push(text);
        } catch (e) {
          failed(e);
        } finally {
          drawing?.release();
        }
        onProgress(n, total);
      }
    } finally {
      pdf.destroy();
    }
  } else {
    try {
      let png: Uint8Array;
      if (kind === "decoded") {
        const picture = await kit.decodePicture(bytes, doc.mimeType ?? "application/octet-stream");
        try {
          check();
          const encoded = await picture.encode(pictureTarget(picture.width, picture.height));
          if (!encoded) throw ENCODE_FAILED_MESSAGE;
          png = encoded;
        } finally {
          picture.close();
        }
      } else {
        png = bytes; // sent as stored: the recogniser reads TIFF itself
      }
      const text = await api.ocrPage(png, signal);
      check();
      texts.push(text);
    } catch (e) {
      failed(e);
    }
    onProgress(1, 1);
  }

  check();
  await api.setDocumentText(doc.id, texts);
  const summary: TextExtractionSummary = {
    pages: texts.filter((t) => t.trim() !== "").length,
    failedPages,
    truncated,
  };
  if (sampleError !== undefined) summary.sampleError = sampleError;
  return summary;
}

interface Job {
  promise: Promise<TextExtractionSummary>;
  listeners: Set<ProgressCallback>;
}

/** The extractions of one page: shared per-document runs and the background queue. */
export class TextExtractor {
  private jobs = new Map<number, Job>();
  private waiting: Document[] = [];
  private workerRunning = false;
  private session = 0;
  private storedListeners = new Set<(id: number) => void>();
  private activityListeners = new Set<() => void>();
  /** Aborted when the session ends: pages still waiting for a turn are never sent. */
  private sessionAbort = new AbortController();

  constructor(
    private readonly api: Bridge,
    private readonly kit: () => PageImageKit,
  ) {}

  /** Extracts `doc`, or joins the run already under way for it. */
  extract(doc: Document, onProgress?: ProgressCallback): Promise<TextExtractionSummary> {
    let job = this.jobs.get(doc.id);
    if (!job) {
      const session = this.session;
      const { signal } = this.sessionAbort;
      const listeners = new Set<ProgressCallback>();
      const run = async () =>
        extractDocumentText(
          this.api,
          this.kit(),
          doc,
          (done, total) => listeners.forEach((l) => l(done, total)),
          () => this.session !== session,
          signal,
        );
      const promise = run()
        .then((summary) => {
          this.stored(doc.id);
          return summary;
        })
        .finally(() => {
          if (this.jobs.get(doc.id) === entry) this.jobs.delete(doc.id);
          this.changed();
        });
      const entry: Job = { promise, listeners };
      job = entry;
      this.jobs.set(doc.id, job);
      // Read now, so the background queue must not read it again later.
      this.waiting = this.waiting.filter((d) => d.id !== doc.id);
    }
    if (onProgress) {
      const { listeners } = job;
      listeners.add(onProgress);
      const drop = () => listeners.delete(onProgress);
      job.promise.then(drop, drop);
    }
    return job.promise;
  }

  /**
   * Calls `listener` with a document's id whenever a run of this extractor has
   * stored that document's page texts (or marked it as attempted); answers the
   * function that ends the subscription.
   */
  onStored(listener: (id: number) => void): () => void {
    this.storedListeners.add(listener);
    return () => {
      this.storedListeners.delete(listener);
    };
  }

  /**
   * Calls `listener` whenever the documents being read or waiting to be read
   * change; answers the function that ends the subscription.
   */
  onActivity(listener: () => void): () => void {
    this.activityListeners.add(listener);
    return () => {
      this.activityListeners.delete(listener);
    };
  }

  private changed(): void {
    for (const listener of [...this.activityListeners]) listener();
  }

  /** The documents being read now or waiting in the background queue. */
  readingIds(): Set<number> {
    const ids = new Set(this.jobs.keys());
    for (const d of this.waiting) ids.add(d.id);
    return ids;
  }

  private stored(id: number): void {
    for (const listener of [...this.storedListeners]) listener(id);
  }

  /** True while a run for the document is under way. */
  running(id: number): boolean {
    return this.jobs.has(id);
  }

  /** Ids of the documents waiting in the background queue, in order. */
  queued(): number[] {
    return this.waiting.map((d) => d.id);
  }

  /**
   * Queues a freshly imported document for extraction in the background. An
   * unsupported document, one being extracted and one already waiting are left
   * out.
   */
  enqueue(doc: Document): void {
    if (!supportsTextExtraction(doc) || this.jobs.has(doc.id) || this.waiting.some((d) => d.id === doc.id)) return;
    this.waiting.push(doc);
    if (!this.workerRunning) void this.work();
    this.changed();
  }

  /** Ends the vault session: the queue empties and runs under way store nothing. */
  endSession(): void {
    this.session += 1;
    this.sessionAbort.abort();
    this.sessionAbort = new AbortController();
    this.waiting = [];
    this.jobs.clear();
    this.workerRunning = false;
    this.changed();
  }

  private async work(): Promise<void> {
    const session = this.session;
    this.workerRunning = true;
    while (this.session === session && this.waiting.length > 0) {
      const doc = this.waiting.shift()!;
      try {
        await this.extract(doc);
      } catch (e) {
        // Marked as attempted, so it is not offered again; never into a later session.
        if (!(e instanceof SessionEnded) && this.session === session) {
          const marked = await this.api.setDocumentText(doc.id, []).then(
            () => true,
            () => false,
          );
          if (marked && this.session === session) this.stored(doc.id);
        }
      }
    }
    if (this.session === session) this.workerRunning = false;
  }
}

/** True when a failure only means the session ended (nothing to show). */
export function isSessionEnded(e: unknown): boolean {
  return e instanceof SessionEnded;
}

const extractors = new WeakMap<Bridge, TextExtractor>();

/** The page's one extractor for a bridge; the first caller's kit is the one it keeps. */
export function textExtractor(api: Bridge, kit: () => PageImageKit): TextExtractor {
  let ex = extractors.get(api);
  if (!ex) {
    ex = new TextExtractor(api, kit);
    extractors.set(api, ex);
  }
  return ex;
}

/** Ends the extraction session of a bridge (lock, restore, a new unlock). */
export function endTextExtractionSession(api: Bridge): void {
  extractors.get(api)?.endSession();
}
