// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Condition, Document, SymptomEntry } from "../../bridge";
import { FakeBackend } from "../../fakeBackend";
import { ApiProvider } from "../../shell/ApiContext";
import { documentRecord, renderWith } from "../../testSupport";
import { AppointmentsCard } from "./AppointmentsCard";
import { BenefitsSummaryCard } from "./BenefitsSummaryCard";
import { ClaimsDatesCard } from "./ClaimsDatesCard";
import { ClaimTrackerCard } from "./ClaimTrackerCard";
import { FeaturedDocumentsCard } from "./FeaturedDocumentsCard";
import { RecordRequestsCard } from "./RecordsCards";
import { SymptomTrackerCard } from "./SymptomTrackerCard";
import { TIMELINE_STEP, TimelineCard } from "./TimelineCard";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const NOW = new Date(2025, 2, 10, 12, 0, 0);
const now = () => NOW;
const noop = () => {};

const doc = (id: number, extra: Partial<Document> = {}) => documentRecord(id, `Doc ${id}`, extra);

const cond = (id: number, name: string, vaRating: number | null = null): Condition => ({ id, name, isServiceConnected: true, vaRating, bilateralLimb: null });

describe("featured documents", () => {
  it("shows at most twelve tiles and the pin placeholder only below twelve", () => {
    const { rerender } = renderWith(new FakeBackend(), <FeaturedDocumentsCard docs={Array.from({ length: 11 }, (_, i) => doc(i + 1))} onOpen={noop} onUnpin={noop} />);
    expect(screen.getAllByRole("button", { name: /^Doc \d+ Other$/ })).toHaveLength(11);
    expect(screen.getByText("Pin a document to feature it")).toBeTruthy();
    rerender(
      <ApiProvider api={new FakeBackend().api}>
        <FeaturedDocumentsCard docs={Array.from({ length: 13 }, (_, i) => doc(i + 1))} onOpen={noop} onUnpin={noop} />
      </ApiProvider>,
    );
    expect(screen.getAllByRole("button", { name: /^Doc \d+ Other$/ })).toHaveLength(12);
    expect(screen.queryByRole("button", { name: "Doc 13 Other" })).toBeNull();
    expect(screen.queryByText("Pin a document to feature it")).toBeNull();
  });

  it("opens and unpins through the main window; an unreadable image says so", async () => {
    const opened: number[] = [];
    const unpinned: number[] = [];
    const fake = new FakeBackend().fail("read_document_blob", { kind: "io", message: "File error: gone" });
    renderWith(fake, <FeaturedDocumentsCard docs={[doc(4, { mimeType: "image/png", fileBlobPath: "blobs/x.trb" }), doc(5, { mimeType: "application/pdf", fileBlobPath: "blobs/y.trb" })]} onOpen={(d) => opened.push(d.id)} onUnpin={(id) => unpinned.push(id)} />);
    expect(screen.getByText("Decrypting…")).toBeTruthy();
    expect(await screen.findByText("Preview unavailable")).toBeTruthy();
    expect(screen.getByText("No preview")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Open Doc 4"));
    fireEvent.click(screen.getByRole("button", { name: "Unpin Doc 5 from featured" }));
    expect([opened, unpinned]).toEqual([[4], [5]]);
  });
});

describe("appointments", () => {
  const at = (d: number, h: number) => new Date(2025, 2, d, h).toISOString();
  const fake = () =>
    new FakeBackend().answer("list_appointments", [
      { id: 1, title: "Past visit", apptType: null, location: null, scheduledAt: at(3, 9), notesBefore: null, notesAfter: null, relatedConditionId: null },
      { id: 2, title: "C&P exam", apptType: null, location: "VA clinic", scheduledAt: at(12, 9), notesBefore: null, notesAfter: null, relatedConditionId: null },
      { id: 3, title: "Hearing test", apptType: null, location: null, scheduledAt: at(12, 14), notesBefore: null, notesAfter: null, relatedConditionId: null },
    ]);

  it("lists the upcoming ones, keeps the chosen view, and steps weeks and months", async () => {
    const f = fake();
    const opened: string[] = [];
    renderWith(f, <AppointmentsCard dataVersion={0} onOpenPanel={() => opened.push("panel")} onAddAppointment={() => opened.push("new")} now={now} />);
    expect(await screen.findByText("C&P exam")).toBeTruthy();
    expect(screen.queryByText("Past visit")).toBeNull();
    expect(f.callsOf("list_appointments")).toEqual([{ upcoming: null, relatedConditionId: null }]);

    fireEvent.click(screen.getByRole("button", { name: "Week" }));
    expect(localStorage.getItem("larkspindle.appts.view")).toBe("week");
    expect(screen.getByText("Next appointment")).toBeTruthy();
    const day = screen.getByRole("button", { name: "Wednesday, March 12, 2025: 2 appointments" });
    expect(day.getAttribute("title")).toBe("2 appointments");
    expect(screen.getByRole("button", { name: "Monday, March 10, 2025 (today)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next week" }));
    expect(screen.getByTitle("Back to this week").textContent).toBe("March 16–22, 2025");
    fireEvent.click(screen.getByTitle("Back to this week"));
    expect(screen.getByTitle("Back to this week").textContent).toBe("March 9–15, 2025");

    fireEvent.click(screen.getByRole("button", { name: "Add an appointment" }));
    fireEvent.click(screen.getByText("Next appointment").closest("button")!);
    expect(opened).toEqual(["new", "panel"]);
  });

  it("steps the month view across the year and marks the days with appointments", async () => {
    localStorage.setItem("larkspindle.appts.view", "month");
    renderWith(fake(), <AppointmentsCard dataVersion={0} onOpenPanel={noop} onAddAppointment={noop} now={now} />);
    expect(await screen.findByLabelText("Wednesday, March 12, 2025: 2 appointments")).toBeTruthy();
    expect(screen.getByText("March 2025")).toBeTruthy();
    const next = screen.getByLabelText("Next month");
    for (let i = 0; i < 10; i++) fireEvent.click(next);
    expect(screen.getByText("January 2026")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Previous month"));
    expect(screen.getByText("December 2025")).toBeTruthy();
  });

  it("reads a bad stored view as the list, and a failed load as no appointments", async () => {
    localStorage.setItem("larkspindle.appts.view", "agenda");
    renderWith(new FakeBackend().fail("list_appointments", { kind: "database", message: "Database error: busy" }), <AppointmentsCard dataVersion={0} onOpenPanel={noop} onAddAppointment={noop} now={now} />);
    expect(screen.getByRole("button", { name: "List" }).getAttribute("aria-pressed")).toBe("true");
    expect(await screen.findByText("No upcoming appointments.")).toBeTruthy();
  });
});

describe("claims & dates", () => {
  it("adds a filed claim with the trimmed texts, refusing a filing date after today", async () => {
    let changed = 0;
    const fake = new FakeBackend().answer("list_deadlines", []).answer("create_deadline", ({ new: n }) => ({ id: 1, ...(n as object), relatedConditionId: null, done: false, createdAt: "" }) as never);
    renderWith(fake, <ClaimsDatesCard dataVersion={0} onChanged={() => changed++} now={now} />);
    await screen.findByText(/Track a claim you filed/);
    fireEvent.click(screen.getByRole("button", { name: "+ Add" }));
    const add = screen.getByRole("button", { name: "Add" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("What did you file?"), { target: { value: "  Increased rating (back) " } });
    const date = screen.getByLabelText("Date filed");
    // The calendar offers no day after today.
    fireEvent.click(screen.getByTitle("Choose date: Date filed"));
    expect(screen.getByRole("gridcell", { name: "Tuesday, March 11, 2025" }).getAttribute("aria-disabled")).toBe("true");
    expect(screen.getByRole("gridcell", { name: "Monday, March 10, 2025" }).getAttribute("aria-disabled")).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.change(date, { target: { value: "03/11/2025" } });
    expect(add.disabled).toBe(true);
    expect(screen.getByText("A filing date can't be after today.")).toBeTruthy();
    fireEvent.change(date, { target: { value: "03/10/2025" } });
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    await waitFor(() => expect(changed).toBe(1));
    expect(fake.callsOf("create_deadline")).toEqual([{ new: { title: "Increased rating (back)", dueDate: "2025-03-10", source: null, kind: "filed" } }]);
    expect(screen.queryByLabelText("What did you file?")).toBeNull();
    expect(fake.callsOf("list_deadlines")).toHaveLength(2);
    // The keyboard's place: back on the button that opened the form.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "+ Add" })));
  });

  it("marks done, deletes, and shows a failure in its own line while the list stays", async () => {
    const fake = new FakeBackend()
      .answer("list_deadlines", [{ id: 7, title: "Send evidence", dueDate: "2025-03-20", source: "VA letter", relatedConditionId: null, done: false, createdAt: "", kind: "due" }])
      .answer("set_deadline_done", null)
      .fail("delete_deadline", { kind: "validation", message: "Deadline not found." });
    renderWith(fake, <ClaimsDatesCard dataVersion={0} onChanged={noop} now={now} />);
    expect(await screen.findByText("in 10 days")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Mark as handled: Send evidence" }));
    await waitFor(() => expect(fake.callsOf("set_deadline_done")).toEqual([{ id: 7, done: true }]));
    fireEvent.click(screen.getByRole("button", { name: "Delete Send evidence" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Deadline not found.");
    expect(screen.getByText("Send evidence")).toBeTruthy();
  });
});

describe("records you requested", () => {
  it("logs a request and sends today's date only for received and partial", async () => {
    const list = [
      { id: 1, what: "C-file", source: "VA (FOIA / Privacy Act)", requestedOn: "2025-01-09", reference: "FOIA-12", status: "waiting", receivedOn: null, notes: null, createdAt: "" },
      { id: 2, what: "STRs", source: "NPRC", requestedOn: "2024-12-01", reference: null, status: "partial", receivedOn: "2025-02-01", notes: null, createdAt: "" },
    ];
    const fake = new FakeBackend()
      .answer("list_record_requests", list)
      .answer("set_record_request_status", null)
      .answer("create_record_request", ({ new: n }) => ({ ...list[0], ...(n as object), id: 3 }) as never);
    renderWith(fake, <RecordRequestsCard dataVersion={0} onChanged={noop} now={now} />);
    expect(await screen.findByText("60 days")).toBeTruthy();
    expect(screen.getByText(/1 still outstanding\./)).toBeTruthy();
    const first = screen.getByRole("group", { name: "Actions for C-file" });
    fireEvent.click(within(first).getByRole("button", { name: "Partly received" }));
    // Its buttons change with the status: focus stays on the request.
    expect(document.activeElement).toBe(screen.getByRole("listitem", { name: "C-file" }));
    fireEvent.click(within(screen.getByRole("group", { name: "Actions for STRs" })).getByRole("button", { name: "Still waiting" }));
    await waitFor(() => expect(fake.callsOf("set_record_request_status")).toHaveLength(2));
    expect(fake.callsOf("set_record_request_status")).toEqual([
      { id: 1, status: "partial", receivedOn: "2025-03-10" },
      { id: 2, status: "waiting", receivedOn: null },
    ]);

    fireEvent.click(screen.getByRole("button", { name: "+ Add" }));
    expect((screen.getByLabelText("Date you sent the request") as HTMLInputElement).value).toBe("03/10/2025");
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("What did you ask for?"), { target: { value: " DD-214 " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Who did you ask?"), { target: { value: "milConnect / DPRIS" } });
    fireEvent.change(screen.getByLabelText("Date you sent the request"), { target: { value: "" } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Date you sent the request"), { target: { value: "03/01/2025" } });
    fireEvent.click(save);
    await waitFor(() => expect(fake.callsOf("create_record_request")).toEqual([{ new: { what: "DD-214", source: "milConnect / DPRIS", requestedOn: "2025-03-01", reference: null } }]));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "+ Add" })));
  });
});

describe("claim tracker", () => {
  const stored = '{"stages":[{"id":"abc1234","label":"Claim received","date":"2025-01-05","done":true}]}';

  it("a failed load shows the error and a retry, offers no editing, and writes nothing", async () => {
    const fake = new FakeBackend().fail("get_claim_tracker", { kind: "database", message: "Database error: disk I/O error" });
    renderWith(fake, <ClaimTrackerCard />);
    expect(await screen.findByText("Database error: disk I/O error")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add the standard VA claim stages" })).toBeNull();
    expect(screen.queryByLabelText("New stage")).toBeNull();
    fake.answer("get_claim_tracker", stored);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("Claim received")).toBeTruthy();
    expect(fake.callsOf("set_claim_tracker")).toEqual([]);
  });

  it("leaves unreadable stored text alone until the user replaces it", async () => {
    const fake = new FakeBackend().answer("get_claim_tracker", "{stages: oops").answer("set_claim_tracker", null);
    renderWith(fake, <ClaimTrackerCard />);
    expect(await screen.findByText("Your saved claim tracker can't be read.")).toBeTruthy();
    expect(screen.getByText("{stages: oops")).toBeTruthy();
    expect(screen.queryByLabelText("New stage")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Start a new claim tracker" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep it" }));
    expect(fake.callsOf("set_claim_tracker")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Start a new claim tracker" }));
    fireEvent.click(screen.getByRole("button", { name: "Replace it" }));
    expect(await screen.findByRole("button", { name: "Add the standard VA claim stages" })).toBeTruthy();
    expect(fake.callsOf("set_claim_tracker")).toEqual([{ json: '{"stages":[]}' }]);
  });

  it("saves each change whole; a failed save is shown and the stored list comes back", async () => {
    const fake = new FakeBackend().answer("get_claim_tracker", stored).answer("set_claim_tracker", null);
    renderWith(fake, <ClaimTrackerCard />);
    await screen.findByText("Claim received");
    fireEvent.change(screen.getByLabelText("New stage"), { target: { value: "  Initial review " } });
    fireEvent.change(screen.getByLabelText("Date of the new stage"), { target: { value: "02/01/2025" } });
    fireEvent.submit(screen.getByRole("form", { name: "Add a stage" }));
    await waitFor(() => expect(fake.callsOf("set_claim_tracker")).toHaveLength(1));
    const saved = JSON.parse(fake.callsOf("set_claim_tracker")[0].json as string);
    expect(saved.stages.map((s: { label: string; date: string; done: boolean }) => [s.label, s.date, s.done])).toEqual([
      ["Claim received", "2025-01-05", true],
      ["Initial review", "2025-02-01", false],
    ]);
    expect((screen.getByLabelText("New stage") as HTMLInputElement).value).toBe("");

    fake.fail("set_claim_tracker", { kind: "database", message: "Database error: database is locked" });
    fireEvent.click(screen.getByRole("button", { name: "Remove Initial review" }));
    expect(document.activeElement).toBe(screen.getByLabelText("New stage"));
    expect(await screen.findByText("Couldn't save the claim tracker: Database error: database is locked")).toBeTruthy();
    expect(screen.getByText("Initial review")).toBeTruthy();
  });
});

describe("symptom tracker", () => {
  const entry = (id: number, condition: string, entryDate: string, severity: number | null, description: string): SymptomEntry => ({
    id,
    entryDate,
    createdAt: `${entryDate}T10:00:00Z`,
    editedAt: null,
    condition,
    relatedConditionId: null,
    severity,
    description,
    impact: null,
    durationHours: null,
  });
  const tracker = '{"symptoms":[{"id":"s1","name":"Back pain","createdAt":"2025-01-01T00:00:00Z"}]}';

  it("shows each symptom's history and refuses a name tracked in another case", async () => {
    const fake = new FakeBackend()
      .answer("get_symptom_tracker", tracker)
      .answer("list_symptom_entries", [entry(1, "back pain", "2025-03-01", 4, "Stiff"), entry(2, "Back Pain", "2025-03-05", null, "Sore after drive"), entry(3, "Knee", "2025-03-06", 2, "x")])
      .answer("set_symptom_tracker", null);
    renderWith(fake, <SymptomTrackerCard dataVersion={0} onOpenJournal={noop} />);
    expect(await screen.findByText(/^2 journal entries · last/)).toBeTruthy();
    expect(screen.queryByText(/last severity/)).toBeNull();
    expect(fake.callsOf("list_symptom_entries")).toEqual([{ filter: {} }]);
    fireEvent.click(screen.getByRole("button", { name: "+ Track a symptom" }));
    fireEvent.change(screen.getByLabelText("Symptom"), { target: { value: " BACK PAIN " } });
    fireEvent.submit(screen.getByRole("form", { name: "Track a symptom" }));
    expect(screen.getByText('Already tracking "Back pain".')).toBeTruthy();
    expect(fake.callsOf("set_symptom_tracker")).toEqual([]);
    // Added, then stopped: each time the keyboard continues at "+ Track a symptom".
    fireEvent.change(screen.getByLabelText("Symptom"), { target: { value: "Knee" } });
    fireEvent.submit(screen.getByRole("form", { name: "Track a symptom" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "+ Track a symptom" })));
    screen.getByRole("button", { name: "Stop tracking Knee" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "Stop tracking Knee" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Stop tracking Knee" })).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "+ Track a symptom" }));
  });

  it("exports one group per tracked symptom, entries oldest first, and says where it saved", async () => {
    const root = document.createElement("div");
    root.id = "print-root";
    document.body.appendChild(root);
    let printed = "";
    const fake = new FakeBackend()
      .answer("get_symptom_tracker", '{"symptoms":[{"id":"s1","name":"Back pain","createdAt":""},{"id":"s2","name":"Tinnitus","createdAt":""}]}')
      .answer("list_symptom_entries", [entry(1, "back pain", "2025-03-05", 4, "Second"), entry(2, "Back pain", "2025-03-01", null, "First")])
      .answer("plugin:dialog|save", "/home/me/symptom-summary.pdf")
      .answer("export_journal_pdf", () => {
        printed = root.textContent ?? "";
        return null;
      });
    try {
      renderWith(fake, <SymptomTrackerCard dataVersion={0} onOpenJournal={noop} />);
      fireEvent.click(await screen.findByRole("button", { name: "Export symptoms" }));
      expect(await screen.findByText("Saved /home/me/symptom-summary.pdf")).toBeTruthy();
      expect(fake.callsOf("plugin:dialog|save")).toEqual([{ options: { title: "Export symptoms", defaultPath: "symptom-summary.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } }]);
      expect(fake.callsOf("export_journal_pdf")).toEqual([{ destPath: "/home/me/symptom-summary.pdf" }]);
      expect(printed.indexOf("Back pain")).toBeLessThan(printed.indexOf("Tinnitus"));
      expect(printed.indexOf("First")).toBeLessThan(printed.indexOf("Second"));
      expect(printed).toContain("No journal entries yet.");
    } finally {
      root.remove();
    }
  });

  it("a failed save is shown and keeps the list and the open form", async () => {
    const fake = new FakeBackend().answer("get_symptom_tracker", null).answer("list_symptom_entries", []).fail("set_symptom_tracker", { kind: "database", message: "Database error: full" });
    renderWith(fake, <SymptomTrackerCard dataVersion={0} onOpenJournal={noop} />);
    fireEvent.click(await screen.findByRole("button", { name: "Begin tracking" }));
    fireEvent.change(screen.getByLabelText("Symptom"), { target: { value: "Tinnitus" } });
    fireEvent.submit(screen.getByRole("form", { name: "Track a symptom" }));
    expect(await screen.findByText("Couldn't save the symptom tracker: Database error: full")).toBeTruthy();
    expect(screen.getByLabelText("Symptom")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop tracking Tinnitus" })).toBeNull();
  });

  it("a failed load is not editable and writes nothing", async () => {
    const fake = new FakeBackend().fail("get_symptom_tracker", { kind: "locked", message: "The vault is locked." }).answer("list_symptom_entries", []);
    renderWith(fake, <SymptomTrackerCard dataVersion={0} onOpenJournal={noop} />);
    expect(await screen.findByText("The vault is locked.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Begin tracking" })).toBeNull();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(fake.callsOf("set_symptom_tracker")).toEqual([]);
  });
});

describe("benefits summary", () => {
  const base = () =>
    new FakeBackend()
      .answer("list_conditions", [cond(1, "Back", 40), cond(2, "Knee", null), cond(3, "Tinnitus", 10)])
      .answer("combined_rating", { combined: 50, raw: 46, bilateralApplied: false, bilateralValue: null })
      .answer("monthly_pay", { monthlyCents: 110000, baseCents: 110000, baseLabel: "50%", dependentsCents: 0, smcKCents: 0, smcKExcluded: false, effective: "December 1, 2025" })
      .answer("bah_lookup", ({ grade }) => ({ mha: "X", mhaName: "X", grade: grade as string, withDependents: true, monthlyCents: grade === "E-5" ? 300000 : 250000, effective: "" }));

  it("formats the native figures, the pinned housing line and their sum", async () => {
    const fake = base().answer("get_pay_profile", '{"spouse":true,"giBill":{"zip":"98101","start":"2025-08-25","end":"2025-12-12","pct":60},"bah":{"zip":"22201","grade":"E-6","withDependents":true}}');
    renderWith(fake, <BenefitsSummaryCard dataVersion={0} onOpenConditions={noop} />);
    expect(await screen.findByRole("img", { name: "Combined rating 50 percent" })).toBeTruthy();
    expect(screen.getByText("$1,100.00/mo")).toBeTruthy();
    expect(screen.getByText("GI Bill housing")).toBeTruthy();
    expect(screen.getByText("$1,800.00/mo")).toBeTruthy();
    expect(screen.getByText("$2,900.00/mo")).toBeTruthy();
    expect(fake.callsOf("combined_rating")).toEqual([{ ratings: [{ percent: 40, limb: null }, { percent: 10, limb: null }] }]);
    expect(fake.callsOf("monthly_pay")[0]).toMatchObject({ input: { combined: 50, spouse: true } });
  });

  it("without ratings or housing invites the user; a failed read says so", async () => {
    const empty = new FakeBackend().answer("list_conditions", []).answer("get_pay_profile", "not json");
    const { unmount } = renderWith(empty, <BenefitsSummaryCard dataVersion={0} onOpenConditions={noop} />);
    expect(await screen.findByText(/Enter your VA ratings in Benefits & conditions/)).toBeTruthy();
    unmount();
    renderWith(base().fail("get_pay_profile", { kind: "database", message: "x" }), <BenefitsSummaryCard dataVersion={0} onOpenConditions={noop} />);
    expect(await screen.findByText(/Couldn't load your benefits summary right now/)).toBeTruthy();
  });
});

describe("timeline", () => {
  it("filters by disability and kind, flips the order, and says when a condition has nothing", async () => {
    const opened: string[] = [];
    const fake = new FakeBackend()
      .answer("list_documents", [doc(1, { title: "Knee MRI", docDate: "2024-05-01", relatedConditionId: 1 }), doc(2, { title: "Undated" })])
      .answer("list_symptom_entries", [{ id: 5, entryDate: "2025-02-01", createdAt: "", editedAt: null, condition: "knee", relatedConditionId: null, severity: 5, description: "Swelling", impact: null, durationHours: null }])
      .answer("list_appointments", [])
      .fail("list_deadlines", { kind: "database", message: "x" })
      .answer("list_conditions", [cond(1, "Knee"), cond(2, "Tinnitus")]);
    renderWith(fake, <TimelineCard dataVersion={0} onOpenDocument={(d) => opened.push(d.title)} onOpenPanel={(p) => opened.push(p)} now={now} />);
    expect(screen.getByText("Loading your timeline…")).toBeTruthy();
    await screen.findByText("Knee MRI");
    expect(screen.queryByText("Undated")).toBeNull();
    const select = screen.getByLabelText("Disability");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["All disabilities", "Knee (2)", "Tinnitus (0)"]);
    const region = screen.getByRole("region", { name: "Timeline items" });
    const titles = () => within(region).getAllByRole("listitem").map((li) => li.querySelector(".text-sm")!.textContent);
    expect(titles()).toEqual(["knee", "Knee MRI"]);
    fireEvent.click(screen.getByRole("button", { name: "Newest first" }));
    expect(titles()).toEqual(["Knee MRI", "knee"]);
    fireEvent.click(screen.getByRole("button", { name: "Documents 1" }));
    expect(screen.getByRole("button", { name: "Documents 1" }).getAttribute("title")).toBe("Show documents");
    expect(titles()).toEqual(["knee"]);
    fireEvent.click(screen.getByRole("button", { name: "Journals 1" }));
    expect(screen.getByText("Nothing to show. Turn a filter back on above.")).toBeTruthy();
    fireEvent.change(select, { target: { value: "2" } });
    expect(screen.getByText("No timeline items are linked to Tinnitus yet.")).toBeTruthy();
    fireEvent.change(select, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Journals 1" }));
    fireEvent.click(screen.getByRole("button", { name: /^knee/ }));
    expect(opened).toEqual(["journal"]);
  });

  it("puts a long list on the page a step at a time, counting what is not there yet as below", async () => {
    const total = 2 * TIMELINE_STEP + 50;
    const docs = Array.from({ length: total }, (_, i) => doc(i + 1, { title: `Note ${i + 1}`, docDate: `20${String(10 + (i % 15))}-01-0${1 + (i % 9)}` }));
    const fake = new FakeBackend().answer("list_documents", docs).answer("list_symptom_entries", []).answer("list_appointments", []).answer("list_deadlines", []).answer("list_conditions", []);
    renderWith(fake, <TimelineCard dataVersion={0} onOpenDocument={noop} onOpenPanel={noop} now={now} />);
    const region = await screen.findByRole("region", { name: "Timeline items" });
    // Hundreds of rows: role queries over them (each name and visibility
    // worked out again) would cost seconds a step, so the rows are counted and
    // the buttons found by their text.
    const items = () => region.querySelectorAll("li").length;
    expect(items()).toBe(TIMELINE_STEP);
    // Nothing is laid out under jsdom, so everything past the first step is what lies below.
    expect(screen.getByText(`${total - TIMELINE_STEP} older items below. Scroll the list to see them.`)).toBeTruthy();
    fireEvent.click(within(region).getByText(`Show ${TIMELINE_STEP} more`, { selector: "button" }));
    expect(items()).toBe(2 * TIMELINE_STEP);
    // The last step takes its button away and leaves the focus in the list.
    const last = within(region).getByText("Show 50 more", { selector: "button" });
    last.focus();
    fireEvent.click(last);
    expect(items()).toBe(total);
    expect(within(region).queryByText(/^Show \d+ more$/)).toBeNull();
    expect(document.activeElement).toBe(region);
    // Another order starts again from the first step.
    fireEvent.click(screen.getByText("Newest first", { selector: "button" }));
    expect(items()).toBe(TIMELINE_STEP);
  });

  it("reloads when the data version changes", async () => {
    const fake = new FakeBackend().answer("list_documents", []).answer("list_symptom_entries", []).answer("list_appointments", []).answer("list_deadlines", []).answer("list_conditions", []);
    const { rerender } = renderWith(fake, <TimelineCard dataVersion={0} onOpenDocument={noop} onOpenPanel={noop} now={now} />);
    expect(await screen.findByText(/As you add documents with dates/)).toBeTruthy();
    await act(async () =>
      rerender(
        <ApiProvider api={fake.api}>
          <TimelineCard dataVersion={1} onOpenDocument={noop} onOpenPanel={noop} now={now} />
        </ApiProvider>,
      ),
    );
    await waitFor(() => expect(fake.callsOf("list_documents")).toHaveLength(2));
  });
});
