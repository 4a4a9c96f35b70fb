// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Appointment, Condition, Document, MonthlyPay } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import { renderWith } from "../testSupport";
import { BenefitsPanel } from "./BenefitsPanel";
import { FileCoverageCard } from "./FileCoverageCard";
import { gatheredEvidence } from "./evidence";
import { HousingCard } from "./HousingCard";
import { MonthlyPayCard, PAY_SAVE_DELAY_MS } from "./MonthlyPayCard";

const cond = (id: number, name: string, vaRating: number | null = null, bilateralLimb: Condition["bilateralLimb"] = null): Condition => ({
  id,
  name,
  isServiceConnected: false,
  vaRating,
  bilateralLimb,
});

const doc = (id: number, title: string, category: string, docDate: string | null = null, categories: string[] = [category]): Document => ({
  id,
  title,
  category,
  categories,
  fileBlobPath: "",
  originalFilename: null,
  mimeType: null,
  fileSize: null,
  docDate,
  addedAt: "2025-01-05T10:00:00Z",
  notes: null,
  isFavorite: false,
  relatedConditionId: null,
  tags: [],
});

const appt = (id: number, apptType: string | null): Appointment => ({
  id,
  title: `Appointment ${id}`,
  apptType,
  location: null,
  scheduledAt: "2025-03-01T15:00:00Z",
  notesBefore: null,
  notesAfter: null,
  relatedConditionId: 1,
});

const PAY: MonthlyPay = { monthlyCents: 123456, baseCents: 100000, baseLabel: "50% rating", dependentsCents: 23456, smcKCents: 0, smcKExcluded: false, effective: "December 1, 2025" };

/** The answers every panel reads when it opens, with a settings store for the profile. */
function backend(conditions: Condition[] = []) {
  const state = { profile: null as string | null, conditions };
  const fake = new FakeBackend()
    .answer("list_conditions", () => state.conditions)
    .answer("get_pay_profile", () => state.profile)
    .answer("set_pay_profile", (a) => {
      state.profile = a.json as string;
      return null;
    })
    .answer("combined_rating", ({ ratings }) => ({ combined: (ratings as unknown[]).length * 10, raw: (ratings as unknown[]).length * 10, bilateralApplied: false, bilateralValue: null }))
    .answer("monthly_pay", PAY)
    .answer("get_service_periods", null)
    .answer("set_service_periods", null)
    .answer("list_documents", [])
    .answer("copy_integrity_flags", [])
    .answer("list_symptom_entries", [])
    .answer("list_appointments", [])
    .answer("condition_mentions", []);
  return { fake, state };
}

const noop = () => {};
const panelProps = { onDataChanged: noop, onOpenDocument: noop, onOpenJournal: noop, onOpenAppointments: noop, onOpenHandoff: noop };

