// The tracked symptoms with their journal entries, one section per symptom.
import type { SymptomEntry } from "../bridge";
import { Attestation, Cover, EntriesSection, Footer, generatedDate, generatedDateTime, PacketEntries, PrintDocument, Section } from "./parts";

export interface SymptomGroup {
  /** The tracked symptom's name. */
  name: string;
  /** Its journal entries, oldest first. */
  entries: SymptomEntry[];
}

export const SUMMARY_ATTESTATION =
  "This document groups the veteran's own symptom journal entries by tracked symptom, in the order they were recorded. Each entry lists the date of the symptoms and when the entry was created. Larkspindle records these entries; it does not rate, diagnose, or interpret them.";

export function SymptomSummaryPrintView({ groups, generatedAt }: { groups: SymptomGroup[]; generatedAt: Date }) {
  const total = groups.reduce((n, g) => n + g.entries.length, 0);
  return (
    <PrintDocument label="Symptom Summary">
      <Cover
        title="Symptom Summary"
        rows={[
          ["Symptoms tracked", String(groups.length)],
          ["Journal entries", String(total)],
          ["Generated", generatedDateTime(generatedAt)],
        ]}
      >
        <Attestation>{SUMMARY_ATTESTATION}</Attestation>
      </Cover>
      {groups.map((g, i) =>
        g.entries.length === 0 ? (
          <Section key={`${i}-${g.name}`} title={g.name} lead={<p>No journal entries yet.</p>} />
        ) : (
          <EntriesSection key={`${i}-${g.name}`} title={g.name} entries={g.entries} list={(run, first) => <PacketEntries entries={run} first={first} />} />
        ),
      )}
      <Footer>{`Symptom Summary · Generated ${generatedDate(generatedAt)}`}</Footer>
    </PrintDocument>
  );
}
