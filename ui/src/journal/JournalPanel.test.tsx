// @vitest-environment jsdom
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Condition, SymptomEntry } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import { formatTypedDate, todayLocalDate } from "../lib/dates";
import { printRootInEachTest, renderWith } from "../testSupport";
import { JournalPanel } from "./JournalPanel";

const today = todayLocalDate();
const month = today.slice(0, 7);

function entry(id: number, over: Partial<SymptomEntry> = {}): SymptomEntry {
  return { id, entryDate: `${month}-01`, createdAt: `${month}-01T10:00:00Z`, editedAt: null, condition: null, relatedConditionId: null, severity: null, description: `Entry ${id}`, impact: null, durationHours: null, ...over };
}

const KNEE: Condition = { id: 3, name: "Knee strain", isServiceConnected: true, vaRating: 20, bilateralLimb: null };
const ENTRIES = [
  entry(1, { condition: "Knee strain", relatedConditionId: 3, severity: 7, durationHours: 2 }),
  entry(2, { condition: "back ache", entryDate: `${month}-02` }),
];

function backend(entries = ENTRIES) {
  return new FakeBackend()
    .answer("list_symptom_entries", (a) => {
      const f = a.filter as { relatedConditionId?: number };
      return f.relatedConditionId === undefined ? entries : entries.filter((e) => e.relatedConditionId === f.relatedConditionId);
    })
    .answer("list_conditions", [KNEE])
    .answer("get_symptom_tracker", JSON.stringify({ symptoms: [{ id: "a", name: " KNEE strain ", createdAt: "2025-01-01T00:00:00Z" }] }));
}

beforeEach(() => localStorage.clear());
printRootInEachTest();

