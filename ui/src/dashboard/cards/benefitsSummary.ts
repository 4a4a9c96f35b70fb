// The benefits summary's housing line: which of the three housing figures the
// user pinned from the housing card is shown (VR&E subsistence first, then the
// GI Bill housing estimate, then BAH), read from the stored pay profile. The
// amounts themselves come from the native housing table.
import type { PayInput } from "../../bridge";
import { formatLocalDate } from "../../lib/dates";

export interface BahPin {
  zip: string;
  grade: string;
  withDependents: boolean;
}

export interface GiBillPin {
  zip: string;
  start: string;
  end: string;
  /** Eligibility percent; 100 when the profile has none. */
  pct: number;
}

export interface HousingPins {
  bah: BahPin | null;
  giBill: GiBillPin | null;
  vreCents: number | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** The stored pay profile text as an object; nothing stored or unreadable text gives {}. */
export function readProfileObject(profile: string | null): Record<string, unknown> {
  if (profile === null) return {};
  try {
    const v: unknown = JSON.parse(profile);
    return isObject(v) ? v : {};
  } catch {
    return {};
  }
}

export function housingPins(profile: Record<string, unknown>): HousingPins {
  const { bah, giBill, vre } = profile;
  return {
    bah: isObject(bah) && text(bah.zip) !== "" ? { zip: text(bah.zip), grade: text(bah.grade) || "E-5", withDependents: bah.withDependents !== false } : null,
    giBill:
      isObject(giBill) && text(giBill.zip) !== "" && text(giBill.start) !== "" && text(giBill.end) !== ""
        ? { zip: text(giBill.zip), start: text(giBill.start), end: text(giBill.end), pct: typeof giBill.pct === "number" && Number.isFinite(giBill.pct) ? giBill.pct : 100 }
        : null,
    vreCents: isObject(vre) && typeof vre.monthlyCents === "number" && Number.isFinite(vre.monthlyCents) ? vre.monthlyCents : null,
  };
}

export interface HousingLine {
  label: string;
  cents: number;
  sub: string;
}

/**
 * The housing line to show, given the pins and the monthly rates the native
 * lookups answered (null where a lookup failed or wasn't asked for).
 */
export function housingLine(pins: HousingPins, bahCents: number | null, giBillRateCents: number | null): HousingLine | null {
  if (pins.vreCents !== null) return { label: "VR&E subsistence", cents: pins.vreCents, sub: "Chapter 31 subsistence allowance" };
  if (pins.giBill && giBillRateCents !== null) {
    const { start, end, pct } = pins.giBill;
    return {
      label: "GI Bill housing",
      cents: Math.round((giBillRateCents * pct) / 100),
      sub: `School term ${formatLocalDate(start)} to ${formatLocalDate(end)} · ${pct}% eligibility`,
    };
  }
  if (pins.bah && bahCents !== null) {
    const { zip, grade, withDependents } = pins.bah;
    return { label: "BAH", cents: bahCents, sub: `${zip} · ${grade} ${withDependents ? "w/ deps" : "no deps"}` };
  }
  return null;
}

const count = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v > 0 ? v : 0);

/** The monthly-pay input from the stored profile text and a combined rating. */
export function payInputFromProfile(profileText: string | null, combined: number): PayInput {
  const p = readProfileObject(profileText);
  return {
    combined,
    spouse: p.spouse === true,
    spouseAa: p.spouseAa === true,
    childrenUnder18: count(p.childrenUnder18),
    childrenSchool: count(p.childrenSchool),
    dependentParents: count(p.dependentParents),
    smcLevel: typeof p.smcLevel === "string" && p.smcLevel !== "" ? p.smcLevel : null,
    smcK: count(p.smcK),
  };
}
