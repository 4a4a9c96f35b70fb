// Calendar dates and times as the page shows and compares them. Record dates
// are YYYY-MM-DD texts; times from the native side are UTC ISO 8601 texts. All
// day counts are taken between local midnights, so a daylight-saving change
// never moves them.

const DAY_MS = 86_400_000;
const DATE_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;
const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Local midnight of a calendar day (month 0-11; out-of-range days and months roll over). */
export function localMidnight(year: number, monthIndex: number, day: number): Date {
  const d = new Date(2000, 0, 1);
  d.setFullYear(year, monthIndex, day);
  d.setHours(0, 0, 0, 0);
  return d;
}

function datePrefix(text: string): [number, number, number] | null {
  const m = DATE_PREFIX.exec(text);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

function parseTime(text: string): Date | null {
  if (text.trim() === "") return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : new Date(t);
}

/** Today's local date as YYYY-MM-DD. */
export function todayLocalDate(now: Date = new Date()): string {
  return `${String(now.getFullYear()).padStart(4, "0")}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** A text beginning with YYYY-MM-DD as a date in the user's locale ("Mar 9, 2025"); anything else unchanged. */
export function formatLocalDate(text: string): string {
  const p = datePrefix(text);
  if (!p) return text;
  return localMidnight(p[0], p[1] - 1, p[2]).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}

/** A time as locale text with date, hour and minute; an unparseable text unchanged. */
export function formatLocalDateTime(text: string): string {
  const t = parseTime(text);
  if (!t) return text;
  return t.toLocaleString(undefined, { year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

/** A time as the value of a date-and-time input (YYYY-MM-DDTHH:MM, local); "" when unparseable. */
export function toLocalDatetimeInput(text: string): string {
  const t = parseTime(text);
  if (!t) return "";
  return `${todayLocalDate(t)}T${pad2(t.getHours())}:${pad2(t.getMinutes())}`;
}

/** A date-and-time input value (local) as UTC ISO 8601 with milliseconds and "Z"; "" when unparseable. */
export function localDatetimeToUtcIso(value: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value);
  if (!m) return "";
  const d = localMidnight(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  d.setHours(Number(m[4]), Number(m[5]), Number(m[6] ?? 0), 0);
  return Number.isNaN(d.getTime()) ? "" : d.toISOString();
}

/** The local calendar date (YYYY-MM-DD) of a stored time; null when it doesn't parse. */
export function localDateOfTime(text: string): string | null {
  const t = parseTime(text);
  return t ? todayLocalDate(t) : null;
}

/** The calendar date `days` after a YYYY-MM-DD date (before, when negative); null without a date. */
export function addDaysToDate(text: string, days: number): string | null {
  const p = datePrefix(text);
  return p ? todayLocalDate(localMidnight(p[0], p[1] - 1, p[2] + days)) : null;
}

/** Days from today's local midnight to the date's (negative: past); null without a date. */
export function daysUntilDate(text: string, now: Date = new Date()): number | null {
  const p = datePrefix(text);
  if (!p) return null;
  const today = localMidnight(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((localMidnight(p[0], p[1] - 1, p[2]).getTime() - today.getTime()) / DAY_MS);
}

/** Whole days since a date (calendar days) or a time (24-hour periods); null for empty or unparseable text. */
export function daysSinceDate(text: string, now: Date = new Date()): number | null {
  if (DATE_ONLY.test(text)) {
    const [y, m, d] = datePrefix(text)!;
    const todayUtc = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
    const thenUtc = new Date(0).setUTCFullYear(y, m - 1, d);
    return Math.floor((todayUtc - thenUtc) / DAY_MS);
  }
  const t = parseTime(text);
  return t ? Math.floor((now.getTime() - t.getTime()) / DAY_MS) : null;
}

export const MONTH_NAMES = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
] as const;

export const WEEKDAY_HEADINGS = ["S", "M", "T", "W", "T", "F", "S"] as const;

/** The month (1-12) as weeks of seven cells from Sunday: null for the padding, YYYY-MM-DD for each day. */
export function buildMonthGrid(year: number, month: number): (string | null)[][] {
  const first = localMidnight(year, month - 1, 1);
  const days = localMidnight(year, month, 0).getDate();
  const cells: (string | null)[] = Array(first.getDay()).fill(null);
  const ym = `${String(year).padStart(4, "0")}-${pad2(month)}`;
  for (let d = 1; d <= days; d++) cells.push(`${ym}-${pad2(d)}`);
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: (string | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

/** The hint an empty typed-date field shows. */
export const TYPED_DATE_HINT = "mm/dd/yyyy";
export const TYPED_DATE_FORM = "Enter the date as mm/dd/yyyy, for example 08/20/2025.";

/** A YYYY-MM-DD date as the user types it (mm/dd/yyyy); any other text as "". */
export function formatTypedDate(value: string): string {
  const m = DATE_ONLY.exec(value) ? datePrefix(value) : null;
  return m ? `${pad2(m[1])}/${pad2(m[2])}/${String(m[0]).padStart(4, "0")}` : "";
}

/** Whether year-month-day names a day of the calendar. */
function isCalendarDay(y: number, m: number, d: number): boolean {
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  return d <= localMidnight(y, m, 0).getDate();
}

/**
 * A date as typed: month, day and four-digit year written "8/20/2025" or
 * "08/20/2025" (slashes, dashes or dots between them), or as eight digits
 * "08202025". Gives the YYYY-MM-DD date, "" for an empty text, or the
 * sentence that says what is wrong.
 */
export function parseTypedDate(text: string): { date: string } | { error: string } {
  const t = text.trim();
  if (t === "") return { date: "" };
  const m = /^(\d{1,2})\s*[/.-]\s*(\d{1,2})\s*[/.-]\s*(\d{4})$/.exec(t) ?? /^(\d{2})(\d{2})(\d{4})$/.exec(t);
  if (!m) return { error: TYPED_DATE_FORM };
  const [month, day, year] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (!isCalendarDay(year, month, day)) return { error: `There is no ${pad2(month)}/${pad2(day)}/${m[3]} on the calendar.` };
  return { date: `${m[3]}-${pad2(month)}-${pad2(day)}` };
}
