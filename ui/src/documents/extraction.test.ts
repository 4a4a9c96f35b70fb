import { afterEach, describe, expect, it, vi } from "vitest";
import type { Document } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import {
  extractDocumentText,
  pdfPageTarget,
  pictureTarget,
  SESSION_ENDED_MESSAGE,
  TextExtractor,
  UNSUPPORTED_TYPE_MESSAGE,
  type ImageTarget,
  type PageImageKit,
} from "./extraction";

function doc(id: number, mimeType: string | null, fileBlobPath = "ab.trb"): Document {
  return {
    id,
    title: `Doc ${id}`,
    category: "Other",
    categories: ["Other"],
    fileBlobPath,
    originalFilename: "x",
    mimeType,
    fileSize: 1,
    docDate: null,
    addedAt: "2024-01-01T00:00:00Z",
    notes: null,
    isFavorite: false,
    relatedConditionId: null,
    tags: [],
  };
}

/** A stand-in for the canvas: PDF pages of given sizes; each page's PNG is one byte, its page number. */
function fakeKit(opts: { pages?: [number, number][]; pageCount?: number; hang?: number[]; picture?: [number, number] } = {}) {
  const log = { targets: [] as ImageTarget[], released: 0, cancelled: 0, destroyed: 0, pictures: [] as string[] };
  const kit: PageImageKit = {
    openPdf: async () => ({
      numPages: opts.pageCount ?? opts.pages?.length ?? 1,
      page: async (n) => {
        const [width, height] = opts.pages?.[n - 1] ?? [612, 792];
        return {
          width,
          height,
          render(target) {
            log.targets.push(target);
            return {
              done: opts.hang?.includes(n) ? new Promise<void>(() => {}) : Promise.resolve(),
              cancel: () => void (log.cancelled += 1),
              encode: async () => new Uint8Array([n % 256]),
              release: () => void (log.released += 1),
            };
          },
        };
      },
      destroy: () => void (log.destroyed += 1),
    }),
    decodePicture: async (_bytes, mime) => {
      log.pictures.push(mime);
      const [width, height] = opts.picture ?? [300, 200];
      return {
        width,
        height,
        encode: async (target) => {
          log.targets.push(target);
          return new Uint8Array([0x89, 0x50]);
        },
        close: () => {},
      };
    },
  };
  return { kit, log };
}

/** A backend whose recognition answers "text of page N" (the PNG's one byte), or fails for `failing` pages. */
function backend(failing: number[] = []) {
  return new FakeBackend()
    .answer("read_document_blob", new Uint8Array([1, 2, 3]) as never)
    .answer("ocr_page", (args) => {
      const n = (args.image as Uint8Array)[0];
      if (failing.includes(n)) throw { kind: "internal", message: `Page ${n} could not be read.` };
      return `text of page ${n}`;
    })
    .answer("set_document_text", null);
}

afterEach(() => vi.useRealTimers());

describe("page image sizes", () => {
  it.each([
    ["a letter page", pdfPageTarget(612, 792), { scale: 2400 / 792, width: 1854, height: 2400 }],
    ["a landscape page", pdfPageTarget(792, 612), { scale: 2400 / 792, width: 2400, height: 1854 }],
    ["a small page is enlarged 4 times, not 24", pdfPageTarget(100, 100), { scale: 4, width: 400, height: 400 }],
    ["a large photo is shrunk", pictureTarget(6000, 4000), { scale: 0.4, width: 2400, height: 1600 }],
    ["a small picture stays as it is", pictureTarget(300, 200), { scale: 1, width: 300, height: 200 }],
    ["a sliver keeps at least one pixel", pictureTarget(24000, 3), { scale: 0.1, width: 2400, height: 1 }],
  ])("%s", (_label, got, want) => {
    expect(got.width).toBe(want.width);
    expect(got.height).toBe(want.height);
    expect(got.scale).toBeCloseTo(want.scale, 10);
  });
});

