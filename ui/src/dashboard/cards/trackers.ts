// The two trackers the page keeps in the vault as JSON text: the claim stages
// the user copies from the VA's claim-status page, and the symptoms pinned to
// the dashboard. Only the page reads or writes them; the native side stores the
// text unchanged.
//
// Nothing stored reads as an empty tracker. Stored text that doesn't read as a
// tracker is reported as unreadable, with the text kept, so that the card can
// leave it in place until the user chooses to start over. Fields of a stage or
// a symptom that this version doesn't know are kept and written back.
import type { SymptomEntry } from "../../bridge";
import { byEntryDateThenCreated } from "../../print/order";

export interface ClaimStage {
  id: string;
  label: string;
  /** YYYY-MM-DD, or "" when not set. */
  date: string;
  done: boolean;
}

export interface TrackedSymptom {
  id: string;
  name: string;
  createdAt: string;
}

export type TrackerRead<T> = { readable: true; items: T[] } | { readable: false; text: string };

export const STANDARD_CLAIM_STAGES = [
  "Claim received",
  "Initial review",
  "Evidence gathering",
  "Review of evidence",
  "Preparation for decision",
  "Pending decision approval",
  "Preparation for notification",
  "Complete",
] as const;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function readList<T>(text: string | null, key: string, item: (raw: Record<string, unknown>) => T | null): TrackerRead<T> {
  if (text === null || text.trim() === "") return { readable: true, items: [] };
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return { readable: false, text };
  }
  if (!isObject(doc) || !Array.isArray(doc[key])) return { readable: false, text };
  const items: T[] = [];
  for (const raw of doc[key] as unknown[]) {
    const read = isObject(raw) ? item(raw) : null;
    if (read === null) return { readable: false, text };
    items.push(read);
  }
  return { readable: true, items };
}

/** 7 random base-36 characters. */
export function newStageId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(7));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

export function newSymptomId(now: Date = new Date()): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `s-${now.getTime()}-${Math.random().toString(36).slice(2, 10)}`;
}

export function readClaimTracker(text: string | null): TrackerRead<ClaimStage> {
  return readList(text, "stages", (s) => {
    if (typeof s.label !== "string") return null;
    if (s.date !== undefined && s.date !== null && typeof s.date !== "string") return null;
    if (s.done !== undefined && typeof s.done !== "boolean") return null;
    return { ...s, id: typeof s.id === "string" && s.id !== "" ? s.id : newStageId(), label: s.label, date: typeof s.date === "string" ? s.date : "", done: s.done === true };
  });
}

export const claimTrackerText = (stages: ClaimStage[]) => JSON.stringify({ stages });

/** Appends, in order, every standard stage whose label isn't already a stage's (exact match). */
export function withStandardStages(stages: ClaimStage[], makeId: () => string = newStageId): ClaimStage[] {
  const have = new Set(stages.map((s) => s.label));
  const added = STANDARD_CLAIM_STAGES.filter((label) => !have.has(label)).map((label) => ({ id: makeId(), label, date: "", done: false }));
  return [...stages, ...added];
}

export function readSymptomTracker(text: string | null): TrackerRead<TrackedSymptom> {
  return readList(text, "symptoms", (s) => {
    if (typeof s.name !== "string") return null;
    return { ...s, id: typeof s.id === "string" && s.id !== "" ? s.id : newSymptomId(), name: s.name, createdAt: typeof s.createdAt === "string" ? s.createdAt : "" };
  });
}

export const symptomTrackerText = (symptoms: TrackedSymptom[]) => JSON.stringify({ symptoms });

const fold = (text: string | null) => (text ?? "").trim().toLowerCase();

/** The tracked symptom whose name equals `name` (trimmed, ignoring case), if any. */
export function trackedNamed(symptoms: TrackedSymptom[], name: string): TrackedSymptom | undefined {
  const key = fold(name);
  return symptoms.find((s) => fold(s.name) === key);
}

/** The journal entries of a tracked symptom, newest first (by entry date, then by creation). */
export function entriesOfSymptom(name: string, entries: SymptomEntry[]): SymptomEntry[] {
  const key = fold(name);
  return entries.filter((e) => fold(e.condition) === key).sort((a, b) => byEntryDateThenCreated(b, a));
}
