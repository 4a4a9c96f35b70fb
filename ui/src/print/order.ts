// The order every printed list of journal entries uses.
import type { SymptomEntry } from "../bridge";

/** Oldest first: by entry date, then by creation time. */
export function byEntryDateThenCreated(a: SymptomEntry, b: SymptomEntry): number {
  if (a.entryDate !== b.entryDate) return a.entryDate < b.entryDate ? -1 : 1;
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  return 0;
}
