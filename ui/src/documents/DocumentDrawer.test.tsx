// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Document } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import { renderWith } from "../testSupport";
import { TextExtractionBanner, extractionRunMessage } from "../banners/TextExtractionBanner";
import { DocumentDrawer, extractionNotice, splitTags } from "./DocumentDrawer";
import { textExtractor, type PageImageKit } from "./extraction";

const pdf = (over: Partial<Document> = {}): Document => ({
  id: 7,
  title: "Knee MRI",
  category: "VA Medical Records",
  categories: ["VA Medical Records", "Private Medical Records"],
  fileBlobPath: "0123.trb",
  originalFilename: "knee-mri.PDF",
  mimeType: "application/pdf",
  fileSize: 2048,
  docDate: "2021-03-07",
  addedAt: "2024-01-01T10:00:00Z",
  notes: "left knee",
  isFavorite: false,
  relatedConditionId: null,
  tags: ["knee", "2021"],
  ...over,
});

/** Pictures of 300 x 200 whose PNG is one byte per document. */
const pictureKit: PageImageKit = {
  openPdf: async () => {
    throw "no PDFs here";
  },
  decodePicture: async (bytes) => ({ width: 300, height: 200, encode: async () => bytes.slice(0, 1), close: () => {} }),
};

function backend() {
  return new FakeBackend()
    .answer("list_conditions", [])
    .answer("document_text_status", { attempted: false, pages: 0 })
    .answer("read_document_blob", new Uint8Array([37, 80, 68, 70]) as never);
}

afterEach(() => {
  cleanup();
  delete window.__LARK__;
});

describe("drawer rules", () => {
  it.each([
    [{ pages: 1, failedPages: 0, truncated: false }, "Text extracted from 1 page."],
    [{ pages: 500, failedPages: 2, truncated: true, sampleError: "x" }, "Text extracted from 500 pages. 2 pages couldn't be read. Only the first 500 pages were processed."],
    [{ pages: 0, failedPages: 1, truncated: false, sampleError: "Bad image." }, "No readable text found in this document. 1 page couldn't be read. Reason: Bad image."],
  ])("tells the extraction's outcome %#", (summary, want) => expect(extractionNotice(summary)).toBe(want));

  it.each([
    [2, 0, null, "Done. 2 documents are now searchable."],
    [1, 0, null, "Done. 1 document is now searchable."],
    [1, 1, null, "Done. 0 extracted, 1 couldn't be read (open them to retry)."],
    [3, 1, "Bad image.", "Done. 2 extracted, 1 couldn't be read. First reason: Bad image."],
  ])("closes a run over %i documents with %i failed", (n, f, reason, want) => expect(extractionRunMessage(n, f, reason)).toBe(want));

  it("splits tags", () => expect(splitTags(" knee, ,2019 ,appeal,")).toEqual(["knee", "2019", "appeal"]));
});

