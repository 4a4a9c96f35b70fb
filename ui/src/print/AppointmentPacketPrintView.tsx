// The packet for one appointment: its details, the user's own notes on what to
// bring, and the journal entries of its condition.
import type { Appointment, SymptomEntry } from "../bridge";
import { formatLocalDateTime } from "../lib/dates";
import { Attestation, Cover, Footer, generatedDate, generatedDateTime, PacketEntries, PrintDocument, Section } from "./parts";

export const PACKET_ATTESTATION =
  "The entries below are the veteran's own symptom journal, recorded on the dates shown. Larkspindle records these entries; it does not rate, diagnose, or interpret them.";

export interface AppointmentPacketProps {
  appointment: Appointment;
  /** The linked condition's name, or null. */
  conditionName: string | null;
  /** The condition's journal entries, oldest first. */
  entries: SymptomEntry[];
  generatedAt: Date;
}

export function AppointmentPacketPrintView({ appointment: a, conditionName, entries, generatedAt }: AppointmentPacketProps) {
  const rows: [string, string][] = [
    ["Appointment", a.title],
    ["When", formatLocalDateTime(a.scheduledAt)],
  ];
  if (a.location) rows.push(["Where", a.location]);
  if (a.apptType) rows.push(["Type", a.apptType]);
  if (conditionName) rows.push(["Condition", conditionName]);
  rows.push(["Journal entries included", String(entries.length)]);
  rows.push(["Generated", generatedDateTime(generatedAt)]);
  return (
    <PrintDocument label="Appointment Packet">
      <Cover title="Appointment Packet" rows={rows}>
        {a.notesBefore && <p className="jd-entry-text">{`To bring or mention (my own notes): ${a.notesBefore}`}</p>}
        <Attestation>{PACKET_ATTESTATION}</Attestation>
      </Cover>
      {entries.length > 0 && (
        <Section title={`Symptom journal${conditionName ? `: ${conditionName}` : ""}`}>
          <PacketEntries entries={entries} />
        </Section>
      )}
      <Footer>{`Appointment Packet · ${a.title} · Generated ${generatedDate(generatedAt)}`}</Footer>
    </PrintDocument>
  );
}
