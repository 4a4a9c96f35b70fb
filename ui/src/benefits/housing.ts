// The housing card's own arithmetic: the GI Bill housing money of one school
// term, prorated by calendar month from a monthly rate the native lookup gives,
// and the VR&E (Chapter 31) subsistence amount from the published table. The
// housing rate itself always comes from the native "bah_lookup".
import { localMidnight } from "../lib/dates";

/** Pay grades the housing table knows, in the order they are offered. */
export const PAY_GRADES = [
  ..."123456789".split("").map((n) => `E-${n}`),
  ..."12345".split("").map((n) => `W-${n}`),
  "O-1E",
  "O-2E",
  "O-3E",
  ...Array.from({ length: 10 }, (_, i) => `O-${i + 1}`),
] as readonly string[];

/** The benefit levels a Certificate of Eligibility can state. */
export const GI_BILL_PERCENTAGES = [100, 90, 80, 70, 60, 50] as const;

export type Enrollment = "full" | "three" | "half";

interface VreRow {
  label: string;
  /** Monthly cents with none, one and two dependants. */
  byDependants: [number, number, number];
  /** Monthly cents added for each dependant past the second. */
  eachFurther: number;
}

/** Chapter 31 institutional-training subsistence, monthly cents. */
export const VRE_SUBSISTENCE_RATES: Record<Enrollment, VreRow> = {
  full: { label: "Full-time", byDependants: [81284, 100824, 118815], eachFurther: 8658 },
  three: { label: "Three-quarter", byDependants: [61076, 75728, 88832], eachFurther: 6660 },
  half: { label: "Half-time", byDependants: [40866, 50632, 59516], eachFurther: 4442 },
};

export const VRE_RATES_EFFECTIVE = "October 1, 2025 (FY2026)";

/** The monthly subsistence in cents; an unknown enrollment counts as full-time. */
export function lookUpVreSubsistence(enrollment: string, dependants: number): number {
  const row = VRE_SUBSISTENCE_RATES[enrollment as Enrollment] ?? VRE_SUBSISTENCE_RATES.full;
  if (!(dependants > 0)) return row.byDependants[0];
  if (dependants <= 2) return row.byDependants[Math.floor(dependants) as 1 | 2];
  return row.byDependants[2] + Math.floor(dependants - 2) * row.eachFurther;
}

export interface TermEstimate {
  fullMonths: number;
  partialMonths: number;
  totalCents: number;
}

const DAY_MS = 86_400_000;

/** A YYYY-MM-DD text as local midnight, or null when it is no real calendar date. */
function readDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = localMidnight(y, mo, d);
  return date.getFullYear() === y && date.getMonth() === mo && date.getDate() === d ? date : null;
}

/**
 * The housing money of a term from `start` to `end` (YYYY-MM-DD, both days
 * enrolled) at `monthlyCents` a month: each calendar month the term covers in
 * full adds the monthly amount, each month it covers in part adds the amount
 * prorated by the days covered over that month's days. Day counts are taken
 * between local midnights and rounded, so a daylight-saving change in the term
 * neither adds nor loses a day. Null for an unreadable date or a start after
 * the end.
 */
export function prorateTermHousing(start: string, end: string, monthlyCents: number): TermEstimate | null {
  const from = readDate(start);
  const to = readDate(end);
  if (!from || !to || from.getTime() > to.getTime()) return null;
  const estimate: TermEstimate = { fullMonths: 0, partialMonths: 0, totalCents: 0 };
  for (let y = from.getFullYear(), m = from.getMonth(); y < to.getFullYear() || (y === to.getFullYear() && m <= to.getMonth()); m === 11 ? (y++, (m = 0)) : m++) {
    const first = localMidnight(y, m, 1);
    const last = localMidnight(y, m + 1, 0);
    const daysInMonth = last.getDate();
    const spanFrom = Math.max(from.getTime(), first.getTime());
    const spanTo = Math.min(to.getTime(), last.getTime());
    const covered = Math.round((spanTo - spanFrom) / DAY_MS) + 1;
    if (covered >= daysInMonth) {
      estimate.fullMonths++;
      estimate.totalCents += monthlyCents;
    } else {
      estimate.partialMonths++;
      estimate.totalCents += Math.round((monthlyCents * covered) / daysInMonth);
    }
  }
  return estimate;
}
