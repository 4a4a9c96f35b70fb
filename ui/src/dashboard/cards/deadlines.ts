// What a claim date says beside it: days since a claim was filed, or the
// countdown to a date a letter gave. The page only counts calendar days from
// the dates the user entered; it never works out a legal deadline.
import type { Deadline } from "../../bridge";
import { daysUntilDate } from "../../lib/dates";

/** plain text, emphasised, a warning (amber: two weeks or less), or overdue (red). */
export type DeadlineTone = "plain" | "emphasis" | "soon" | "overdue";

export interface DeadlineLabel {
  text: string;
  tone: DeadlineTone;
}

const days = (n: number) => `${n} ${n === 1 ? "day" : "days"}`;

/** The label of a claim date; null when its date can't be read. */
export function describeDeadline(d: Pick<Deadline, "kind" | "done" | "dueDate">, now: Date = new Date()): DeadlineLabel | null {
  const until = daysUntilDate(d.dueDate, now);
  if (until === null) return null;
  if (d.kind === "filed") {
    if (d.done) return { text: "Decided", tone: "plain" };
    if (until > 0) return { text: "filing date is in the future", tone: "plain" };
    if (until === 0) return { text: "Filed today", tone: "emphasis" };
    return { text: `Filed ${days(-until)} ago`, tone: "emphasis" };
  }
  if (d.done) return { text: "handled", tone: "plain" };
  if (until < 0) return { text: `overdue ${days(-until)}`, tone: "overdue" };
  if (until === 0) return { text: "due today", tone: "overdue" };
  if (until <= 14) return { text: `in ${days(until)}`, tone: "soon" };
  return { text: `in ${days(until)}`, tone: "plain" };
}

/** The done box's title: what pressing it will do. */
export function doneBoxTitle(d: Pick<Deadline, "kind" | "done">): string {
  if (d.kind === "filed") return d.done ? "Mark as still open" : "Mark as decided/closed";
  return d.done ? "Mark as not done" : "Mark as handled";
}
