// @vitest-environment jsdom
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Appointment, Condition, SymptomEntry } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import { printRootInEachTest, renderWith } from "../testSupport";
import { AppointmentsPanel } from "./AppointmentsPanel";

const KNEE: Condition = { id: 3, name: "Knee strain", isServiceConnected: true, vaRating: 20, bilateralLimb: null };

function appt(id: number, over: Partial<Appointment> = {}): Appointment {
  return { id, title: `Visit ${id}`, apptType: null, location: null, scheduledAt: "2030-07-15T13:00:00.000Z", notesBefore: null, notesAfter: null, relatedConditionId: null, ...over };
}

const UPCOMING = [appt(1, { title: "C&P Exam: knee/back", apptType: "C&P Exam", location: "VA clinic", relatedConditionId: 3, notesBefore: "Bring brace" }), appt(2, { title: "Dentist" })];
const PAST = [appt(3, { title: "Old visit", scheduledAt: "2020-01-02T15:00:00.000Z" }), appt(4, { title: "Follow-up", scheduledAt: "2020-02-02T15:00:00.000Z", notesAfter: "X-ray ordered" })];

function backend() {
  return new FakeBackend().answer("list_appointments", (a) => (a.upcoming ? UPCOMING : PAST)).answer("list_conditions", [KNEE]);
}

printRootInEachTest();

const card = (title: string) => screen.getByRole("listitem", { name: title });