describe("DocumentDrawer", () => {
  const callbacks = () => ({ onChanged: vi.fn(), onDeleted: vi.fn(), onClose: vi.fn() });

  it("saves the edited fields, then the tags", async () => {
    const fake = backend().answer("update_document", null).answer("set_document_tags", null);
    const cb = callbacks();
    renderWith(fake, <DocumentDrawer doc={pdf()} {...cb} />);
    expect(screen.queryByText("Save changes")).toBeNull();
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "  Knee MRI 2021 " } });
    fireEvent.click(screen.getByText("Other"));
    fireEvent.change(screen.getByLabelText("Tags"), { target: { value: "knee, mri , " } });
    fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "   " } });
    fireEvent.click(screen.getByText("Save changes"));
    await waitFor(() => expect(cb.onChanged).toHaveBeenCalledWith(7));
    expect(fake.callsOf("update_document")).toEqual([
      { id: 7, patch: { title: "Knee MRI 2021", category: "Other", extraCategories: [], docDate: "2021-03-07", notes: null, relatedConditionId: null } },
    ]);
    expect(fake.callsOf("set_document_tags")).toEqual([{ id: 7, tags: ["knee", "mri"] }]);
  });

  it("names the favourite star and the dashboard pin apart, in words and in tooltips", () => {
    renderWith(backend(), <DocumentDrawer doc={pdf()} featured={false} onToggleFeatured={() => {}} {...callbacks()} />);
    const favorite = screen.getByRole("button", { name: "Mark favorite" });
    const pin = screen.getByRole("button", { name: "Feature on dashboard" });
    expect(favorite.textContent).toBe("☆Favorite");
    expect(favorite.title).toBe("Mark favorite");
    expect(pin.title).not.toBe("");
    expect(pin.title).not.toBe(favorite.title);
  });

  it("discards an unsaved edit when closed and shows the stored values again", () => {
    const fake = backend();
    const first = renderWith(fake, <DocumentDrawer doc={pdf()} {...callbacks()} />);
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Changed" } });
    first.unmount();
    renderWith(fake, <DocumentDrawer doc={pdf()} {...callbacks()} />);
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Knee MRI");
    expect(screen.queryByRole("button", { name: "Save changes" })).toBeNull();
  });

  it("exports a copy to the path the save dialog answers", async () => {
    // The window adds the extension to a name typed without it.
    const fake = backend().answer("plugin:dialog|save", "/home/v/knee.PDF").answer("export_document", null);
    renderWith(fake, <DocumentDrawer doc={pdf()} {...callbacks()} />);
    fireEvent.click(screen.getByRole("button", { name: "Export copy" }));
    expect(await screen.findByText("Exported to /home/v/knee.PDF")).toBeTruthy();
    expect(fake.callsOf("plugin:dialog|save")).toEqual([
      { options: { title: "Export decrypted copy", defaultPath: "knee-mri.PDF", filters: [{ name: "PDF file", extensions: ["PDF"] }] } },
    ]);
    expect(fake.callsOf("export_document")).toEqual([{ id: 7, destPath: "/home/v/knee.PDF" }]);
  });

  it("opens the previewer with the space bar, but not while typing", async () => {
    window.__LARK__ = { base: "", key: "", capabilities: { preview: true } };
    const fake = backend().answer("quick_look_document", null);
    renderWith(fake, <DocumentDrawer doc={pdf()} {...callbacks()} />);
    fireEvent.keyDown(screen.getByLabelText("Title"), { key: " " });
    fireEvent.keyDown(screen.getByRole("button", { name: "Export copy" }), { key: " " });
    expect(fake.callsOf("quick_look_document")).toEqual([]);
    fireEvent.keyDown(screen.getByRole("dialog", { name: "Knee MRI" }), { key: " " });
    fireEvent.keyDown(screen.getByRole("dialog", { name: "Knee MRI" }), { key: " ", ctrlKey: true });
    expect(fake.callsOf("quick_look_document")).toEqual([{ id: 7 }]);
    expect(screen.getByRole("button", { name: "Preview" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Share" })).toBeNull();
  });

  it("extracts the text of a picture and reads the new status", async () => {
    const fake = backend()
      .answer("document_text_status", { attempted: false, pages: 0 })
      .answer("ocr_page", "Hearing exam")
      .answer("set_document_text", null);
    textExtractor(fake.api, () => pictureKit);
    renderWith(fake, <DocumentDrawer doc={pdf({ mimeType: "image/png", originalFilename: "scan.png" })} {...callbacks()} />);
    expect(await screen.findByText("Not text-searchable yet")).toBeTruthy();
    fake.answer("document_text_status", { attempted: true, pages: 1 });
    fireEvent.click(screen.getByRole("button", { name: "Extract text" }));
    expect(await screen.findByText("Text extracted from 1 page.")).toBeTruthy();
    expect(await screen.findByText("Searchable text: 1 page")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Re-extract" })).toBeTruthy();
    expect(fake.callsOf("set_document_text")).toEqual([{ id: 7, pages: ["Hearing exam"] }]);
  });

  it("asks before deleting and reports a failure", async () => {
    const fake = backend().fail("delete_document", { kind: "io", message: "File error: busy." });
    const cb = callbacks();
    renderWith(fake, <DocumentDrawer doc={pdf()} {...cb} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(screen.getByRole("alertdialog", { name: "Delete document?" }).textContent).toContain("“Knee MRI” and its encrypted file");
    // Escape closes the confirmation only, not the drawer under it.
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(cb.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    expect(await screen.findByText("File error: busy.")).toBeTruthy();
    expect(cb.onDeleted).not.toHaveBeenCalled();
  });

  it("a document deleted with its file left behind is gone, with the native side's note", async () => {
    const note = "The document was deleted, but its encrypted file couldn't be removed just now.";
    const fake = backend().answer("delete_document", note);
    const cb = callbacks();
    renderWith(fake, <DocumentDrawer doc={pdf()} {...cb} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    await waitFor(() => expect(cb.onDeleted).toHaveBeenCalledWith(7, note));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("TextExtractionBanner", () => {
  it("reads the listed documents one at a time and counts a blank one as unread", async () => {
    const docs = [pdf({ id: 1, title: "Scan A", mimeType: "image/png" }), pdf({ id: 2, title: "Scan B", mimeType: "image/jpeg" })];
    const fake = backend()
      .answer("list_documents", docs)
      .answer("read_document_blob", ({ id }) => new Uint8Array([id as number]))
      .answer("ocr_page", (args) => ((args.image as Uint8Array)[0] === 1 ? "Text of A" : "   "))
      .answer("set_document_text", null);
    textExtractor(fake.api, () => pictureKit);
    const onDone = vi.fn();
    renderWith(fake, <TextExtractionBanner dataVersion={0} onDone={onDone} />);
    expect(await screen.findByText("2 documents aren't text-searchable yet.")).toBeTruthy();
    expect(fake.callsOf("list_documents")).toEqual([{ filter: { missingText: true } }]);
    fireEvent.click(screen.getByRole("button", { name: "Make searchable" }));
    expect(await screen.findByText("Done. 1 extracted, 1 couldn't be read (open them to retry).")).toBeTruthy();
    expect(fake.callsOf("set_document_text")).toEqual([
      { id: 1, pages: ["Text of A"] },
      { id: 2, pages: ["   "] },
    ]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("reads its list again when an extraction stores text, and skips a document that has its text", async () => {
    const scans = [pdf({ id: 1, title: "Scan A", mimeType: "image/png" }), pdf({ id: 2, title: "Scan B", mimeType: "image/png" }), pdf({ id: 3, title: "Scan C", mimeType: "image/png" })];
    let missing = scans;
    const withText = new Set<number>();
    const fake = backend()
      .answer("list_documents", () => missing)
      .answer("document_text_status", ({ id }) => ({ attempted: withText.has(id as number), pages: withText.has(id as number) ? 1 : 0 }))
      .answer("read_document_blob", ({ id }) => new Uint8Array([id as number]))
      .answer("ocr_page", (args) => `Text of ${(args.image as Uint8Array)[0]}`)
      .answer("set_document_text", ({ id }) => {
        withText.add(id as number);
        return null;
      });
    const extractor = textExtractor(fake.api, () => pictureKit);
    renderWith(fake, <TextExtractionBanner dataVersion={0} onDone={() => {}} />);
    expect(await screen.findByText("3 documents aren't text-searchable yet.")).toBeTruthy();

    // The background reading of an import stores document 1: the list is read again, without a data change.
    missing = scans.slice(1);
    await act(() => extractor.extract(scans[0]));
    expect(await screen.findByText("2 documents aren't text-searchable yet.")).toBeTruthy();

    // Document 2 gets its text elsewhere while the banner's list still names it.
    withText.add(2);
    fireEvent.click(screen.getByRole("button", { name: "Make searchable" }));
    expect(await screen.findByText("Done. 2 documents are now searchable.")).toBeTruthy();
    expect(fake.callsOf("ocr_page")).toHaveLength(2); // documents 1 and 3, never 2
    expect(fake.callsOf("set_document_text").map((c) => c.id)).toEqual([1, 3]);
  });

  it("says that documents being read in the background are being read, and offers only the others", async () => {
    const scans = [pdf({ id: 1, title: "Scan A", mimeType: "image/png" }), pdf({ id: 2, title: "Scan B", mimeType: "image/png" }), pdf({ id: 3, title: "Scan C", mimeType: "image/png" })];
    let missing = scans;
    const fake = backend()
      .answer("list_documents", () => missing)
      .answer("read_document_blob", ({ id }) => new Uint8Array([id as number]))
      .hold("ocr_page")
      .answer("set_document_text", null);
    const extractor = textExtractor(fake.api, () => pictureKit);
    const view = renderWith(fake, <TextExtractionBanner dataVersion={0} onDone={() => {}} />);
    expect(await screen.findByText("3 documents aren't text-searchable yet.")).toBeTruthy();
    // An import of two: both queued for the background reading.
    act(() => {
      extractor.enqueue(scans[0]);
      extractor.enqueue(scans[1]);
    });
    expect((await screen.findByText(/^Reading 2 documents so they can be searched…/)).textContent).toBe(
      "Reading 2 documents so they can be searched… 1 other document isn't text-searchable yet.",
    );
    // Only those two missing text: no offer, only what is under way.
    missing = scans.slice(0, 2);
    view.rerender(<TextExtractionBanner dataVersion={1} onDone={() => {}} />);
    expect((await screen.findByRole("status")).textContent).toBe("Reading 2 documents so they can be searched…");
    expect(screen.queryByRole("button", { name: "Make searchable" })).toBeNull();
    expect(screen.queryByText(/text-searchable yet/)).toBeNull();
    extractor.endSession();
  });

  it("stays hidden after Later, also when the data changes", async () => {
    const fake = backend().answer("list_documents", [pdf()]);
    const view = renderWith(fake, <TextExtractionBanner dataVersion={0} onDone={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Later" }));
    view.rerender(<TextExtractionBanner dataVersion={1} onDone={() => {}} />);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(fake.callsOf("list_documents")).toHaveLength(2);
    expect(screen.queryByText(/text-searchable yet/)).toBeNull();
  });
});
