// What the journal panel shows, worked out from the entries the native side
// answered: the month's heat map, the severity trend, the list heading, and the
// record the entry form sends.
import type { NewSymptomEntry, SymptomEntry } from "../bridge";
import { formatLocalDate } from "../lib/dates";

// ---------------------------------------------------------------------------
// The month's heat map

export interface HeatCell {
  day: string;
  count: number;
  /** Opacity of the brand colour, to two decimals; 0 for a day without entries. */
  opacity: number;
  /** The digit is drawn light on the strong cells. */
  strong: boolean;
  title: string;
}

const entryWord = (n: number) => (n === 1 ? "entry" : "entries");

/** One cell per day of the month's grid (null for padding), coloured by its number of entries. */
export function heatMap(grid: (string | null)[][], entries: SymptomEntry[]): (HeatCell | null)[][] {
  const days = new Set(grid.flat().filter((d): d is string => d !== null));
  const counts = new Map<string, number>();
  for (const e of entries) if (days.has(e.entryDate)) counts.set(e.entryDate, (counts.get(e.entryDate) ?? 0) + 1);
  const max = Math.max(1, ...counts.values());
  return grid.map((week) =>
    week.map((day) => {
      if (day === null) return null;
      const count = counts.get(day) ?? 0;
      const share = count / max;
      return {
        day,
        count,
        opacity: count === 0 ? 0 : Math.round((0.25 + 0.75 * share) * 100) / 100,
        strong: share > 0.55,
        title: `${day}: ${count} ${entryWord(count)}`,
      };
    }),
  );
}

/** The month before or after, across years. */
export function stepMonth(year: number, month: number, delta: -1 | 1): { year: number; month: number } {
  const index = year * 12 + (month - 1) + delta;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

// ---------------------------------------------------------------------------
// The list

export function listHeading(chosenDay: string | null, conditionName: string | null, count: number): string {
  if (chosenDay) return `Entries on ${formatLocalDate(chosenDay)}`;
  const n = `${count} ${entryWord(count)}`;
  return conditionName ? `${conditionName}: ${n}` : n;
}

export type SeverityTone = "red" | "orange" | "yellow" | "green";

export function severityTone(severity: number): SeverityTone {
  if (severity >= 8) return "red";
  if (severity >= 5) return "orange";
  if (severity >= 3) return "yellow";
  return "green";
}

// ---------------------------------------------------------------------------
// The severity trend

export const TREND_WIDTH = 480;
const LEFT = 22;
const RIGHT = 8;
const TOP = 8;
const BOTTOM = 18;

export interface TrendPoint {
  time: number;
  severity: number;
  date: string;
  x: number;
  y: number;
}

export interface Trend {
  points: TrendPoint[];
  /** Set when there are fewer than two points. */
  message: string | null;
  caption: string;
}

/** The y of a severity in a chart `height` high. */
export function severityY(severity: number, height: number): number {
  return TOP + (1 - (severity - 1) / 9) * (height - TOP - BOTTOM);
}

export function severityTrend(entries: SymptomEntry[], height = 120): Trend {
  const raw = entries
    .filter((e) => e.severity !== null)
    .map((e) => ({ time: Date.parse(e.entryDate), severity: e.severity as number, date: e.entryDate }))
    .filter((p) => !Number.isNaN(p.time))
    .sort((a, b) => a.time - b.time);
  if (raw.length < 2) {
    return {
      points: [],
      caption: "",
      message: raw.length === 0 ? "No rated entries yet — add severity to journal entries to see a trend." : "Add at least two rated entries to see a trend.",
    };
  }
  const first = raw[0].time;
  const span = Math.max(1, raw[raw.length - 1].time - first);
  const plot = TREND_WIDTH - LEFT - RIGHT;
  const points = raw.map((p) => ({ ...p, x: LEFT + ((p.time - first) / span) * plot, y: severityY(p.severity, height) }));
  const mean = raw.reduce((s, p) => s + p.severity, 0) / raw.length;
  const a = raw[0].severity;
  const z = raw[raw.length - 1].severity;
  const arrow = z > a ? "↑" : z < a ? "↓" : "→";
  return { points, message: null, caption: `${raw.length} rated entries · avg ${mean.toFixed(1)}/10 · trend ${arrow} (latest ${z}/10)` };
}

// ---------------------------------------------------------------------------
// The entry form

/** The condition choice: none, the older free text kept as it is, or a condition. */
export type ConditionChoice = { kind: "none" } | { kind: "legacy"; text: string } | { kind: "id"; id: number };

export interface EntryFormValues {
  entryDate: string;
  condition: ConditionChoice;
  rate: boolean;
  severity: number;
  description: string;
  impact: string;
  duration: string;
}

export const DATE_REQUIRED = "Please pick the date of the symptoms.";
export const DATE_IN_FUTURE = "The date of symptoms can't be later than today.";
export const DESCRIPTION_REQUIRED = "Please describe the symptoms.";
export const DURATION_INVALID = "Duration must be a positive number of hours.";

/**
 * The record to send, or the sentence that refuses the form with the field at
 * fault (a key of the form's values); `today` is YYYY-MM-DD.
 */
export function entryRecord(v: EntryFormValues, today: string): { record: Required<NewSymptomEntry> } | { error: string; field: keyof EntryFormValues } {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(v.entryDate)) return { error: DATE_REQUIRED, field: "entryDate" };
  if (v.entryDate > today) return { error: DATE_IN_FUTURE, field: "entryDate" };
  const description = v.description.trim();
  if (!description) return { error: DESCRIPTION_REQUIRED, field: "description" };
  let durationHours: number | null = null;
  if (v.duration.trim() !== "") {
    const n = Number(v.duration);
    if (!Number.isFinite(n) || n < 0) return { error: DURATION_INVALID, field: "duration" };
    durationHours = n;
  }
  const impact = v.impact.trim();
  return {
    record: {
      entryDate: v.entryDate,
      relatedConditionId: v.condition.kind === "id" ? v.condition.id : null,
      condition: v.condition.kind === "legacy" ? v.condition.text : null,
      severity: v.rate ? v.severity : null,
      description,
      impact: impact || null,
      durationHours,
    },
  };
}

