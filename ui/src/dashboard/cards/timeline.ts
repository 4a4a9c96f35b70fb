// The claim timeline: documents, journal entries, appointments and claim dates
// on one dated list, each linked to a claimed condition where one is known.
import type { Appointment, Condition, Deadline, Document, SymptomEntry } from "../../bridge";
import { daysUntilDate, localDateOfTime } from "../../lib/dates";

export type TimelineKind = "document" | "journal" | "appointment" | "date";

export const TIMELINE_KINDS: readonly TimelineKind[] = ["document", "journal", "appointment", "date"];

export const KIND_LABELS: Record<TimelineKind, string> = {
  document: "Document",
  journal: "Journal",
  appointment: "Appointment",
  date: "Claim date",
};

export interface TimelineItem {
  key: string;
  /** Milliseconds; orders items of the same date. */
  time: number;
  dateISO: string;
  kind: TimelineKind;
  title: string;
  subtitle: string | null;
  conditionId: number | null;
  upcoming: boolean;
  /** What opening the item shows: the document, the journal or the appointments panel. */
  open: { document: Document } | { panel: "journal" | "appointments" } | null;
}

export interface TimelineSources {
  documents: Document[];
  entries: SymptomEntry[];
  appointments: Appointment[];
  deadlines: Deadline[];
  conditions: Condition[];
}

/**
 * The condition a journal entry belongs to: its linked condition, else the
 * condition named by its text (trimmed), matched exactly first and then
 * ignoring case, where a name shared by two conditions ignoring case matches
 * neither.
 */
export function resolveEntryCondition(entry: Pick<SymptomEntry, "relatedConditionId" | "condition">, conditions: Condition[]): number | null {
  if (entry.relatedConditionId !== null) return entry.relatedConditionId;
  const name = (entry.condition ?? "").trim();
  if (name === "") return null;
  const exact = conditions.find((c) => c.name.trim() === name);
  if (exact) return exact.id;
  const folded = name.toLowerCase();
  const loose = conditions.filter((c) => c.name.trim().toLowerCase() === folded);
  return loose.length === 1 ? loose[0].id : null;
}

const parsed = (text: string | null) => {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
};

const joined = (...parts: (string | null | undefined)[]) => {
  const kept = parts.filter((p): p is string => typeof p === "string" && p.trim() !== "");
  return kept.length ? kept.join(" · ") : null;
};

export function buildTimeline(src: TimelineSources, now: Date = new Date()): TimelineItem[] {
  const items: TimelineItem[] = [];
  for (const d of src.documents) {
    const time = parsed(d.docDate);
    if (time === null) continue;
    items.push({ key: `doc-${d.id}`, time, dateISO: d.docDate!.slice(0, 10), kind: "document", title: d.title, subtitle: d.category || null, conditionId: d.relatedConditionId, upcoming: false, open: { document: d } });
  }
  for (const e of src.entries) {
    const time = parsed(e.entryDate);
    if (time === null) continue;
    items.push({
      key: `journal-${e.id}`,
      time,
      dateISO: e.entryDate.slice(0, 10),
      kind: "journal",
      title: e.condition?.trim() || "Symptom note",
      subtitle: joined(e.severity !== null ? `${e.severity}/10` : null, e.description),
      conditionId: resolveEntryCondition(e, src.conditions),
      upcoming: false,
      open: { panel: "journal" },
    });
  }
  for (const a of src.appointments) {
    const time = parsed(a.scheduledAt);
    const day = localDateOfTime(a.scheduledAt);
    if (time === null || day === null) continue;
    items.push({ key: `appt-${a.id}`, time, dateISO: day, kind: "appointment", title: a.title, subtitle: joined(a.apptType, a.location), conditionId: a.relatedConditionId, upcoming: time > now.getTime(), open: { panel: "appointments" } });
  }
  for (const dl of src.deadlines) {
    const time = parsed(dl.dueDate);
    if (time === null) continue;
    const until = daysUntilDate(dl.dueDate, now);
    items.push({
      key: `date-${dl.id}`,
      time,
      dateISO: dl.dueDate.slice(0, 10),
      kind: "date",
      title: dl.title,
      subtitle: joined(dl.kind === "filed" ? "Filed" : "Due", dl.source),
      conditionId: null,
      upcoming: until !== null && until >= 0,
      open: null,
    });
  }
  return items;
}

/** Items by date (text order), same dates by time; newest first unless `oldestFirst`. */
export function sortTimeline(items: TimelineItem[], oldestFirst: boolean): TimelineItem[] {
  const asc = [...items].sort((a, b) => (a.dateISO < b.dateISO ? -1 : a.dateISO > b.dateISO ? 1 : a.time - b.time));
  return oldestFirst ? asc : asc.reverse();
}

/** Consecutive items grouped under the year of their date. */
export function groupByYear(items: TimelineItem[]): { year: string; items: TimelineItem[] }[] {
  const groups: { year: string; items: TimelineItem[] }[] = [];
  for (const item of items) {
    const year = item.dateISO.slice(0, 4);
    const last = groups.at(-1);
    if (last && last.year === year) last.items.push(item);
    else groups.push({ year, items: [item] });
  }
  return groups;
}
