// The symptom tracker: the symptoms the user follows on the dashboard, kept in
// the vault as one JSON text that only the page reads and writes.

export interface TrackedSymptom {
  id: string;
  name: string;
  /** UTC ISO time. */
  createdAt: string;
}

export interface SymptomTracker {
  symptoms: TrackedSymptom[];
}

/** The stored text as a tracker; missing or bad text reads as an empty list. */
export function parseSymptomTracker(text: string | null): SymptomTracker {
  if (!text) return { symptoms: [] };
  try {
    const value: unknown = JSON.parse(text);
    const list = (value as { symptoms?: unknown })?.symptoms;
    if (!Array.isArray(list)) return { symptoms: [] };
    return {
      symptoms: list.filter(
        (s): s is TrackedSymptom => typeof s === "object" && s !== null && typeof s.id === "string" && typeof s.name === "string" && typeof s.createdAt === "string",
      ),
    };
  } catch {
    return { symptoms: [] };
  }
}

const normalized = (name: string) => name.trim().toLowerCase();

/** Whether a symptom of that name (trimmed, any case) is tracked already. */
export function isTracked(tracker: SymptomTracker, name: string): boolean {
  const wanted = normalized(name);
  return tracker.symptoms.some((s) => normalized(s.name) === wanted);
}

function newId(now: Date): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `s-${now.getTime()}-${Math.random().toString(36).slice(2, 10)}`;
}

/** The tracker with one more symptom (the trimmed name) at the end. */
export function withTrackedSymptom(tracker: SymptomTracker, name: string, now: Date = new Date()): SymptomTracker {
  return { symptoms: [...tracker.symptoms, { id: newId(now), name: name.trim(), createdAt: now.toISOString() }] };
}