describe("extractDocumentText", () => {
  it("reads at most 500 pages of a longer PDF, one page image at a time", async () => {
    const fake = backend();
    const { kit, log } = fakeKit({ pageCount: 600 });
    const progress: [number, number][] = [];
    const summary = await extractDocumentText(fake.api, kit, doc(1, "application/pdf"), (d, t) => progress.push([d, t]));
    expect(summary).toEqual({ pages: 500, failedPages: 0, truncated: true });
    const [stored] = fake.callsOf("set_document_text");
    expect(stored.id).toBe(1);
    expect((stored.pages as string[]).length).toBe(500);
    expect(fake.callsOf("ocr_page")).toHaveLength(500);
    expect(progress.at(-1)).toEqual([500, 500]);
    expect(log.released).toBe(500);
    expect(log.destroyed).toBe(1);
  });

  it("keeps a failed page's place with an empty text and reports the first failure", async () => {
    const fake = backend([2, 3]);
    const { kit } = fakeKit({ pageCount: 4 });
    const summary = await extractDocumentText(fake.api, kit, doc(1, "application/pdf"));
    expect(summary).toEqual({ pages: 2, failedPages: 2, truncated: false, sampleError: "Page 2 could not be read." });
    expect(fake.callsOf("set_document_text")[0].pages).toEqual(["text of page 1", "", "", "text of page 4"]);
  });

  it("gives up on a page that does not render within 30 seconds", async () => {
    vi.useFakeTimers();
    const fake = backend();
    const { kit, log } = fakeKit({ pageCount: 2, hang: [1] });
    const run = extractDocumentText(fake.api, kit, doc(1, "application/pdf"));
    await vi.advanceTimersByTimeAsync(30_000);
    const summary = await run;
    expect(summary.sampleError).toBe("Page rendering timed out after 30s.");
    expect(log.cancelled).toBe(1);
    expect(log.released).toBe(2);
    expect(fake.callsOf("set_document_text")[0].pages).toEqual(["", "text of page 2"]);
  });

  it("decodes pictures and sends a TIFF as stored", async () => {
    const { kit, log } = fakeKit({ picture: [6000, 4000] });
    const bmp = backend();
    await extractDocumentText(bmp.api, kit, doc(1, "image/bmp"));
    expect(log.pictures).toEqual(["image/bmp"]);
    expect(log.targets[0]).toMatchObject({ width: 2400, height: 1600 });
    expect([...(bmp.callsOf("ocr_page")[0].image as Uint8Array)]).toEqual([0x89, 0x50]);

    const tiff = backend();
    await extractDocumentText(tiff.api, kit, doc(2, "image/tiff"));
    expect([...(tiff.callsOf("ocr_page")[0].image as Uint8Array)]).toEqual([1, 2, 3]);
    expect(log.pictures).toHaveLength(1);
  });

  it.each([
    ["an unsupported type", doc(1, "text/plain")],
    ["a document without a file", doc(1, "application/pdf", "")],
  ])("refuses %s and stores nothing", async (_label, d) => {
    const fake = backend();
    await expect(extractDocumentText(fake.api, fakeKit().kit, d)).rejects.toBe(UNSUPPORTED_TYPE_MESSAGE);
    expect(fake.names()).toEqual([]);
  });
});

