// Which stretches of the user's service have no dated document in the vault.
// Months are counted as indexes (year x 12 + month - 1) taken from the leading
// YYYY-MM of a date text, so time zones and day numbers never matter.
import { localMidnight } from "../lib/dates";
import type { ServicePeriod } from "./profileStore";

/** A stretch without documents, as month indexes; its length is `to` - `from` months. */
export interface CoverageGap {
  from: number;
  to: number;
}

/** The shortest stretch, in months, that counts as a gap. */
export const MIN_GAP_MONTHS = 6;

/** The month index of a text that begins with YYYY-MM, else null. */
export function monthIndex(text: string | null | undefined): number | null {
  const m = /^(\d{4})-(\d{2})/.exec(text ?? "");
  if (!m) return null;
  const month = Number(m[2]);
  if (month < 1 || month > 12) return null;
  return Number(m[1]) * 12 + (month - 1);
}

/** A period whose two ends both have month indexes. */
export function hasMonths(p: ServicePeriod): boolean {
  return monthIndex(p.from) !== null && monthIndex(p.to) !== null;
}

/**
 * The gaps of `minimum` months or more inside each period (in period order):
 * between the period's start, each document month inside it, and its end.
 * Periods without both ends, or that end in or before the month they start,
 * are skipped; documents outside every period close no gap.
 */
export function findCoverageGaps(periods: ServicePeriod[], docMonths: number[], minimum = MIN_GAP_MONTHS): CoverageGap[] {
  const months = [...docMonths].sort((a, b) => a - b);
  const gaps: CoverageGap[] = [];
  for (const p of periods) {
    const start = monthIndex(p.from);
    const end = monthIndex(p.to);
    if (start === null || end === null || end <= start) continue;
    let cursor = start;
    for (const m of months) {
      if (m < start || m > end) continue;
      if (m - cursor >= minimum) gaps.push({ from: cursor, to: m });
      cursor = Math.max(cursor, m);
    }
    if (end - cursor >= minimum) gaps.push({ from: cursor, to: end });
  }
  return gaps;
}

/** A month index as the user's short month and year ("Mar 2010" in US English). */
export function monthLabel(index: number): string {
  return localMidnight(Math.floor(index / 12), index % 12, 1).toLocaleDateString(undefined, { year: "numeric", month: "short" });
}