/** The form's values for a new entry, or for editing `entry`. */
export function initialFormValues(entry: SymptomEntry | null, defaultDate: string): EntryFormValues {
  if (!entry) {
    return { entryDate: defaultDate, condition: { kind: "none" }, rate: false, severity: 5, description: "", impact: "", duration: "" };
  }
  const condition: ConditionChoice =
    entry.relatedConditionId !== null
      ? { kind: "id", id: entry.relatedConditionId }
      : entry.condition
        ? { kind: "legacy", text: entry.condition }
        : { kind: "none" };
  return {
    entryDate: entry.entryDate,
    condition,
    rate: entry.severity !== null,
    severity: entry.severity ?? 5,
    description: entry.description,
    impact: entry.impact ?? "",
    duration: entry.durationHours !== null ? String(entry.durationHours) : "",
  };
}

// ---------------------------------------------------------------------------
// The export

/** The filter of an export: only the chosen keys are present. */
export function exportFilter(conditionId: number | null, from: string, to: string): { relatedConditionId?: number; from?: string; to?: string } {
  const filter: { relatedConditionId?: number; from?: string; to?: string } = {};
  if (conditionId !== null) filter.relatedConditionId = conditionId;
  if (from) filter.from = from;
  if (to) filter.to = to;
  return filter;
}

/** "Symptom Journal - Jane Doe.pdf", or "Symptom Journal.pdf" without a name. */
export function journalPdfName(name: string): string {
  const trimmed = name.trim();
  return `Symptom Journal${trimmed ? ` - ${trimmed}` : ""}.pdf`;
}