describe("TextExtractor", () => {
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("shares one run per document and queues a document once", async () => {
    const fake = backend().hold("read_document_blob");
    const ex = new TextExtractor(fake.api, () => fakeKit().kit);
    const a = ex.extract(doc(1, "image/png"));
    const b = ex.extract(doc(1, "image/png"));
    ex.enqueue(doc(1, "image/png")); // being extracted
    ex.enqueue(doc(2, "image/png"));
    ex.enqueue(doc(2, "image/png"));
    ex.enqueue(doc(3, "text/plain")); // unsupported
    expect(ex.queued()).toEqual([]); // the worker took document 2 at once
    fake.settle("read_document_blob", { value: new Uint8Array([9]) });
    await expect(a).resolves.toEqual(await b);
    fake.settle("read_document_blob", { value: new Uint8Array([9]) });
    await settle();
    expect(fake.callsOf("read_document_blob").map((c) => c.id)).toEqual([1, 2]);
    expect(fake.callsOf("set_document_text").map((c) => c.id)).toEqual([1, 2]);
  });

  it("marks a queued document that fails as attempted and goes on with the next", async () => {
    const fake = backend().fail("read_document_blob", (args) => ({ kind: "io", message: `Blob ${args.id} is missing.` }));
    const ex = new TextExtractor(fake.api, () => fakeKit().kit);
    ex.enqueue(doc(1, "application/pdf"));
    ex.enqueue(doc(2, "application/pdf"));
    await settle();
    await settle();
    expect(fake.callsOf("set_document_text")).toEqual([
      { id: 1, pages: [] },
      { id: 2, pages: [] },
    ]);
  });

  it("tells its subscribers each stored document, and never reads a waiting document twice", async () => {
    const fake = backend().hold("read_document_blob");
    const ex = new TextExtractor(fake.api, () => fakeKit().kit);
    const stored: number[] = [];
    const stop = ex.onStored((id) => stored.push(id));
    ex.enqueue(doc(1, "image/png")); // taken by the worker at once
    ex.enqueue(doc(2, "image/png")); // waiting
    const direct = ex.extract(doc(2, "image/png")); // the banner or the drawer reads it first
    expect(ex.queued()).toEqual([]);
    fake.settle("read_document_blob", { value: new Uint8Array([1]) });
    fake.settle("read_document_blob", { value: new Uint8Array([2]) });
    await direct;
    await settle();
    await settle();
    expect(fake.callsOf("read_document_blob").map((c) => c.id)).toEqual([1, 2]);
    expect(stored.sort()).toEqual([1, 2]);

    // A queued document that fails is marked as attempted, and that is told too.
    fake.fail("read_document_blob", { kind: "io", message: "Blob missing." });
    ex.enqueue(doc(3, "image/png"));
    await vi.waitFor(() => expect(stored).toContain(3));
    expect(fake.callsOf("set_document_text").at(-1)).toEqual({ id: 3, pages: [] });
    stop();
    fake.answer("read_document_blob", new Uint8Array([4]) as never);
    await ex.extract(doc(4, "image/tiff"));
    expect(fake.callsOf("set_document_text").at(-1)).toEqual({ id: 4, pages: ["text of page 4"] });
    expect(stored).not.toContain(4);
  });

  it("drops the queue at lock and never stores a result that arrives after it", async () => {
    const fake = backend().hold("ocr_page");
    const ex = new TextExtractor(fake.api, () => fakeKit().kit);
    ex.enqueue(doc(1, "image/png"));
    ex.enqueue(doc(2, "image/png"));
    const direct = ex.extract(doc(3, "image/png"));
    await settle();
    expect(ex.queued()).toEqual([2]);

    ex.endSession();
    expect(ex.queued()).toEqual([]);
    expect(ex.running(3)).toBe(false);
    fake.settle("ocr_page", { value: "late text for 1" });
    fake.settle("ocr_page", { value: "late text for 3" });
    await expect(direct).rejects.toMatchObject({ message: SESSION_ENDED_MESSAGE });
    await settle();
    expect(fake.callsOf("set_document_text")).toEqual([]);
    expect(fake.callsOf("read_document_blob").map((c) => c.id)).toEqual([1, 3]);

    // The next session starts clean: the same document runs anew.
    fake.answer("ocr_page", "fresh");
    await ex.extract(doc(1, "image/png"));
    expect(fake.callsOf("set_document_text")).toEqual([{ id: 1, pages: ["fresh"] }]);
  });
});
