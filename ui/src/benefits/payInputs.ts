// The stored pay profile as the page reads it, and the "monthly_pay" input built
// from it. The profile is a JSON text that only the page reads: the pay card
// keeps the dependants and SMC fields in it, the housing card its pinned
// housing, GI Bill and VR&E entries. Every reader goes through here so that a
// damaged or partial profile reads the same everywhere.
import type { PayInput } from "../bridge";

/** The SMC designations an award letter can carry, in the order they are offered. */
export const SMC_LEVELS = ["L", "L 1/2", "M", "M 1/2", "N", "N 1/2", "O/P", "R.1", "R.2/T", "S"] as const;

/** A housing lookup pinned to the benefits summary. */
export interface PinnedBah {
  zip: string;
  grade: string;
  withDependents: boolean;
}

/** A GI Bill term estimate pinned to the benefits summary; dates are YYYY-MM-DD. */
export interface PinnedGiBill {
  zip: string;
  start: string;
  end: string;
  pct: number;
}

/** A VR&E subsistence amount pinned to the benefits summary. */
export interface PinnedVre {
  monthlyCents: number;
}

/** The seven fields the pay card owns. */
export interface PayFields {
  spouse: boolean;
  spouseAa: boolean;
  childrenUnder18: number;
  childrenSchool: number;
  dependentParents: number;
  /** One of SMC_LEVELS, or "" for none. */
  smcLevel: string;
  smcK: number;
}

export const PAY_FIELD_DEFAULTS: PayFields = {
  spouse: false,
  spouseAa: false,
  childrenUnder18: 0,
  childrenSchool: 0,
  dependentParents: 0,
  smcLevel: "",
  smcK: 0,
};

/** The stored profile as an object: any field may be missing, and unknown fields are kept. */
export type PayProfile = Partial<PayFields> & {
  bah?: PinnedBah | null;
  giBill?: PinnedGiBill | null;
  vre?: PinnedVre | null;
  [field: string]: unknown;
};

/** The stored text as an object; absent, unreadable or non-object text gives {}. */
export function parsePayProfile(text: string | null | undefined): PayProfile {
  if (typeof text !== "string") return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as PayProfile) : {};
  } catch {
    return {};
  }
}

function count(value: unknown, max: number): number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? Math.min(value, max) : 0;
}

/** The pay fields of a profile laid over the defaults, each read as its own type. */
export function payFieldsOf(profile: PayProfile): PayFields {
  const level = typeof profile.smcLevel === "string" && (SMC_LEVELS as readonly string[]).includes(profile.smcLevel) ? profile.smcLevel : "";
  const spouse = profile.spouse === true;
  return {
    spouse,
    spouseAa: spouse && profile.spouseAa === true,
    childrenUnder18: count(profile.childrenUnder18, 9),
    childrenSchool: count(profile.childrenSchool, 9),
    dependentParents: count(profile.dependentParents, 2),
    smcLevel: level,
    smcK: count(profile.smcK, 3),
  };
}

/** The "monthly_pay" input for a combined rating and the pay fields. */
export function payInputFromFields(combined: number, fields: PayFields): PayInput {
  return {
    combined,
    spouse: fields.spouse,
    spouseAa: fields.spouseAa,
    childrenUnder18: fields.childrenUnder18,
    childrenSchool: fields.childrenSchool,
    dependentParents: fields.dependentParents,
    smcLevel: fields.smcLevel === "" ? null : fields.smcLevel,
    smcK: fields.smcK,
  };
}

/**
 * The "monthly_pay" input from the stored profile text (as "get_pay_profile"
 * answers it) and a combined rating: the pay card's callers use this so the
 * figure they show is the one the card shows.
 */
export function payInputFromProfile(text: string | null | undefined, combined: number): PayInput {
  return payInputFromFields(combined, payFieldsOf(parsePayProfile(text)));
}
