// Local time to UTC and back for the appointment form. Runs in two zones
// (scripts/test.d/10-ui-unit): America/New_York and Europe/Berlin, whose
// daylight-saving changes fall on different days.
import { describe, expect, it } from "vitest";
import { appointmentFormValues, appointmentRecord, type AppointmentFormValues } from "./appointments";

const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;

// [local input, UTC sent] per zone: summer and winter mornings, the days of
// both changes, and the hour that does not exist (moved forward) or happens
// twice (the first one) on those days.
const CASES: Record<string, [string, string][]> = {
  "America/New_York": [
    ["2025-07-15T09:00", "2025-07-15T13:00:00.000Z"],
    ["2025-01-15T09:00", "2025-01-15T14:00:00.000Z"],
    ["2025-03-09T09:00", "2025-03-09T13:00:00.000Z"],
    ["2025-03-08T09:00", "2025-03-08T14:00:00.000Z"],
    ["2025-11-02T09:00", "2025-11-02T14:00:00.000Z"],
    ["2025-11-01T09:00", "2025-11-01T13:00:00.000Z"],
    ["2025-03-09T02:30", "2025-03-09T07:30:00.000Z"],
    ["2025-11-02T01:30", "2025-11-02T05:30:00.000Z"],
    ["2025-03-30T09:00", "2025-03-30T13:00:00.000Z"],
  ],
  "Europe/Berlin": [
    ["2025-07-15T09:00", "2025-07-15T07:00:00.000Z"],
    ["2025-01-15T09:00", "2025-01-15T08:00:00.000Z"],
    ["2025-03-30T09:00", "2025-03-30T07:00:00.000Z"],
    ["2025-03-29T09:00", "2025-03-29T08:00:00.000Z"],
    ["2025-10-26T09:00", "2025-10-26T08:00:00.000Z"],
    ["2025-10-25T09:00", "2025-10-25T07:00:00.000Z"],
    ["2025-03-30T02:30", "2025-03-30T01:30:00.000Z"],
    ["2025-10-26T02:30", "2025-10-26T00:30:00.000Z"],
    ["2025-03-09T09:00", "2025-03-09T08:00:00.000Z"],
  ],
};

const form = (when: string): AppointmentFormValues => {
  const [date, time] = when.split("T");
  return { title: "C&P Exam", apptType: "", date, time, location: "", conditionId: "", notesBefore: "", notesAfter: "" };
};
const when = (v: AppointmentFormValues) => `${v.date}T${v.time}`;

const sent = (when: string) => {
  const out = appointmentRecord(form(when));
  if ("error" in out) throw new Error(out.error);
  return out.record.scheduledAt;
};

describe(`appointment times in ${zone}`, () => {
  const cases = CASES[zone];

  it("runs in a zone with a table", () => {
    expect(Object.keys(CASES)).toContain(zone);
  });

  it.each(cases ?? [])("%s local is sent as %s", (local, utc) => {
    expect(sent(local)).toBe(utc);
  });

  it.each((cases ?? []).filter(([local]) => !/T0[12]:30$/.test(local)))("%s comes back as the same local time", (local) => {
    const stored = { id: 1, title: "x", apptType: null, location: null, scheduledAt: sent(local), notesBefore: null, notesAfter: null, relatedConditionId: null };
    expect(when(appointmentFormValues(stored))).toBe(local);
  });

  it("the hour that does not exist is taken as the hour after", () => {
    const gap = zone === "Europe/Berlin" ? "2025-03-30T02:30" : "2025-03-09T02:30";
    const stored = { id: 1, title: "x", apptType: null, location: null, scheduledAt: sent(gap), notesBefore: null, notesAfter: null, relatedConditionId: null };
    expect(when(appointmentFormValues(stored))).toBe(gap.replace("T02:30", "T03:30"));
  });
});