beforeEach(() => {
  localStorage.clear();
  // The cards open, as a person who has opened them once sees them.
  for (const key of ["combined-rating", "pay", "bah", "file-coverage"]) localStorage.setItem(`tamrick.card.${key}`, "1");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("conditions", () => {
  it("sends both the rating and the limb on every change, then reloads", async () => {
    const { fake, state } = backend([cond(1, "Knee", null), cond(2, "Tinnitus", 10)]);
    fake.answer("set_condition_rating", ({ id, vaRating, bilateralLimb }) => {
      state.conditions = state.conditions.map((c) => (c.id === id ? { ...c, vaRating: (vaRating ?? null) as number | null, bilateralLimb: (bilateralLimb ?? null) as Condition["bilateralLimb"] } : c));
      return null;
    });
    const changed = vi.fn();
    renderWith(fake, <BenefitsPanel {...panelProps} onDataChanged={changed} />);
    fireEvent.change(await screen.findByLabelText("Limb of Knee"), { target: { value: "left-leg" } });
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    fireEvent.change(screen.getByLabelText("Rating of Knee"), { target: { value: "30" } });
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(2));
    expect(fake.callsOf("set_condition_rating")).toEqual([
      { id: 1, vaRating: null, bilateralLimb: "left-leg" },
      { id: 1, vaRating: 30, bilateralLimb: "left-leg" },
    ]);
    expect(fake.callsOf("list_conditions")).toHaveLength(3);
  });

  it("adds a trimmed name, expands it, and cancels with Escape without closing anything else", async () => {
    const { fake, state } = backend();
    fake.answer("create_condition", ({ name }) => {
      const c = cond(7, name as string);
      state.conditions = [c];
      return c;
    });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    await screen.findByText(/No conditions yet/);
    fireEvent.click(screen.getByRole("button", { name: "+ Add condition" }));
    let box = screen.getByLabelText("New condition name");
    fireEvent.keyDown(box, { key: "Escape" });
    expect(screen.queryByLabelText("New condition name")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ Add condition" }));
    box = screen.getByLabelText("New condition name");
    expect(screen.getByRole("button", { name: "Add" })).toHaveProperty("disabled", true);
    fireEvent.change(box, { target: { value: "  PTSD " } });
    fireEvent.submit(box);
    await screen.findByText(/Nothing linked to “PTSD” yet/);
    expect(fake.callsOf("create_condition")).toEqual([{ name: "PTSD", isServiceConnected: false }]);
  });

  it("renames with the trimmed name; Escape leaves the name as it was", async () => {
    const { fake, state } = backend([cond(1, "Knee")]);
    fake.answer("update_condition", ({ name }) => {
      state.conditions = [{ ...state.conditions[0], name: name as string }];
      return null;
    });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Rename Knee" }));
    fireEvent.keyDown(screen.getByLabelText("Condition name"), { key: "Escape" });
    expect(screen.queryByLabelText("Condition name")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Rename Knee" }));
    const box = screen.getByLabelText("Condition name");
    fireEvent.change(box, { target: { value: " Left knee  " } });
    fireEvent.submit(box);
    await screen.findByText("Left knee");
    expect(fake.callsOf("update_condition")).toEqual([{ id: 1, name: "Left knee" }]);
  });

  it("collapses the expanded condition when it is deleted", async () => {
    const { fake, state } = backend([cond(1, "Knee"), cond(2, "Back")]);
    fake.answer("delete_condition", ({ id }) => {
      state.conditions = state.conditions.filter((c) => c.id !== id);
      return null;
    });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show linked items: Knee" }));
    await screen.findByText(/Nothing linked to “Knee” yet/);
    fireEvent.click(screen.getByRole("button", { name: "Delete Knee" }));
    const dialog = screen.getByRole("alertdialog", { name: "Delete this condition?" });
    expect(dialog.textContent).toContain("“Knee” will be removed");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("Knee")).toBeNull());
    expect(screen.queryByText(/Nothing linked/)).toBeNull();
    expect(screen.getByRole("button", { name: "Show linked items: Back" }).getAttribute("aria-expanded")).toBe("false");
  });

  it("shows a failure in the error box and keeps the list", async () => {
    const { fake } = backend([cond(1, "Knee")]);
    fake.fail("update_condition", { kind: "validation", message: "Condition not found." });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("checkbox", { name: /Service-connected.*Knee/ }));
    expect((await screen.findByRole("alert")).textContent).toBe("Condition not found.");
    expect(fake.callsOf("update_condition")).toEqual([{ id: 1, isServiceConnected: true }]);
    expect(screen.getByText("Knee")).toBeTruthy();
  });

  it("opens a mentioned document, and does nothing for one deleted meanwhile", async () => {
    const { fake } = backend([cond(1, "Knee")]);
    fake
      .answer("condition_mentions", [
        { id: 5, title: "Ortho notes", category: "Private Medical Records", docDate: null, pages: 3 },
        { id: 6, title: "Gone", category: "Other", docDate: null, pages: 1 },
      ])
      .answer("get_document", ({ id }) => {
        if (id === 6) throw { kind: "validation", message: "Document not found." };
        return doc(5, "Ortho notes", "Private Medical Records");
      });
    const opened = vi.fn();
    renderWith(fake, <BenefitsPanel {...panelProps} onOpenDocument={opened} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show linked items: Knee" }));
    fireEvent.click(await screen.findByRole("button", { name: /Gone/ }));
    fireEvent.click(screen.getByRole("button", { name: /Ortho notes/ }));
    await waitFor(() => expect(opened).toHaveBeenCalledTimes(1));
    expect(opened.mock.calls[0][0].id).toBe(5);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a failed read of the linked items and collapses the row", async () => {
    const { fake } = backend([cond(1, "Knee")]);
    fake.fail("condition_mentions", { kind: "database", message: "Database error: busy" });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show linked items: Knee" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Database error: busy");
    expect(screen.getByRole("button", { name: "Show linked items: Knee" }).getAttribute("aria-expanded")).toBe("false");
  });

  it("drops the linked items of a condition that is no longer expanded", async () => {
    const { fake } = backend([cond(1, "Knee"), cond(2, "Back")]);
    fake.hold("list_documents");
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show linked items: Knee" }));
    fireEvent.click(screen.getByRole("button", { name: "Show linked items: Back" }));
    await waitFor(() => expect(fake.callsOf("list_documents").filter((a) => a.filter && (a.filter as { relatedConditionId?: number }).relatedConditionId)).toHaveLength(2));
    // The coverage card's listing is first; then Knee's, then Back's.
    fake.settle("list_documents", { value: [] });
    fake.settle("list_documents", { value: [doc(9, "Knee MRI", "VA Medical Records")] });
    fake.settle("list_documents", { value: [] });
    await screen.findByText(/Nothing linked to “Back” yet/);
    expect(screen.queryByText("Knee MRI")).toBeNull();
  });
});

