// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Document } from "../bridge";
import type { ImportSuggestion } from "./importGuess";
import { FakeBackend } from "../fakeBackend";
import { documentRecord, renderWith } from "../testSupport";
import { ImportDialog, suggestionText } from "./ImportDialog";

const imported = (id: number) => documentRecord(id, "t", { fileBlobPath: "x.trb" });

const backend = () =>
  new FakeBackend()
    .answer("list_conditions", [{ id: 4, name: "Tinnitus", isServiceConnected: true, vaRating: null, bilateralLimb: null }])
    .answer("read_source_preview", new Uint8Array([73, 73, 42, 0]) as never)
    .answer("import_document", imported(7));

afterEach(cleanup);

describe("import dialog", () => {
  it.each<[ImportSuggestion, string]>([
    [{ category: "VA Decision Letters", docDate: "2019-03-14" }, "This looks like VA Decision Letters, dated Mar 14, 2019."],
    [{ category: "Nexus Letters / DBQs", docDate: null }, "This looks like Nexus Letters / DBQs."],
    [{ category: null, docDate: "2019-03-14" }, "This looks like a document dated Mar 14, 2019."],
  ])("words the suggestion %j", (s, text) => expect(suggestionText(s)).toBe(text));

  it("suggests a category and date from the first page, and imports with the chosen fields", async () => {
    const fake = backend().answer("ocr_page", "DEPARTMENT OF VETERANS AFFAIRS\nRating Decision\nOctober 2, 2024");
    const done: Document[] = [];
    let closed = false;
    renderWith(fake, <ImportDialog paths={["/scans/decision.tiff"]} onClose={() => (closed = true)} onImported={(d) => done.push(d)} />);
    const dialog = await screen.findByRole("dialog", { name: "Import document" });
    expect((within(dialog).getByRole("textbox", { name: "Title" }) as HTMLInputElement).value).toBe("decision");
    const bar = await within(dialog).findByText(/^This looks like VA Decision Letters, dated /);
    fireEvent.click(within(bar.parentElement!).getByRole("button", { name: "Use" }));
    expect(within(dialog).queryByText(/This looks like/)).toBeNull();
    expect(within(dialog).getByRole("button", { name: "VA Decision Letters" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Tags" }), { target: { value: " knee,, appeal " } });
    fireEvent.change(within(dialog).getByRole("combobox", { name: "Related condition" }), { target: { value: "4" } });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Title" }), { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Import" }));
    await waitFor(() => expect(closed).toBe(true));
    expect(fake.callsOf("import_document")).toEqual([
      {
        srcPath: "/scans/decision.tiff",
        new: { title: "decision", category: "VA Decision Letters", extraCategories: [], docDate: "2024-10-02", notes: null, relatedConditionId: 4, tags: ["knee", "appeal"] },
      },
    ]);
    expect(done.map((d) => d.id)).toEqual([7]);
  });

  it("sends a TIFF to recognition as it is, and offers nothing when the text holds nothing", async () => {
    const fake = backend().answer("ocr_page", "lab results");
    renderWith(fake, <ImportDialog paths={["/scans/labs.tif"]} onClose={() => {}} onImported={() => {}} />);
    await waitFor(() => expect(fake.callsOf("ocr_page")).toHaveLength(1));
    expect(Array.from(fake.callsOf("ocr_page")[0].image as ArrayLike<number>)).toEqual([73, 73, 42, 0]);
    expect(screen.queryByText(/This looks like/)).toBeNull();
  });

  it("asks nothing of a file type it cannot read, and a failed recognition stays silent", async () => {
    const fake = backend().fail("ocr_page", { kind: "internal", message: "Text extraction failed." });
    renderWith(fake, <ImportDialog paths={["/p/photo.heic", "/p/scan.tif"]} onClose={() => {}} onImported={() => {}} />);
    await screen.findByRole("dialog", { name: "Import file 1 of 2" });
    expect(fake.callsOf("read_source_preview")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Skip this file" }));
    await screen.findByRole("dialog", { name: "Import file 2 of 2" });
    await waitFor(() => expect(fake.callsOf("ocr_page")).toHaveLength(1));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("ignores a suggestion that arrives after moving on to the next file", async () => {
    const fake = backend().hold("ocr_page");
    renderWith(fake, <ImportDialog paths={["/p/one.tif", "/p/two.tif"]} onClose={() => {}} onImported={() => {}} />);
    await waitFor(() => expect(fake.callsOf("ocr_page")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Skip this file" }));
    await screen.findByRole("dialog", { name: "Import file 2 of 2" });
    await waitFor(() => expect(fake.callsOf("ocr_page")).toHaveLength(2));
    fake.settle("ocr_page", { value: "nexus" });
    // The late answer's promise reactions have all run before the next task.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.queryByText(/This looks like/)).toBeNull();
    fake.settle("ocr_page", { value: "Buddy statement, 04/05/2020" });
    expect(await screen.findByText(/This looks like Buddy\/Lay Statements, dated /)).toBeTruthy();
  });

  it("a closed dialog's suggestion waiting for a recognition turn is never sent", async () => {
    const fake = backend().hold("ocr_page");
    // Both turns are held by pages of another screen.
    const busy = [fake.api.ocrPage(new Uint8Array([1])), fake.api.ocrPage(new Uint8Array([2]))];
    const view = renderWith(fake, <ImportDialog paths={["/p/scan.tif"]} onClose={() => {}} onImported={() => {}} />);
    await waitFor(() => expect(fake.callsOf("read_source_preview")).toHaveLength(1));
    view.unmount();
    fake.settle("ocr_page", { value: "one" });
    fake.settle("ocr_page", { value: "two" });
    expect(await Promise.all(busy)).toEqual(["one", "two"]);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf("ocr_page")).toHaveLength(2);
  });

  it("a failed import keeps the file and the form", async () => {
    const fake = backend().answer("ocr_page", "").fail("import_document", { kind: "io", message: "Couldn't read file: it is a folder, not a file" });
    renderWith(fake, <ImportDialog paths={["/p/a.tif", "/p/b.tif"]} onClose={() => {}} onImported={() => {}} />);
    const dialog = await screen.findByRole("dialog", { name: "Import file 1 of 2" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Notes" }), { target: { value: "keep me" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Import & next" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("Couldn't read file: it is a folder, not a file");
    expect(screen.getByRole("dialog", { name: "Import file 1 of 2" })).toBeTruthy();
    expect((within(dialog).getByRole("textbox", { name: "Notes" }) as HTMLTextAreaElement).value).toBe("keep me");
  });

  it("shows a name that is not text readably and sends its path back exactly", async () => {
    const path = "file:///scans/caf%E9%20scan.tif"; // the window's form for "caf\xE9 scan.tif"
    const fake = backend().answer("ocr_page", "");
    let closed = false;
    renderWith(fake, <ImportDialog paths={[path]} onClose={() => (closed = true)} onImported={() => {}} />);
    const dialog = await screen.findByRole("dialog", { name: "Import document" });
    expect(within(dialog).getByText("caf\uFFFD scan.tif")).toBeTruthy();
    expect((within(dialog).getByRole("textbox", { name: "Title" }) as HTMLInputElement).value).toBe("caf\uFFFD scan");
    await waitFor(() => expect(fake.callsOf("read_source_preview")).toEqual([{ srcPath: path }]));
    fireEvent.click(within(dialog).getByRole("button", { name: "Import" }));
    await waitFor(() => expect(closed).toBe(true));
    expect(fake.callsOf("import_document").map((c) => (c as { srcPath: string }).srcPath)).toEqual([path]);
  });
});
