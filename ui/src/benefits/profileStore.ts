// Writing the stored pay profile and the service periods.
//
// Both are whole JSON texts in the vault, written by more than one place on the
// page (the pay card and the housing card share the profile), so every write
// here goes through one queue per bridge: a write starts only after the one
// before it has settled, and a read-modify-write reads what the previous write
// left. A profile read that fails aborts its write: the patch is never laid
// over an empty object, which would erase the fields the read could not see.
import type { Bridge } from "../bridge";
import { parsePayProfile, type PayFields, type PayProfile } from "./payInputs";

const queues = new WeakMap<object, Promise<unknown>>();

/** Runs `task` after every earlier task queued for `api` has settled; gives its outcome. */
export function serialized<T>(api: object, task: () => Promise<T>): Promise<T> {
  const before = queues.get(api) ?? Promise.resolve();
  const run = before.then(task, task);
  queues.set(
    api,
    run.then(
      () => undefined,
      () => undefined,
    ),
  );
  return run;
}

/**
 * Lays `patch` over the stored profile (field by field: a patch field replaces
 * the whole stored field) and stores the result. Rejects, writing nothing, when
 * the stored profile cannot be read; an absent or unreadable stored text counts
 * as an empty profile.
 */
export function mergePayProfile(api: Bridge, patch: Partial<PayProfile> | Partial<PayFields>): Promise<PayProfile> {
  return serialized(api, async () => {
    const stored = parsePayProfile(await api.getPayProfile());
    const merged: PayProfile = { ...stored, ...patch };
    await api.setPayProfile(JSON.stringify(merged));
    return merged;
  });
}

/** One period of service from the DD-214; either end may be "" while being typed. */
export interface ServicePeriod {
  from: string;
  to: string;
}

/** The stored service periods; absent, unreadable or non-list text gives []. */
export function parseServicePeriods(text: string | null | undefined): ServicePeriod[] {
  if (typeof text !== "string") return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.map((p) => {
    const o = typeof p === "object" && p !== null ? (p as Record<string, unknown>) : {};
    return { from: typeof o.from === "string" ? o.from : "", to: typeof o.to === "string" ? o.to : "" };
  });
}

/** Stores the whole list, after any earlier write has settled, so the last change is the one kept. */
export function saveServicePeriods(api: Bridge, periods: ServicePeriod[]): Promise<null> {
  const json = JSON.stringify(periods);
  return serialized(api, () => api.setServicePeriods(json));
}
