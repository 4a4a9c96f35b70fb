// @vitest-environment jsdom
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Condition, Document } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import { readJson, STORAGE_KEYS } from "../lib/storage";
import { filedDocument as doc, printRootInEachTest, renderWith } from "../testSupport";
import { ExportDialog } from "./ExportDialog";
import { HandoffDialog } from "./HandoffDialog";

// Registered first, so that it runs after the screen is unmounted.
afterEach(() => localStorage.clear());
printRootInEachTest();

const UNRATED: Condition = { id: 1, name: "Tinnitus", isServiceConnected: true, vaRating: null, bilateralLimb: null };

function records(fake: FakeBackend, documents: Document[] = [doc(1, "Buddy/Lay Statements"), doc(2, "Other", false)]) {
  return fake
    .answer("plugin:dialog|open", "/home/vet/Desktop/")
    .answer("list_conditions", [UNRATED])
    .answer("list_symptom_entries", [])
    .answer("list_appointments", [])
    .answer("list_documents", documents)
    .answer("export_documents", (a) => (a.ids as number[]).map((id) => `${a.destDir}/${id}.pdf`));
}

const box = (name: RegExp) => screen.getByRole("checkbox", { name });

describe("ExportDialog", () => {
  it("records the export with the ticked parts, the copies and the PDFs written", async () => {
    const fake = records(new FakeBackend()).answer("export_journal_pdf", null);
    renderWith(fake, <ExportDialog onClose={vi.fn()} onOpenHandoff={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Your name (optional)"), { target: { value: "  Jordan Avery " } });
    fireEvent.click(screen.getByRole("button", { name: "Choose folder & export" }));
    const ready = await screen.findByRole("dialog", { name: "Export ready" });
    expect(within(ready).getByText("1 document copy, filed by category.")).toBeTruthy();
    expect(within(ready).getByText("1 PDF document.")).toBeTruthy();
    const [dest] = fake.callsOf("export_documents").map((a) => a.destDir as string);
    expect(dest).toMatch(/^\/home\/vet\/Desktop\/Larkspindle Export \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\/Documents\/Buddy-Lay Statements$/);
    const folder = dest.replace(/\/Documents\/.*$/, "");
    expect(fake.callsOf("export_journal_pdf")).toEqual([{ destPath: `${folder}/Claim File Summary.pdf` }]);
    const saved = readJson(STORAGE_KEYS.savedExports) as { path: string; items: string[]; fileCount: number; pdfCount: number }[];
    expect(saved).toMatchObject([{ path: folder, items: ["Documents", "Claim file summary"], fileCount: 1, pdfCount: 1 }]);
    expect(localStorage.getItem(STORAGE_KEYS.claimantName)).toBe("Jordan Avery");
  });

  it("records nothing when every PDF failed and no copies were asked for, and lists the failures", async () => {
    const fake = records(new FakeBackend()).fail("export_journal_pdf", { kind: "io", message: "Printing failed." });
    renderWith(fake, <ExportDialog onClose={vi.fn()} onOpenHandoff={vi.fn()} />);
    fireEvent.click(box(/Document copies/));
    fireEvent.click(box(/Symptom journal \(PDF\)/));
    fireEvent.click(screen.getByRole("button", { name: "Choose folder & export" }));
    const ready = await screen.findByRole("dialog", { name: "Export ready" });
    expect(within(ready).getByText("Claim File Summary.pdf: Printing failed.")).toBeTruthy();
    expect(within(ready).getByText("Symptom Journal.pdf: Printing failed.")).toBeTruthy();
    expect(fake.callsOf("export_documents")).toEqual([]);
    expect(localStorage.getItem(STORAGE_KEYS.savedExports)).toBeNull();
  });

  it("writes the benefits summary without rated conditions at a combined rating of 0, asking nothing", async () => {
    const fake = records(new FakeBackend()).answer("export_journal_pdf", null);
    renderWith(fake, <ExportDialog onClose={vi.fn()} onOpenHandoff={vi.fn()} />);
    fireEvent.click(box(/Document copies/));
    fireEvent.click(box(/Claim file summary \(PDF\)/));
    fireEvent.click(box(/Benefits summary \(PDF\)/));
    fireEvent.click(screen.getByRole("button", { name: "Choose folder & export" }));
    await screen.findByRole("dialog", { name: "Export ready" });
    expect(fake.callsOf("combined_rating")).toEqual([]);
    expect(fake.callsOf("monthly_pay")).toEqual([]);
    expect((fake.callsOf("export_journal_pdf")[0].destPath as string).endsWith("/Benefits Summary.pdf")).toBe(true);
  });

  it("shows a failed copy as the export's failure", async () => {
    const fake = records(new FakeBackend()).fail("export_documents", { kind: "io", message: "File error: No space left on device" });
    renderWith(fake, <ExportDialog onClose={vi.fn()} onOpenHandoff={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Choose folder & export" }));
    const failed = await screen.findByRole("dialog", { name: "Couldn't create the export" });
    expect(within(failed).getByText("File error: No space left on device")).toBeTruthy();
    expect(fake.callsOf("export_journal_pdf")).toEqual([]);
    expect(localStorage.getItem(STORAGE_KEYS.savedExports)).toBeNull();
  });

  it("cancelling the folder dialog changes nothing; nothing ticked disables the export", async () => {
    const fake = records(new FakeBackend()).answer("plugin:dialog|open", null);
    renderWith(fake, <ExportDialog onClose={vi.fn()} onOpenHandoff={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Choose folder & export" }));
    await waitFor(() => expect(fake.names()).toEqual(["plugin:dialog|open"]));
    expect(screen.getByRole("dialog", { name: "Export files" })).toBeTruthy();
    fireEvent.click(box(/Document copies/));
    fireEvent.click(box(/Claim file summary \(PDF\)/));
    expect((screen.getByRole("button", { name: "Choose folder & export" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("saved exports view", () => {
  it("reveals a folder, says when it is gone, and removes a record but not the folder", async () => {
    localStorage.setItem(
      STORAGE_KEYS.savedExports,
      JSON.stringify([{ id: "a", createdAt: "2026-03-01T10:00:00.000Z", path: "/home/vet/Larkspindle Export A", items: ["Documents"], fileCount: 2, pdfCount: 0 }]),
    );
    const fake = new FakeBackend().fail("reveal_path", { kind: "io", message: "File error: No such file or directory" });
    renderWith(fake, <ExportDialog onClose={vi.fn()} onOpenHandoff={vi.fn()} startWith="saved" />);
    expect(screen.getByText("Documents · 2 files")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show in folder" }));
    await screen.findByText("Couldn't open that folder (it may have been moved or deleted). File error: No such file or directory");
    expect(fake.callsOf("reveal_path")).toEqual([{ path: "/home/vet/Larkspindle Export A" }]);
    fireEvent.click(screen.getByRole("button", { name: /^Remove/ }));
    expect(screen.getByText("No exports yet. Create one and it'll show up here.")).toBeTruthy();
    expect(readJson(STORAGE_KEYS.savedExports)).toEqual([]);
  });
});

describe("HandoffDialog", () => {
  it("copies the chosen documents and writes the summary into the day's packet folder", async () => {
    const fake = records(new FakeBackend(), [doc(1, "Buddy/Lay Statements"), doc(2, "Buddy/Lay Statements"), doc(3, "Other", false)]).fail("export_journal_pdf", {
      kind: "io",
      message: "Printing failed.",
    });
    renderWith(fake, <HandoffDialog onClose={vi.fn()} />);
    await screen.findByText("(3 of 3)");
    fireEvent.click(screen.getByRole("checkbox", { name: "Doc 2" }));
    fireEvent.click(screen.getByRole("button", { name: "Choose folder & generate" }));
    const ready = await screen.findByRole("dialog", { name: "Handoff packet ready" });
    expect(fake.callsOf("export_documents")).toEqual([{ ids: [1], destDir: expect.stringMatching(/^\/home\/vet\/Desktop\/Larkspindle Handoff \d{4}-\d\d-\d\d\/Documents\/Buddy-Lay Statements$/) }]);
    expect(within(ready).getByText(/Documents folder: 1 copy, filed by category\. \(1 vault entry has no attached file; listed in the summary only\.\)/)).toBeTruthy();
    expect(within(ready).getByText("Printing failed.")).toBeTruthy();
    expect(localStorage.getItem(STORAGE_KEYS.savedExports)).toBeNull();
  });
});