describe("JournalPanel", () => {
  it("loads, reports the change, and offers + Track only for untracked conditions", async () => {
    const fake = backend().answer("set_symptom_tracker", null);
    const changed = vi.fn();
    renderWith(fake, <JournalPanel onDataChanged={changed} />);
    await screen.findByRole("heading", { name: "2 entries" });
    expect(changed).toHaveBeenCalledTimes(1);
    const knee = screen.getByText("Entry 1").closest("li")!;
    expect(within(knee).queryByRole("button", { name: "+ Track" })).toBeNull();
    expect(knee.textContent).toContain("7/10");
    expect(knee.textContent).toContain("· 2h");
    const back = screen.getByText("Entry 2").closest("li")!;
    fireEvent.click(within(back).getByRole("button", { name: "+ Track" }));
    await screen.findByText("Tracking “back ache” on the dashboard.");
    expect(changed).toHaveBeenCalledTimes(2);
    const saved = JSON.parse(fake.callsOf("set_symptom_tracker")[0].json as string);
    expect(saved.symptoms.map((s: { name: string }) => s.name)).toEqual([" KNEE strain ", "back ache"]);
    expect(within(back).queryByRole("button", { name: "+ Track" })).toBeNull();
    // Its button went: the keyboard continues at the entry.
    await waitFor(() => expect(document.activeElement).toBe(back));
  });

  it("never replaces a stored tracker it can't read", async () => {
    const fake = backend().answer("get_symptom_tracker", "{not a tracker").answer("set_symptom_tracker", null);
    renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "2 entries" });
    fireEvent.click(within(screen.getByText("Entry 2").closest("li")!).getByRole("button", { name: "+ Track" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The dashboard's symptom tracker couldn't be read, so nothing was added to it.");
    expect(fake.names()).not.toContain("set_symptom_tracker");
  });

  it("filters by condition and by day, with the trend for a condition", async () => {
    const fake = backend();
    renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "2 entries" });
    fireEvent.change(screen.getByRole("combobox", { name: "Condition" }), { target: { value: "3" } });
    await screen.findByRole("heading", { name: "Knee strain: 1 entry" });
    expect(fake.callsOf("list_symptom_entries").at(-1)).toEqual({ filter: { relatedConditionId: 3 } });
    expect(screen.getByText("Knee strain: severity trend")).toBeTruthy();
    expect(screen.getByText("Add at least two rated entries to see a trend.")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Condition" }), { target: { value: "" } });
    await screen.findByRole("heading", { name: "2 entries" });
    const day = screen.getByTitle(`${month}-02: 1 entry`);
    expect(day.textContent).toMatch(/^2 \(.*: 1 entry\)$/);
    fireEvent.click(day);
    expect(screen.getByRole("heading", { name: /^Entries on / })).toBeTruthy();
    expect(screen.queryByText("Entry 1")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /^Clear day filter \(/ }));
    expect(screen.getByText("Entry 1")).toBeTruthy();
  });

  it("writes a new entry: refusals stay in the form, a save returns to the list", async () => {
    const fake = backend().answer("create_symptom_entry", (a) => ({ ...entry(9), ...(a.new as object) }));
    renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "2 entries" });
    fireEvent.click(screen.getByRole("button", { name: "New entry" }));
    const date = screen.getByLabelText("Date of symptoms") as HTMLInputElement;
    expect(date.value).toBe(formatTypedDate(today));
    // An emptied date is refused; a date put back takes the refusal away.
    fireEvent.change(date, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Add entry" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Please pick the date of the symptoms.");
    fireEvent.change(date, { target: { value: formatTypedDate(today) } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add entry" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Please describe the symptoms.");
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "  Knee locked up  " } });
    expect(screen.queryByText("Please describe the symptoms.")).toBeNull();
    fireEvent.change(screen.getByLabelText("Duration (hours)", { exact: false }), { target: { value: "-2" } });
    fireEvent.click(screen.getByRole("button", { name: "Add entry" }));
    await screen.findByText("Duration must be a positive number of hours.");
    fireEvent.change(screen.getByLabelText("Duration (hours)", { exact: false }), { target: { value: "1.5" } });
    fireEvent.change(screen.getByLabelText("Condition"), { target: { value: "3" } });
    fireEvent.click(screen.getByRole("switch", { name: "Rate" }));
    fireEvent.change(screen.getByRole("slider"), { target: { value: "8" } });
    fireEvent.click(screen.getByRole("button", { name: "Add entry" }));
    await screen.findByRole("heading", { name: "2 entries" });
    expect(fake.callsOf("create_symptom_entry")).toEqual([
      { new: { entryDate: today, relatedConditionId: 3, condition: null, severity: 8, description: "Knee locked up", impact: null, durationHours: 1.5 } },
    ]);
  });

  it("shows the native side's refusal of a save in the form", async () => {
    const fake = backend().fail("update_symptom_entry", { kind: "validation", message: "Journal entry not found." });
    renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "2 entries" });
    fireEvent.click(screen.getAllByRole("button", { name: /^Edit entry of / })[1]);
    expect(screen.getByRole("heading", { name: "Edit entry" })).toBeTruthy();
    // The older free text is kept as its own choice.
    expect((screen.getByLabelText("Condition") as HTMLSelectElement).selectedOptions[0].textContent).toBe("back ache");
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await screen.findByText("Journal entry not found.");
    expect(fake.callsOf("update_symptom_entry")[0]).toMatchObject({ id: 2, patch: { condition: "back ache", relatedConditionId: null, severity: null } });
    expect(screen.getByRole("heading", { name: "Edit entry" })).toBeTruthy();
  });

  it("adds a condition from the form and chooses it", async () => {
    const back: Condition = { id: 7, name: "Back pain", isServiceConnected: false, vaRating: null, bilateralLimb: null };
    const fake = backend().answer("create_condition", back);
    renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "2 entries" });
    fireEvent.click(screen.getByRole("button", { name: "New entry" }));
    fireEvent.change(screen.getByLabelText("Condition"), { target: { value: "new" } });
    const input = screen.getByPlaceholderText("e.g. Lower back pain");
    fireEvent.change(input, { target: { value: " Back pain " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect((screen.getByLabelText("Condition") as HTMLSelectElement).value).toBe("7"));
    expect(fake.callsOf("create_condition")).toEqual([{ name: "Back pain", isServiceConnected: false }]);
    expect([...(screen.getByLabelText("Condition") as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      "— None —",
      "Back pain",
      "Knee strain (service-connected)",
      "+ Add new condition…",
    ]);
  });

  it("deletes after confirming", async () => {
    const fake = backend().answer("delete_symptom_entry", null);
    renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "2 entries" });
    fireEvent.click(screen.getAllByRole("button", { name: /^Delete entry of / })[0]);
    const dialog = screen.getByRole("alertdialog", { name: "Delete this entry?" });
    expect(dialog.textContent).toMatch(/The journal entry from .* will be permanently removed\./);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(fake.callsOf("delete_symptom_entry")).toEqual([{ id: 1 }]));
    await waitFor(() => expect(fake.callsOf("list_symptom_entries").length).toBe(2));
  });

  describe("export", () => {
    it("with From only: asks for that alone, suggests the named file, prints and remembers the name", async () => {
      const fake = backend().answer("plugin:dialog|save", "/home/me/journal.pdf").answer("export_journal_pdf", null);
      localStorage.setItem("tamrick.claimantName", "Jane");
      renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
      await screen.findByRole("heading", { name: "2 entries" });
      fireEvent.click(screen.getByRole("button", { name: "Export to PDF…" }));
      const dialog = screen.getByRole("dialog", { name: "Export journal to PDF" });
      const name = within(dialog).getByLabelText("Name on cover page", { exact: false }) as HTMLInputElement;
      expect(name.value).toBe("Jane");
      fireEvent.change(name, { target: { value: "  Jane Doe " } });
      fireEvent.change(within(dialog).getByLabelText("From"), { target: { value: `${month.slice(5)}/01/${month.slice(0, 4)}` } });
      fireEvent.click(within(dialog).getByRole("button", { name: "Choose location & save" }));
      await screen.findByText("Saved PDF to /home/me/journal.pdf");
      expect(fake.callsOf("list_symptom_entries").at(-1)).toEqual({ filter: { from: `${month}-01` } });
      expect(fake.callsOf("plugin:dialog|save")).toEqual([
        { options: { title: "Save journal PDF", defaultPath: "Symptom Journal - Jane Doe.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } },
      ]);
      expect(fake.callsOf("export_journal_pdf")).toEqual([{ destPath: "/home/me/journal.pdf" }]);
      expect(localStorage.getItem("tamrick.claimantName")).toBe("Jane Doe");
      expect(screen.queryByRole("dialog", { name: "Export journal to PDF" })).toBeNull();
    });

    it("refuses an empty selection and forgets an emptied name", async () => {
      const fake = backend();
      localStorage.setItem("tamrick.claimantName", "Jane");
      renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
      await screen.findByRole("heading", { name: "2 entries" });
      fake.answer("list_symptom_entries", []);
      fireEvent.click(screen.getByRole("button", { name: "Export to PDF…" }));
      const dialog = screen.getByRole("dialog", { name: "Export journal to PDF" });
      fireEvent.change(within(dialog).getByLabelText("Name on cover page", { exact: false }), { target: { value: "  " } });
      fireEvent.click(within(dialog).getByRole("button", { name: "Choose location & save" }));
      expect((await within(dialog).findByRole("alert")).textContent).toBe("No entries match those filters. Nothing to export.");
      expect(fake.names()).not.toContain("plugin:dialog|save");
      expect(localStorage.getItem("tamrick.claimantName")).toBeNull();
    });

    it("shows a failed print in the panel", async () => {
      const fake = backend().answer("plugin:dialog|save", "/x.pdf").fail("export_journal_pdf", { kind: "io", message: "PDF export failed: no file printer is available" });
      renderWith(fake, <JournalPanel onDataChanged={() => {}} />);
      await screen.findByRole("heading", { name: "2 entries" });
      fireEvent.click(screen.getByRole("button", { name: "Export to PDF…" }));
      fireEvent.click(screen.getByRole("button", { name: "Choose location & save" }));
      expect((await screen.findByRole("alert")).textContent).toBe("PDF export failed: no file printer is available");
    });

    it("is disabled without entries", async () => {
      renderWith(backend([]), <JournalPanel onDataChanged={() => {}} />);
      await screen.findByRole("heading", { name: "0 entries" });
      expect((screen.getByRole("button", { name: "Export to PDF…" }) as HTMLButtonElement).disabled).toBe(true);
      expect(screen.getByText(/^No entries yet\. Log symptoms as they happen\./)).toBeTruthy();
    });
  });
});