describe("the keyboard's place in the condition list", () => {
  it("goes to the added condition, back to Rename after a cancel, and to + Add condition after a delete", async () => {
    const { fake, state } = backend([cond(1, "Knee")]);
    fake
      .answer("create_condition", ({ name }) => {
        const made = cond(2, name as string);
        state.conditions = [...state.conditions, made];
        return made;
      })
      .answer("delete_condition", ({ id }) => {
        state.conditions = state.conditions.filter((c) => c.id !== id);
        return null;
      });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "+ Add condition" }));
    fireEvent.change(screen.getByLabelText("New condition name"), { target: { value: "Tinnitus" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Hide linked items: Tinnitus" })));

    fireEvent.click(screen.getByRole("button", { name: "Rename Knee" }));
    fireEvent.keyDown(screen.getByLabelText("Condition name"), { key: "Escape" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Rename Knee" })));

    fireEvent.click(screen.getByRole("button", { name: "Delete Knee" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Delete Knee" })).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "+ Add condition" })));
  });
});

describe("benefits summary PDF", () => {
  beforeEach(() => {
    const root = document.createElement("div");
    root.id = "print-root";
    document.body.append(root);
  });
  afterEach(() => document.getElementById("print-root")?.remove());

  it("asks for a rating first and opens no dialog", async () => {
    const { fake } = backend([cond(1, "Knee")]);
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Benefits summary PDF…" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Add a VA rating to at least one condition first.");
    expect(fake.callsOf("plugin:dialog|save")).toEqual([]);
  });

  it("prints the conditions, the saved combined rating and the pay for the stored dependants", async () => {
    const { fake, state } = backend([cond(1, "Knee", 30), cond(2, "Back", 20)]);
    state.profile = JSON.stringify({ spouse: true, dependentParents: 1, vre: { monthlyCents: 5 } });
    let printed = "";
    fake.answer("plugin:dialog|save", "/home/me/Benefits summary.pdf").answer("export_journal_pdf", () => {
      printed = document.getElementById("print-root")!.textContent ?? "";
      return null;
    });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    // The rating card has reported 20 (two saved ratings in the canned calculator).
    await waitFor(() => expect(fake.callsOf("monthly_pay").at(-1)).toMatchObject({ input: { combined: 20 } }));
    fireEvent.click(screen.getByRole("button", { name: "Benefits summary PDF…" }));
    await waitFor(() => expect(fake.callsOf("export_journal_pdf")).toEqual([{ destPath: "/home/me/Benefits summary.pdf" }]));
    expect(fake.callsOf("plugin:dialog|save")).toEqual([
      { options: { title: "Save benefits summary PDF", defaultPath: "Benefits summary.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } },
    ]);
    expect(fake.callsOf("monthly_pay").at(-1)).toEqual({
      input: { combined: 20, spouse: true, spouseAa: false, childrenUnder18: 0, childrenSchool: 0, dependentParents: 1, smcLevel: null, smcK: 0 },
    });
    expect(printed).toContain("Benefits Summary");
    expect(printed).toContain("Knee");
    expect(printed).toContain("$1,234.56");
    expect(screen.queryByRole("alert")).toBeNull();
    expect((await screen.findByRole("status")).textContent).toBe("Saved /home/me/Benefits summary.pdf");
  });

  it("shows a print failure", async () => {
    const { fake } = backend([cond(1, "Knee", 30)]);
    fake.answer("plugin:dialog|save", "/x.pdf").fail("export_journal_pdf", { kind: "io", message: "PDF export failed: no file printer is available" });
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Benefits summary PDF…" }));
    expect((await screen.findByRole("alert")).textContent).toBe("PDF export failed: no file printer is available");
    expect(screen.queryByText(/^Saved /)).toBeNull();
  });
});

describe("evidence checklist", () => {
  it.each([
    ["a private record and a C&P exam", [doc(1, "a", "Private Medical Records")], [appt(1, "C&P Exam")], [false, false, true, false, false, false, true]],
    ["an extra category counts", [doc(1, "a", "Other", null, ["Other", "Nexus Letters / DBQs"])], [], [false, false, false, true, false, false, false]],
    ["an appointment of another type", [], [appt(1, "Primary care")], [false, false, false, false, false, false, false]],
  ])("%s", (_label, docs, appts, expected) => {
    expect(gatheredEvidence(docs, appts)).toEqual(expected);
  });

  it("draws the severity trend once two linked entries have a severity", async () => {
    const entry = (id: number, severity: number | null) => ({ id, entryDate: `2025-0${id}-01`, createdAt: "", editedAt: null, condition: null, relatedConditionId: 1, severity, description: `Entry ${id}`, impact: null, durationHours: null });
    const { fake } = backend([cond(1, "Knee")]);
    fake.answer("list_symptom_entries", [entry(1, 4), entry(2, null), entry(3, 7)]);
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show linked items: Knee" }));
    await screen.findByText("Severity trend");
    expect(screen.getByRole("img", { name: "Symptom severity over time" })).toBeTruthy();
    expect(screen.getByText("Symptom entries (3)")).toBeTruthy();
  });

  it("counts 2 of 7 for a private record and a C&P exam", async () => {
    const { fake } = backend([cond(1, "Knee")]);
    fake.answer("list_documents", ({ filter }) => ((filter as { relatedConditionId?: number }).relatedConditionId ? [doc(3, "Ortho visit", "Private Medical Records", "2024-05-01")] : []));
    fake.answer("list_appointments", [appt(4, "C&P Exam")]);
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show linked items: Knee" }));
    await screen.findByText("2/7 gathered");
    expect(screen.getByText("Documents (1)")).toBeTruthy();
    expect(screen.getByText("Appointments (1)")).toBeTruthy();
  });
});

describe("combined rating card", () => {
  it("with what-if rows and no saved ratings shows their result and gives the pay card 0", async () => {
    const { fake } = backend([cond(1, "Knee")]);
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    const add = await screen.findByRole("button", { name: "+ What-if row (not saved)" });
    fireEvent.click(add);
    fireEvent.click(add);
    await screen.findByText("· incl. what-ifs", { exact: false });
    await waitFor(() => expect(fake.callsOf("combined_rating").at(-1)).toEqual({ ratings: [{ percent: 10, limb: null }, { percent: 10, limb: null }] }));
    expect(screen.getByRole("button", { name: /Combined rating/ }).textContent).toContain("20%");
    await waitFor(() => expect(fake.callsOf("monthly_pay").length).toBeGreaterThan(0));
    expect(fake.callsOf("monthly_pay").every((a) => (a.input as { combined: number }).combined === 0)).toBe(true);
  });

  it("sends saved ratings then what-ifs, and feeds the pay card the saved result alone", async () => {
    const { fake } = backend([cond(1, "Left knee", 30, "left-leg"), cond(2, "Tinnitus", 10)]);
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    await waitFor(() => expect(fake.callsOf("monthly_pay").at(-1)).toMatchObject({ input: { combined: 20 } }));
    fireEvent.click(screen.getByRole("button", { name: "+ What-if row (not saved)" }));
    fireEvent.change(screen.getByLabelText("What-if row 1 limb"), { target: { value: "right-leg" } });
    await waitFor(() =>
      expect(fake.callsOf("combined_rating")).toContainEqual({
        ratings: [
          { percent: 30, limb: "left-leg" },
          { percent: 10, limb: null },
          { percent: 10, limb: "right-leg" },
        ],
      }),
    );
    expect(fake.callsOf("monthly_pay").every((a) => (a.input as { combined: number }).combined !== 30)).toBe(true);
    expect(screen.getByText("L leg")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove what-if row" }));
    await waitFor(() => expect(screen.queryByText("· incl. what-ifs", { exact: false })).toBeNull());
  });
});

describe("combined rating answers", () => {
  it("shows the answer for the latest inputs even when an older one arrives last", async () => {
    const { fake } = backend([cond(1, "Knee")]);
    const waiting: ((v: unknown) => void)[] = [];
    fake.answer("combined_rating", () => new Promise((resolve) => waiting.push(resolve)));
    renderWith(fake, <BenefitsPanel {...panelProps} />);
    const add = await screen.findByRole("button", { name: "+ What-if row (not saved)" });
    fireEvent.click(add);
    await waitFor(() => expect(waiting).toHaveLength(1));
    fireEvent.click(add);
    await waitFor(() => expect(waiting).toHaveLength(2));
    const answer = (combined: number) => ({ combined, raw: combined, bilateralApplied: false, bilateralValue: null });
    const card = screen.getByRole("button", { name: /Combined rating/ });
    await act(async () => waiting[1](answer(20)));
    await waitFor(() => expect(card.textContent).toContain("20%"));
    await act(async () => waiting[0](answer(10)));
    // Every promise reaction of the late answer has run before the next task.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(card.textContent).toContain("20%");
  });
});

describe("monthly pay card", () => {
  it("keeps the controls off until the profile is read, then lays it over the defaults", async () => {
    const { fake, state } = backend();
    state.profile = JSON.stringify({ spouse: true, childrenUnder18: 2 });
    fake.hold("get_pay_profile");
    renderWith(fake, <MonthlyPayCard combined={50} />);
    expect(screen.getByRole("checkbox", { name: "Spouse" })).toHaveProperty("disabled", true);
    expect(fake.callsOf("monthly_pay")).toEqual([]);
    fake.settle("get_pay_profile", { value: state.profile });
    await waitFor(() => expect(screen.getByRole("checkbox", { name: "Spouse" })).toHaveProperty("checked", true));
    await waitFor(() =>
      expect(fake.callsOf("monthly_pay")).toEqual([
        { input: { combined: 50, spouse: true, spouseAa: false, childrenUnder18: 2, childrenSchool: 0, dependentParents: 0, smcLevel: null, smcK: 0 } },
      ]),
    );
    expect(screen.getByRole("button", { name: /Monthly compensation/ }).textContent).toContain("$1,234.56/mo");
    expect(screen.getByText(/50% rating: \$1,000.00 · dependents \+\$234.56/)).toBeTruthy();
  });

  it("saves three quick changes once, keeps unknown fields, and clears A&A with the spouse", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake, state } = backend();
    state.profile = JSON.stringify({ bah: { zip: "92101", grade: "E-5", withDependents: true }, later: "kept" });
    renderWith(fake, <MonthlyPayCard combined={50} />);
    const spouse = screen.getByRole("checkbox", { name: "Spouse" });
    await waitFor(() => expect(spouse).toHaveProperty("disabled", false));
    fireEvent.click(spouse);
    await act(() => vi.advanceTimersByTimeAsync(100));
    fireEvent.click(screen.getByRole("checkbox", { name: "Spouse A&A" }));
    await act(() => vi.advanceTimersByTimeAsync(100));
    fireEvent.click(spouse);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(fake.callsOf("set_pay_profile")).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(150));
    await waitFor(() => expect(fake.callsOf("set_pay_profile")).toHaveLength(1));
    expect(JSON.parse(state.profile!)).toEqual({
      bah: { zip: "92101", grade: "E-5", withDependents: true },
      later: "kept",
      spouse: false,
      spouseAa: false,
      childrenUnder18: 0,
      childrenSchool: 0,
      dependentParents: 0,
      smcLevel: "",
      smcK: 0,
    });
  });

  it("saves a pending change at once when the panel closes", async () => {
    const { fake, state } = backend();
    const view = renderWith(fake, <MonthlyPayCard combined={50} />);
    await waitFor(() => expect(screen.getByRole("checkbox", { name: "Spouse" })).toHaveProperty("disabled", false));
    fireEvent.change(screen.getByLabelText("Children under 18"), { target: { value: "3" } });
    view.unmount();
    await waitFor(() => expect(fake.callsOf("set_pay_profile")).toHaveLength(1));
    expect(JSON.parse(state.profile!)).toMatchObject({ childrenUnder18: 3 });
  });

  it("saves nothing after a failed profile read, but still computes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake } = backend();
    fake.fail("get_pay_profile", { kind: "database", message: "Database error: disk I/O error" });
    const view = renderWith(fake, <MonthlyPayCard combined={50} />);
    await screen.findByText(/couldn't be read \(Database error: disk I\/O error\), so changes here aren't saved/);
    fireEvent.click(screen.getByRole("checkbox", { name: "Spouse" }));
    await waitFor(() => expect(fake.callsOf("monthly_pay").at(-1)).toMatchObject({ input: { spouse: true } }));
    view.unmount();
    // Past the save delay: a save still waiting would have been sent.
    await act(() => vi.advanceTimersByTimeAsync(PAY_SAVE_DELAY_MS * 2));
    expect(fake.callsOf("set_pay_profile")).toEqual([]);
  });

  it.each([
    ["below 30 without SMC", 20, "", true],
    ["below 30 with an SMC level", 20, "L", false],
    ["at 30", 30, "", false],
  ])("notes that dependant additions start at 30%%: %s", async (_label, combined, smcLevel, shown) => {
    const { fake, state } = backend();
    state.profile = JSON.stringify({ smcLevel });
    fake.answer("monthly_pay", { ...PAY, dependentsCents: 0, smcKExcluded: smcLevel !== "" });
    renderWith(fake, <MonthlyPayCard combined={combined} />);
    await screen.findByText(/50% rating: \$1,000.00/);
    expect(screen.queryByText(/dependent additions apply from 30% up/) !== null).toBe(shown);
  });

  it("shows a pay failure in red and clears the figure", async () => {
    const { fake } = backend();
    fake.fail("monthly_pay", { kind: "validation", message: "Rating must be a multiple of 10 from 0 to 100." });
    renderWith(fake, <MonthlyPayCard combined={55} />);
    await screen.findByText("Rating must be a multiple of 10 from 0 to 100.");
    expect(screen.getByRole("button", { name: /Monthly compensation/ }).textContent).not.toContain("/mo");
  });
});

const BAH = { mha: "CA038", mhaName: "San Diego, CA", grade: "E-5", withDependents: true, monthlyCents: 300000, effective: "January 1, 2026" };

describe("housing card", () => {
  it("asks the native side on Enter even with four digits, and shows its message", async () => {
    const { fake } = backend();
    fake.fail("bah_lookup", { kind: "validation", message: "ZIP code must be 5 digits." });
    renderWith(fake, <HousingCard />);
    const zip = screen.getByLabelText("ZIP code");
    fireEvent.change(zip, { target: { value: "92a10" } });
    expect(zip).toHaveProperty("value", "9210");
    expect(screen.getByRole("button", { name: "Look up" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(zip, { key: "Enter" });
    await screen.findByText("ZIP code must be 5 digits.");
    expect(fake.callsOf("bah_lookup")).toEqual([{ zip: "9210", grade: "E-5", withDependents: true }]);
  });

  it("estimates a term from the E-5 rate at the chosen percentage and pins it over the stored profile", async () => {
    const { fake, state } = backend();
    state.profile = JSON.stringify({ spouse: true });
    fake.answer("bah_lookup", BAH);
    renderWith(fake, <HousingCard />);
    fireEvent.click(screen.getByRole("button", { name: "Estimate" }));
    await screen.findByText("Enter the school's 5-digit ZIP above first.");
    fireEvent.change(screen.getByLabelText("ZIP code"), { target: { value: "92101" } });
    fireEvent.click(screen.getByRole("button", { name: "Estimate" }));
    await screen.findByText("Enter the term start and end dates.");
    fireEvent.change(screen.getByLabelText("Term starts"), { target: { value: "12/16/2025" } });
    fireEvent.change(screen.getByLabelText("Term ends"), { target: { value: "08/20/2025" } });
    fireEvent.click(screen.getByRole("button", { name: "Estimate" }));
    await screen.findByText("The term start must be before its end.");
    fireEvent.change(screen.getByLabelText("Term starts"), { target: { value: "08/20/2025" } });
    fireEvent.change(screen.getByLabelText("Term ends"), { target: { value: "12/15/2025" } });
    fireEvent.change(screen.getByLabelText("GI Bill percentage (from your COE)"), { target: { value: "100" } });
    fireEvent.click(screen.getByRole("button", { name: "Estimate" }));
    await screen.findByText("$11,612.90");
    expect(screen.getByText(/3 full months and 2 prorated by day/)).toBeTruthy();
    expect(fake.callsOf("bah_lookup")).toEqual([{ zip: "92101", grade: "E-5", withDependents: true }]);
    const gi = screen.getByRole("form", { name: "GI Bill housing estimate (school term)" });
    fireEvent.click(within(gi).getByRole("button", { name: "Show on Benefits summary" }));
    await within(gi).findByRole("button", { name: "Remove from Benefits summary" });
    expect(JSON.parse(state.profile!)).toEqual({ spouse: true, giBill: { zip: "92101", start: "2025-08-20", end: "2025-12-15", pct: 100 } });
  });

  it("fills the VR&E amount for four dependants and pins it; a failed write pins nothing", async () => {
    const { fake, state } = backend();
    renderWith(fake, <HousingCard />);
    const amount = screen.getByLabelText("Monthly amount");
    expect(amount).toHaveProperty("value", "812.84");
    fireEvent.change(screen.getByLabelText("Dependents"), { target: { value: "4" } });
    expect(amount).toHaveProperty("value", "1361.31");
    fireEvent.change(screen.getByLabelText("Enrollment"), { target: { value: "half" } });
    expect(amount).toHaveProperty("value", (595.16 + 2 * 44.42).toFixed(2));
    fake.fail("set_pay_profile", { kind: "database", message: "Database error: full" });
    fireEvent.keyDown(amount, { key: "Enter" });
    await screen.findByText("Database error: full");
    expect(screen.queryByText(/on the Benefits summary\./)).toBeNull();
    fake.answer("set_pay_profile", (a) => {
      state.profile = a.json as string;
      return null;
    });
    fireEvent.change(amount, { target: { value: "1,200.5x" } });
    expect(amount).toHaveProperty("value", "1200.5");
    fireEvent.click(within(screen.getByRole("region", { name: "VR&E subsistence (Chapter 31)" })).getByRole("button", { name: "Show on Benefits summary" }));
    await screen.findByText(/on the Benefits summary\./);
    expect(JSON.parse(state.profile!)).toEqual({ vre: { monthlyCents: 120050 } });
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(JSON.parse(state.profile!)).toEqual({ vre: null }));
    expect(amount).toHaveProperty("value", "");
  });

  it("fills the fields from the pinned entries and offers to unpin the matching lookup", async () => {
    const { fake, state } = backend();
    state.profile = JSON.stringify({ bah: { zip: "10001", grade: "O-3", withDependents: false }, giBill: { zip: "99999", start: "2026-01-12", end: "2026-05-08", pct: 70 }, vre: { monthlyCents: 100824 } });
    fake.answer("bah_lookup", { ...BAH, grade: "O-3", withDependents: false });
    renderWith(fake, <HousingCard />);
    await waitFor(() => expect(screen.getByLabelText("ZIP code")).toHaveProperty("value", "10001"));
    expect(screen.getByLabelText("Pay grade")).toHaveProperty("value", "O-3");
    expect(screen.getByLabelText("Term starts")).toHaveProperty("value", "01/12/2026");
    expect(screen.getByLabelText("GI Bill percentage (from your COE)")).toHaveProperty("value", "70");
    expect(screen.getByLabelText("Monthly amount")).toHaveProperty("value", "1008.24");
    fireEvent.click(screen.getByRole("button", { name: "Look up" }));
    fireEvent.click(await screen.findByRole("button", { name: "Unpin from Benefits summary" }));
    await screen.findByRole("button", { name: "Pin to Benefits summary" });
    expect(JSON.parse(state.profile!).bah).toBeNull();
  });
});

describe("file coverage card", () => {
  it("shows the gaps, the undated documents and the flagged copies", async () => {
    const { fake } = backend();
    fake
      .answer("get_service_periods", JSON.stringify([{ from: "2010-01-01", to: "2012-12-31" }]))
      .answer("list_documents", [doc(1, "a", "Other", "2010-03-15"), doc(2, "b", "Other", "2011-02-01"), doc(3, "c", "Other")])
      .answer("copy_integrity_flags", [{ documentId: 2, title: "STRs vol 1", statedPages: 40, presentPages: 1 }]);
    renderWith(fake, <FileCoverageCard />);
    await screen.findByText(/\(11 months\)\./);
    expect(screen.getByText(/\(22 months\)\./)).toBeTruthy();
    expect(screen.getByRole("img", { name: "Document date coverage across service periods" })).toBeTruthy();
    expect(screen.getByText(/1 imported document has no “date on document”/)).toBeTruthy();
    expect(screen.getByText(/“STRs vol 1”: its text mentions “page … of 40” but this copy has 1 readable page\./)).toBeTruthy();
  });

  it("stores every edit as the whole list, in order", async () => {
    const { fake } = backend();
    renderWith(fake, <FileCoverageCard />);
    await waitFor(() => expect(fake.callsOf("get_service_periods")).toHaveLength(1));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(screen.getByRole("button", { name: "+ Add service period" }));
    fireEvent.change(screen.getByLabelText("Service period 1 from"), { target: { value: "01/01/2010" } });
    await waitFor(() => expect(fake.callsOf("set_service_periods")).toHaveLength(2));
    expect(fake.callsOf("set_service_periods").map((a) => a.json)).toEqual(['[{"from":"","to":""}]', '[{"from":"2010-01-01","to":""}]']);
    expect(screen.queryByRole("img")).toBeNull();
  });

  it("stores nothing after a failed read of the periods", async () => {
    const { fake } = backend();
    fake.fail("get_service_periods", { kind: "database", message: "Database error: locked" });
    renderWith(fake, <FileCoverageCard />);
    await screen.findByText(/couldn't be read \(Database error: locked\)/);
    fireEvent.click(screen.getByRole("button", { name: "+ Add service period" }));
    fireEvent.change(screen.getByLabelText("Service period 1 from"), { target: { value: "01/01/2010" } });
    // The writes are queued on promises: all of them have run before the next task.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(fake.callsOf("set_service_periods")).toEqual([]);
  });

  it("says there are no gaps once loaded with dated documents inside valid periods", async () => {
    const { fake } = backend();
    fake
      .answer("get_service_periods", JSON.stringify([{ from: "2010-01-01", to: "2010-06-30" }, { from: "2012-01-01", to: "2012-03-01" }]))
      .answer("list_documents", [doc(1, "a", "Other", "2010-03-15")]);
    renderWith(fake, <FileCoverageCard />);
    await screen.findByText("No stretches of 6+ months without a dated document inside your service periods.");
  });
});
