// Everything linked to one condition: the evidence checklist, the linked
// documents, the documents whose text mentions it, journal entries and
// appointments.
import type { ReactNode } from "react";
import type { Appointment, ConditionMention, Document, SymptomEntry } from "../bridge";
import { Button } from "../components/Button";
import { SeverityTrendChart } from "../journal/SeverityTrendChart";
import { formatLocalDate, formatLocalDateTime } from "../lib/dates";
import { EVIDENCE_ITEMS, gatheredEvidence } from "./evidence";

export interface LinkedItems {
  documents: Document[];
  entries: SymptomEntry[];
  appointments: Appointment[];
  mentions: ConditionMention[];
}

export interface ConditionDetailProps extends LinkedItems {
  name: string;
  onOpenDocument: (doc: Document) => void;
  onOpenMention: (id: number) => void;
  onOpenJournal: () => void;
  onOpenAppointments: () => void;
}

const ENTRIES_SHOWN = 5;
const rowButton = "w-full rounded-md px-2 py-1.5 text-left hover:bg-[var(--lk-quiet-bg)]";

function Section({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="mt-3">
      <div className="flex items-center justify-between gap-2">
        <h4 className="text-sm font-semibold">{title}</h4>
        {action}
      </div>
      {children}
    </section>
  );
}

function EvidenceChecklist({ documents, appointments }: Pick<LinkedItems, "documents" | "appointments">) {
  const gathered = gatheredEvidence(documents, appointments);
  const count = gathered.filter(Boolean).length;
  return (
    <section className="mt-2 rounded-lg border border-[var(--lk-border)] p-3">
      <h4 className="text-sm font-semibold">
        Evidence checklist{" "}
        <span className="font-normal text-[var(--lk-muted)]">
          {count}/{EVIDENCE_ITEMS.length} gathered
        </span>
      </h4>
      <ul className="mt-1 grid gap-x-4 sm:grid-cols-2">
        {EVIDENCE_ITEMS.map((item, i) => (
          <li key={item.label}>
            <span aria-hidden="true">{gathered[i] ? "☑" : "☐"} </span>
            <span className="sr-only">{gathered[i] ? "Gathered: " : "Not yet: "}</span>
            {item.label}
          </li>
        ))}
      </ul>
      <p className="mt-1 text-xs text-[var(--lk-muted)]">
        Auto-updates as you file documents and appointments under this condition. A tracker of what you've gathered, not legal advice.
      </p>
    </section>
  );
}

export function ConditionDetail(props: ConditionDetailProps) {
  const { name, documents, entries, appointments, mentions, onOpenDocument, onOpenMention, onOpenJournal, onOpenAppointments } = props;
  if (documents.length + entries.length + appointments.length + mentions.length === 0) {
    return (
      <p className="text-sm text-[var(--lk-muted)]">
        Nothing linked to “{name}” yet. Set a document's “Related condition”,{" "}
        {/* No padding on links inside a sentence, so no gap reads as a space before the full stop. */}
        <Button variant="link" className="!px-0" onClick={onOpenJournal}>
          log a journal entry
        </Button>{" "}
        for it, or{" "}
        <Button variant="link" className="!px-0" onClick={onOpenAppointments}>
          link an appointment
        </Button>
        .
      </p>
    );
  }
  return (
    <div className="text-sm">
      {(documents.length > 0 || appointments.length > 0) && <EvidenceChecklist documents={documents} appointments={appointments} />}
      {entries.filter((e) => e.severity !== null).length >= 2 && (
        <Section title="Severity trend">
          <SeverityTrendChart entries={entries} height={100} />
        </Section>
      )}
      {documents.length > 0 && (
        <Section title={`Documents (${documents.length})`}>
          <ul>
            {documents.map((d) => (
              <li key={d.id}>
                <button type="button" className={rowButton} onClick={() => onOpenDocument(d)}>
                  <span className="block truncate font-medium">{d.title}</span>
                  <span className="block truncate text-xs text-[var(--lk-muted)]">
                    {d.category} · {d.docDate ?? d.addedAt.slice(0, 10)}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </Section>
      )}
      {mentions.length > 0 && (
        <Section title={`Mentioned in document text (${mentions.length})`}>
          <ul>
            {mentions.map((m) => (
              <li key={m.id}>
                <button type="button" className={rowButton} onClick={() => onOpenMention(m.id)}>
                  <span className="block truncate font-medium">{m.title}</span>
                  <span className="block truncate text-xs text-[var(--lk-muted)]">
                    {m.category}
                    {m.docDate ? ` · ${formatLocalDate(m.docDate)}` : ""} · {m.pages} {m.pages === 1 ? "page" : "pages"}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </Section>
      )}
      {entries.length > 0 && (
        <Section
          title={`Symptom entries (${entries.length})`}
          action={
            <Button variant="link" className="text-sm" onClick={onOpenJournal}>
              Open journal
            </Button>
          }
        >
          <ul className="space-y-1">
            {entries.slice(0, ENTRIES_SHOWN).map((e) => (
              <li key={e.id} className="px-2">
                <span className="text-[var(--lk-muted)]">{formatLocalDate(e.entryDate)}</span>
                {e.severity !== null && <span className="ml-2 font-medium">Severity {e.severity}/10</span>}
                <span className="ml-2">{e.description}</span>
              </li>
            ))}
          </ul>
          {entries.length > ENTRIES_SHOWN && <p className="px-2 text-xs text-[var(--lk-muted)]">+{entries.length - ENTRIES_SHOWN} more in the journal</p>}
        </Section>
      )}
      {appointments.length > 0 && (
        <Section
          title={`Appointments (${appointments.length})`}
          action={
            <Button variant="link" className="text-sm" onClick={onOpenAppointments}>
              Manage
            </Button>
          }
        >
          <ul className="space-y-1">
            {appointments.map((a) => (
              <li key={a.id} className="px-2">
                <span className="font-medium">{a.title}</span>
                <span className="ml-2 text-[var(--lk-muted)]">
                  {formatLocalDateTime(a.scheduledAt)}
                  {a.location ? ` · ${a.location}` : ""}
                </span>
              </li>
            ))}
          </ul>
        </Section>
      )}
    </div>
  );
}
