// The benefits summary's housing line: which of the three housing figures the
// user pinned from the housing card is shown (VR&E subsistence first, then the
// GI Bill housing estimate, then BAH), read from the stored pay profile. The
// amounts themselves come from the native housing table.
import type { PayProfile, PinnedBah, PinnedGiBill } from "../../benefits/payInputs";
import { formatLocalDate } from "../../lib/dates";

/** The pinned entries of a profile that can be shown (a GI Bill entry without a percent counts 100). */
export interface HousingPins {
  bah: PinnedBah | null;
  giBill: PinnedGiBill | null;
  vreCents: number | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function housingPins(profile: PayProfile): HousingPins {
  const { bah, giBill, vre } = profile as Record<string, unknown>;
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
