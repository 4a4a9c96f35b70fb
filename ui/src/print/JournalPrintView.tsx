// The formal symptom journal: a cover with the range and an attestation, then
// every entry numbered in the order given.
import type { SymptomEntry } from "../bridge";
import { formatLocalDate } from "../lib/dates";
import { Attestation, Cover, EntriesSection, Footer, generatedDate, generatedDateTime, JournalEntries, PrintDocument } from "./parts";

export interface JournalCover {
  /** The claimant's name, or "" for none. */
  name: string;
  /** YYYY-MM-DD or "" for no bound. */
  from: string;
  to: string;
  /** The chosen condition's name, or null for all conditions. */
  conditionName: string | null;
  generatedAt: Date;
}

export const JOURNAL_ATTESTATION =
  "This document is a contemporaneous personal record of symptoms as experienced and recorded on the dates shown. Each entry lists the date the symptoms occurred and the date and time the entry was created.";

/** "Beginning – Present" style range, or "All entries" without bounds. */
export function journalRange(from: string, to: string): string {
  if (!from && !to) return "All entries";
  return `${from ? formatLocalDate(from) : "Beginning"} – ${to ? formatLocalDate(to) : "Present"}`;
}

export function JournalPrintView({ entries, cover }: { entries: SymptomEntry[]; cover: JournalCover }) {
  const rows: [string, string][] = [];
  if (cover.name) rows.push(["Claimant", cover.name]);
  rows.push(["Date range", journalRange(cover.from, cover.to)]);
  rows.push(["Condition", cover.conditionName ?? "All conditions"]);
  rows.push(["Total entries", String(entries.length)]);
  rows.push(["Generated", generatedDateTime(cover.generatedAt)]);
  return (
    <PrintDocument label="Symptom Journal">
      <Cover title="Symptom Journal" rows={rows}>
        <Attestation>{JOURNAL_ATTESTATION}</Attestation>
      </Cover>
      <EntriesSection title="Entries" entries={entries} list={(run, first) => <JournalEntries entries={run} first={first} />} />
      <Footer>{`Symptom Journal${cover.name ? ` · ${cover.name}` : ""} · Generated ${generatedDate(cover.generatedAt)}`}</Footer>
    </PrintDocument>
  );
}
