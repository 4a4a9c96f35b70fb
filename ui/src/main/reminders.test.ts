import { describe, expect, it } from "vitest";
import type { Appointment, Deadline } from "../bridge";
import { buildReminderLabels, reminderSummary } from "./reminders";

// Noon local time on 10 March 2025.
const NOW = new Date(2025, 2, 10, 12, 0, 0);

const appt = (title: string, scheduledAt: string): Appointment =>
  ({ id: 1, title, apptType: null, location: null, scheduledAt, notesBefore: null, notesAfter: null, relatedConditionId: null });
const due = (title: string, dueDate: string, extra: Partial<Deadline> = {}): Deadline => ({
  id: 1,
  title,
  dueDate,
  source: null,
  relatedConditionId: null,
  done: false,
  createdAt: "",
  kind: "due",
  ...extra,
});
const local = (y: number, m: number, d: number, h: number) => new Date(y, m - 1, d, h, 0, 0).toISOString();

describe("reminder labels", () => {
  it.each([
    ["earlier today", local(2025, 3, 10, 8), ["C&P exam today"]],
    ["later today", local(2025, 3, 10, 23), ["C&P exam today"]],
    ["tomorrow", local(2025, 3, 11, 9), ["C&P exam tomorrow"]],
    ["in 3 days", local(2025, 3, 13, 9), ["C&P exam in 3 days"]],
    ["in 4 days", local(2025, 3, 14, 9), []],
    ["yesterday", local(2025, 3, 9, 9), []],
  ])("an appointment %s", (_l, at, labels) => {
    expect(buildReminderLabels([appt("C&P exam", at)], [], NOW)).toEqual(labels);
  });

  it.each([
    ["7 days away", due("NOD", "2025-03-17"), ["NOD due in 7 days"]],
    ["8 days away", due("NOD", "2025-03-18"), []],
    ["tomorrow", due("NOD", "2025-03-11"), ["NOD due in 1 day"]],
    ["today", due("NOD", "2025-03-10"), ["NOD due today"]],
    ["yesterday", due("NOD", "2025-03-09"), ["NOD overdue"]],
    ["long past", due("NOD", "2024-01-01"), ["NOD overdue"]],
    ["done", due("NOD", "2025-03-11", { done: true }), []],
    ["of kind filed", due("Claim filed", "2025-03-11", { kind: "filed" }), []],
    ["without a readable date", due("NOD", "soon"), []],
  ])("a due date %s", (_l, d, labels) => {
    expect(buildReminderLabels([], [d], NOW)).toEqual(labels);
  });

  it.each([
    ["7 days away", "2025-03-17", "Evidence due to VA office in 7 days"],
    ["tomorrow", "2025-03-11", "Evidence due to VA office in 1 day"],
    ["today", "2025-03-10", "Evidence due to VA office today"],
    ["past", "2025-03-09", "Evidence due to VA office (date passed)"],
  ])("a title that says due is not followed by due again: %s", (_l, date, label) => {
    expect(buildReminderLabels([], [due("Evidence due to VA office", date)], NOW)).toEqual([label]);
  });

  it.each(["Due: buddy statements", "Overdue bill", "Past-due form"])("never repeats due after %j", (title) => {
    for (const date of ["2025-03-09", "2025-03-10", "2025-03-12"]) {
      const [label] = buildReminderLabels([], [due(title, date)], NOW);
      expect(label.match(/due/gi)).toHaveLength(1);
    }
  });

  it("puts appointments first, each group in the order received", () => {
    const labels = buildReminderLabels([appt("B", local(2025, 3, 12, 9)), appt("A", local(2025, 3, 10, 9))], [due("Z", "2025-03-09"), due("Y", "2025-03-12")], NOW);
    expect(labels).toEqual(["B in 2 days", "A today", "Z overdue", "Y due in 2 days"]);
  });

  it.each([
    [[], ""],
    [["a"], "a"],
    [["a", "b"], "a · b"],
    [["a", "b", "c"], "a · b (+1 more)"],
    [["a", "b", "c", "d", "e"], "a · b (+3 more)"],
  ])("summary of %j", (labels, text) => {
    expect(reminderSummary(labels)).toBe(text);
  });
});
