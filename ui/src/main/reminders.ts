// The reminder labels of the main window: appointments in the next three days
// and open due dates in the next week (or already past).
import type { Appointment, Deadline } from "../bridge";
import { daysUntilDate, localDateOfTime } from "../lib/dates";

/** The local calendar date (YYYY-MM-DD) of a stored time; an unparseable one by its leading date. */
const localDateOf = (text: string): string => localDateOfTime(text) ?? text.slice(0, 10);

/** Whether a title already says "due" (also inside "overdue", "past-due"). */
const saysDue = (title: string) => /due/i.test(title);

/**
 * What follows a due date's title, d days ahead (negative: past). A title that
 * already says "due" ("Evidence due to VA office") is not followed by "due"
 * again: it reads "… in 7 days", "… today", "… (date passed)".
 */
function duePhrase(d: number, titleSaysDue: boolean): string {
  if (d < 0) return titleSaysDue ? "(date passed)" : "overdue";
  if (d === 0) return titleSaysDue ? "today" : "due today";
  const days = `${d} ${d === 1 ? "day" : "days"}`;
  return titleSaysDue ? `in ${days}` : `due in ${days}`;
}

/**
 * The labels, appointments first (in the order given), then due dates. All
 * appointments are passed in, not only upcoming ones, so that one earlier
 * today still reads "today".
 */
export function buildReminderLabels(appointments: Appointment[], deadlines: Deadline[], now: Date = new Date()): string[] {
  const labels: string[] = [];
  for (const a of appointments) {
    const d = daysUntilDate(localDateOf(a.scheduledAt), now);
    if (d === null || d < 0 || d > 3) continue;
    labels.push(`${a.title} ${d === 0 ? "today" : d === 1 ? "tomorrow" : `in ${d} days`}`);
  }
  for (const dl of deadlines) {
    if (dl.kind !== "due" || dl.done) continue;
    const d = daysUntilDate(dl.dueDate, now);
    if (d === null || d > 7) continue;
    labels.push(`${dl.title} ${duePhrase(d, saysDue(dl.title))}`);
  }
  return labels;
}

/** The banner's line: the first two labels and how many more there are. */
export function reminderSummary(labels: string[]): string {
  const shown = labels.slice(0, 2).join(" · ");
  return labels.length > 2 ? `${shown} (+${labels.length - 2} more)` : shown;
}
