// The packet for one appointment: its details, the user's own notes on what to
// bring, and the journal entries of its condition.
import type { Appointment, SymptomEntry } from "../bridge";
import { formatLocalDateTime } from "../lib/dates";
import { Attestation, Cover, EntriesSection, Footer, generatedDate, generatedDateTime, Note, PacketEntries, PrintDocument } from "./parts";

export const PACKET_ATTESTATION =
  "The entries below are the veteran's own symptom journal, recorded on the dates shown. Larkspindle records these entries; it does not rate, diagnose, or interpret them.";

/** What the packet says in place of the entries when it has none. */
export function noEntriesNote(conditionName: string | null): string {
  return conditionName
    ? `No symptom journal entries are recorded for ${conditionName}, so this packet includes none.`
    : "No condition is linked to this appointment, so this packet includes no symptom journal entries.";
}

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
      {/* Without entries the cover is all there is: no page after it. */}
      <Cover title="Appointment Packet" rows={rows} last={entries.length === 0}>
        {a.notesBefore && <p className="jd-entry-text">{`To bring or mention (my own notes): ${a.notesBefore}`}</p>}
        {entries.length > 0 ? <Attestation>{PACKET_ATTESTATION}</Attestation> : <Note>{noEntriesNote(conditionName)}</Note>}
      </Cover>
      {entries.length > 0 && (
        <EntriesSection
          title={`Symptom journal${conditionName ? `: ${conditionName}` : ""}`}
          entries={entries}
          list={(run, first) => <PacketEntries entries={run} first={first} />}
        />
      )}
      <Footer>{`Appointment Packet · ${a.title} · Generated ${generatedDate(generatedAt)}`}</Footer>
    </PrintDocument>
  );
}
