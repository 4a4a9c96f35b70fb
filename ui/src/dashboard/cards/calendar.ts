// The appointments card's arithmetic on calendar dates: which appointments are
// still ahead, how many fall on each local day, and which seven days a week
// shows. Weeks and months are stepped as calendar dates (never by adding
// 24-hour periods), so a daylight-saving change never shifts a day.
import type { Appointment } from "../../bridge";
import { addDaysToDate, localDateOfTime, MONTH_NAMES, todayLocalDate } from "../../lib/dates";
import { readText, STORAGE_KEYS, writeText } from "../../lib/storage";

export type AppointmentsView = "list" | "week" | "month";
/** The stored view; anything else, or nothing, is the list. */
export function readAppointmentsView(): AppointmentsView {
  const v = readText(STORAGE_KEYS.appointmentsView);
  return v === "week" || v === "month" ? v : "list";
}

export function saveAppointmentsView(view: AppointmentsView): void {
  writeText(STORAGE_KEYS.appointmentsView, view);
}

/** Appointments not yet begun (by their stored UTC text), soonest first. */
export function upcomingAppointments(all: Appointment[], now: Date = new Date()): Appointment[] {
  const cut = now.toISOString();
  return all.filter((a) => a.scheduledAt >= cut).sort((a, b) => (a.scheduledAt < b.scheduledAt ? -1 : a.scheduledAt > b.scheduledAt ? 1 : 0));
}

/** How many appointments fall on each local calendar date. */
export function countByLocalDate(all: Appointment[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const a of all) {
    const day = localDateOfTime(a.scheduledAt);
    if (day) counts.set(day, (counts.get(day) ?? 0) + 1);
  }
  return counts;
}

/** The seven dates, Sunday first, of the current local week moved by `offset` weeks. */
export function weekDates(offset: number, now: Date = new Date()): string[] {
  const sunday = addDaysToDate(todayLocalDate(now), -now.getDay() + 7 * offset)!;
  return Array.from({ length: 7 }, (_, i) => addDaysToDate(sunday, i)!);
}

const parts = (date: string) => ({ y: Number(date.slice(0, 4)), m: Number(date.slice(5, 7)), d: Number(date.slice(8, 10)) });

/** "March 9–15, 2025", "March 30 – April 5, 2025" or "December 28, 2025 – January 3, 2026". */
export function weekHeading(first: string, last: string): string {
  const a = parts(first);
  const b = parts(last);
  const monthA = MONTH_NAMES[a.m - 1];
  const monthB = MONTH_NAMES[b.m - 1];
  if (a.y !== b.y) return `${monthA} ${a.d}, ${a.y} – ${monthB} ${b.d}, ${b.y}`;
  if (a.m === b.m) return `${monthA} ${a.d}–${b.d}, ${b.y}`;
  return `${monthA} ${a.d} – ${monthB} ${b.d}, ${b.y}`;
}

export interface MonthRef {
  year: number;
  /** 1 to 12. */
  month: number;
}

export function monthOf(now: Date = new Date()): MonthRef {
  return { year: now.getFullYear(), month: now.getMonth() + 1 };
}

export function stepMonth({ year, month }: MonthRef, by: number): MonthRef {
  const index = year * 12 + (month - 1) + by;
  return { year: Math.floor(index / 12), month: (((index % 12) + 12) % 12) + 1 };
}

/** "1 appointment", "2 appointments". */
export const appointmentCountTitle = (n: number) => `${n} ${n === 1 ? "appointment" : "appointments"}`;