describe("AppointmentsPanel", () => {
  it("lists upcoming and past as the native side split them", async () => {
    const fake = backend();
    renderWith(fake, <AppointmentsPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "Upcoming (2)" });
    expect(screen.getByRole("heading", { name: "Past (2)" })).toBeTruthy();
    expect(fake.callsOf("list_appointments")).toEqual([
      { upcoming: true, relatedConditionId: null },
      { upcoming: false, relatedConditionId: null },
    ]);
    const exam = card("C&P Exam: knee/back");
    expect(exam.textContent).toContain("VA clinic · re: Knee strain");
    expect(exam.textContent).toContain("Bring/mention: Bring brace");
    expect(within(exam).getByRole("button", { name: /^Prep PDF/ })).toBeTruthy();
    // Past: no packet; the add-notes button only without after-notes.
    expect(within(card("Old visit")).queryByRole("button", { name: /^Prep PDF/ })).toBeNull();
    expect(within(card("Old visit")).getByRole("button", { name: /This appointment has passed/ })).toBeTruthy();
    expect(within(card("Follow-up")).queryByRole("button", { name: /This appointment has passed/ })).toBeNull();
    expect(card("Follow-up").textContent).toContain("What happened: X-ray ordered");
  });

  it("the add-notes button opens the form with the cursor in the after-notes", async () => {
    renderWith(backend(), <AppointmentsPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "Upcoming (2)" });
    fireEvent.click(within(card("Old visit")).getByRole("button", { name: /This appointment has passed/ }));
    expect(screen.getByRole("heading", { name: "Edit appointment" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText("After: what happened"));
  });

  it("empty lists say so", async () => {
    renderWith(new FakeBackend().answer("list_appointments", []).answer("list_conditions", []), <AppointmentsPanel onDataChanged={() => {}} />);
    await screen.findByText("No upcoming appointments.");
    expect(screen.getByText("No past appointments yet.")).toBeTruthy();
  });

  it("a new appointment: form refusals, the native side's refusal, then a save", async () => {
    const fake = backend().fail("create_appointment", { kind: "validation", message: "Title is required." });
    renderWith(fake, <AppointmentsPanel onDataChanged={() => {}} startWithNew />);
    expect(screen.getByRole("heading", { name: "New appointment" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText("Title"));
    fireEvent.click(screen.getByRole("button", { name: "Add appointment" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Please enter a title.");
    // A refusal goes as soon as its field holds what it asked for.
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "  Sleep study " } });
    expect(screen.queryByText("Please enter a title.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add appointment" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Please pick a date and time.");
    fireEvent.change(screen.getByLabelText("Date & time"), { target: { value: "7/15/2030" } });
    expect(screen.queryByText("Please pick a date and time.")).toBeNull();
    expect(screen.getByLabelText("Date & time").getAttribute("aria-invalid")).toBeNull();
    // The time is its own field, and is asked for on its own.
    fireEvent.click(screen.getByRole("button", { name: "Add appointment" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Please pick a date and time.");
    expect(document.activeElement).toBe(screen.getByLabelText("Time"));
    fireEvent.change(screen.getByLabelText("Time"), { target: { value: "09:00" } });
    expect(screen.queryByText("Please pick a date and time.")).toBeNull();
    fireEvent.change(screen.getByLabelText("Type"), { target: { value: "VA Medical" } });
    fireEvent.change(screen.getByLabelText("Related condition"), { target: { value: "3" } });
    fireEvent.click(screen.getByRole("button", { name: "Add appointment" }));
    await screen.findByText("Title is required.");
    expect(screen.getByRole("heading", { name: "New appointment" })).toBeTruthy();
    fake.answer("create_appointment", (a) => ({ ...appt(9), ...(a.new as object) }));
    fireEvent.click(screen.getByRole("button", { name: "Add appointment" }));
    await screen.findByRole("heading", { name: "Upcoming (2)" });
    expect(fake.callsOf("create_appointment").at(-1)).toEqual({
      new: { title: "Sleep study", apptType: "VA Medical", location: null, scheduledAt: new Date(2030, 6, 15, 9, 0).toISOString(), notesBefore: null, notesAfter: null, relatedConditionId: 3 },
    });
  });

  it("exports the calendar file under a safe name", async () => {
    const fake = backend().answer("plugin:dialog|save", "/home/me/exam.ics").answer("export_appointment_ics", null);
    renderWith(fake, <AppointmentsPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "Upcoming (2)" });
    fireEvent.click(within(card("C&P Exam: knee/back")).getByRole("button", { name: /^Export \.ics/ }));
    await screen.findByText("Saved /home/me/exam.ics");
    expect(fake.callsOf("plugin:dialog|save")).toEqual([
      { options: { title: "Export appointment (.ics)", defaultPath: "C&P Exam_ knee_back.ics", filters: [{ name: "Calendar", extensions: ["ics"] }] } },
    ]);
    expect(fake.callsOf("export_appointment_ics")).toEqual([{ id: 1, destPath: "/home/me/exam.ics" }]);
  });

  it("a cancelled save dialog does nothing", async () => {
    const fake = backend().answer("plugin:dialog|save", null);
    renderWith(fake, <AppointmentsPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "Upcoming (2)" });
    fireEvent.click(within(card("Dentist")).getByRole("button", { name: /^Export \.ics/ }));
    await waitFor(() => expect(fake.callsOf("plugin:dialog|save")).toHaveLength(1));
    expect(fake.names()).not.toContain("export_appointment_ics");
  });

  it.each([
    ["with a condition", "C&P Exam: knee/back", [{ filter: { relatedConditionId: 3 } }], "Appointment packet - C&P Exam_ knee_back.pdf", ["Symptom journal: Knee strain", "2. "]],
    ["without a condition", "Dentist", [], "Appointment packet - Dentist.pdf", []],
  ])("prints the packet %s", async (_, title, listCalls, file, texts) => {
    const entries: SymptomEntry[] = [
      { id: 5, entryDate: "2030-01-05", createdAt: "2030-01-05T10:00:00Z", editedAt: null, condition: "Knee strain", relatedConditionId: 3, severity: 6, description: "Later", impact: null, durationHours: null },
      { id: 6, entryDate: "2030-01-02", createdAt: "2030-01-02T10:00:00Z", editedAt: null, condition: "Knee strain", relatedConditionId: 3, severity: null, description: "Earlier", impact: null, durationHours: null },
    ];
    let printed = "";
    const fake = backend()
      .answer("list_symptom_entries", entries)
      .answer("plugin:dialog|save", "/tmp/packet.pdf")
      .answer("export_journal_pdf", () => {
        printed = document.getElementById("print-root")!.textContent ?? "";
        return null;
      });
    renderWith(fake, <AppointmentsPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "Upcoming (2)" });
    fireEvent.click(within(card(title)).getByRole("button", { name: /^Prep PDF/ }));
    await screen.findByText("Saved /tmp/packet.pdf");
    expect(fake.callsOf("list_symptom_entries")).toEqual(listCalls);
    expect(fake.callsOf("plugin:dialog|save")[0]).toEqual({ options: { title: "Save appointment packet PDF", defaultPath: file, filters: [{ name: "PDF", extensions: ["pdf"] }] } });
    expect(printed).toContain("Appointment Packet");
    for (const t of texts) expect(printed).toContain(t);
    if (texts.length) expect(printed.indexOf("Earlier")).toBeLessThan(printed.indexOf("Later"));
    else expect(printed).not.toContain("Symptom journal");
  });

  it("deletes after confirming and shows failures in the red box", async () => {
    const fake = backend().fail("delete_appointment", { kind: "validation", message: "Appointment not found." });
    renderWith(fake, <AppointmentsPanel onDataChanged={() => {}} />);
    await screen.findByRole("heading", { name: "Upcoming (2)" });
    fireEvent.click(within(card("Dentist")).getByRole("button", { name: /^Delete/ }));
    const dialog = screen.getByRole("alertdialog", { name: "Delete this appointment?" });
    expect(dialog.textContent).toContain("“Dentist” will be permanently removed.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Appointment not found.");
    expect(fake.callsOf("delete_appointment")).toEqual([{ id: 2 }]);
  });
});
