// The overview that heads a handoff packet: figures, then per condition what
// the file holds (documents, journal, appointments), then every document.
import type { Appointment, Condition, Document, SymptomEntry } from "../bridge";
import { formatLocalDate, formatLocalDateTime } from "../lib/dates";
import { EVIDENCE_ITEMS, gatheredEvidence } from "../benefits/evidence";
import { Figures, Footer, Footnote, generatedDate, generatedDateTime, Letterhead, Note, plural, PrintDocument, Section, Table } from "./parts";

export interface ClaimFileSummaryProps {
  /** The name for the letterhead, or "" for none. */
  veteranName: string;
  generatedAt: Date;
  conditions: Condition[];
  documents: Document[];
  entries: SymptomEntry[];
  appointments: Appointment[];
}

export const CLAIM_FILE_NOTE =
  "This packet was assembled by the veteran with Larkspindle, a personal records organizer, for review by an accredited representative. It holds no advice, opinions, recommendations or proposed statements. Copies of the documents accompany it in the “Documents” folder, filed by category. The present and missing lists are an inventory of common record types, not a statement of what any claim requires.";

export const JOURNAL_FOOTNOTE =
  "A full, dated journal export with entry text and recorded-at timestamps can be generated separately from the Symptom Journal.";

const docDate = (d: Document) => (d.docDate ? formatLocalDate(d.docDate) : "not dated");

/** The journal lines of one condition: count, range and, when rated, the severities. */
export function journalFacts(entries: SymptomEntry[]): [string, string][] {
  const dates = entries.map((e) => e.entryDate).sort();
  const first = dates[0];
  const last = dates[dates.length - 1];
  const facts: [string, string][] = [
    ["Dated entries", String(entries.length)],
    ["Date range", first === last ? formatLocalDate(first) : `${formatLocalDate(first)} to ${formatLocalDate(last)}`],
  ];
  const severities = entries.map((e) => e.severity).filter((s): s is number => s !== null);
  if (severities.length > 0) {
    const mean = severities.reduce((a, b) => a + b, 0) / severities.length;
    facts.push([`Severity (recorded on ${severities.length})`, `average ${mean.toFixed(1)}/10, highest ${Math.max(...severities)}/10`]);
  }
  return facts;
}

/** "3 documents in 2 categories". */
export function inventoryTag(documents: Document[]): string {
  const categories = new Set(documents.map((d) => d.category));
  return `${plural(documents.length, "document", "documents")} in ${plural(categories.size, "category", "categories")}`;
}

function ConditionSection({ condition: c, documents, entries, appointments }: { condition: Condition; documents: Document[]; entries: SymptomEntry[]; appointments: Appointment[] }) {
  const gathered = gatheredEvidence(documents, appointments);
  const present = EVIDENCE_ITEMS.filter((_, i) => gathered[i]).map((item) => item.label);
  const missing = EVIDENCE_ITEMS.filter((_, i) => !gathered[i]).map((item) => item.label);
  const tag = (c.vaRating !== null ? `Rated ${c.vaRating}%` : "No rating recorded") + (c.isServiceConnected ? " · service-connected" : "");
  return (
    <Section
      title={c.name}
      tag={tag}
      lead={
        <div className="jd-columns">
          <div>
            <h3>{`In this file (${present.length})`}</h3>
            {present.length === 0 ? <p>Nothing yet.</p> : <ul>{present.map((l) => <li key={l}>{l}</li>)}</ul>}
          </div>
          <div>
            <h3>{`Not in this file (${missing.length})`}</h3>
            {missing.length === 0 ? <p>Nothing missing from the list.</p> : <ul>{missing.map((l) => <li key={l}>{l}</li>)}</ul>}
          </div>
        </div>
      }
    >
      <h3>{`Documents (${documents.length})`}</h3>
      {documents.length === 0 ? (
        <p>None linked to this condition.</p>
      ) : (
        <Table head={["Title", "Category", "Document date"]} rows={documents.map((d) => [d.title, (d.categories?.length ? d.categories : [d.category]).join(", "), docDate(d)])} />
      )}
      <h3>Symptom journal</h3>
      {entries.length === 0 ? (
        <p>No entries for this condition.</p>
      ) : (
        <>
          <Table rows={journalFacts(entries)} />
          <Footnote>{JOURNAL_FOOTNOTE}</Footnote>
        </>
      )}
      <h3>{`Appointments (${appointments.length})`}</h3>
      {appointments.length === 0 ? (
        <p>None linked to this condition.</p>
      ) : (
        <Table
          head={["Appointment", "Location", "When"]}
          rows={appointments.map((a) => [a.title + (a.apptType ? ` (${a.apptType})` : ""), a.location || "not recorded", formatLocalDateTime(a.scheduledAt)])}
        />
      )}
    </Section>
  );
}

function InventoryCategory({ category, docs }: { category: string; docs: Document[] }) {
  return (
    <div>
      <h3>
        {category} <span className="jd-tag">{plural(docs.length, "document", "documents")}</span>
      </h3>
      <Table
        head={["Title", "Date"]}
        rows={docs.map((d) => [
          d.title + (d.fileBlobPath ? "" : " (entry only, no file attached)") + (d.tags.length > 0 ? ` · tags: ${d.tags.join(", ")}` : ""),
          docDate(d),
        ])}
      />
    </div>
  );
}

export function ClaimFileSummaryPrintView({ veteranName, generatedAt, conditions, documents, entries, appointments }: ClaimFileSummaryProps) {
  const rated = entries.filter((e) => e.severity !== null).length;
  const byCategory = new Map<string, Document[]>();
  for (const d of documents) byCategory.set(d.category, [...(byCategory.get(d.category) ?? []), d]);
  const categories = [...byCategory.keys()].sort();
  return (
    <PrintDocument label="Claim File Summary">
      <Letterhead title="Claim File Summary" subline={`${veteranName ? `Prepared by ${veteranName} · ` : ""}Generated ${generatedDateTime(generatedAt)}`} />
      <Figures
        items={[
          [String(conditions.length), "Claimed conditions"],
          [String(documents.length), "Documents"],
          [`${entries.length}${rated > 0 ? ` · ${rated} rated` : ""}`, "Journal entries"],
          [String(appointments.length), "Appointments"],
        ]}
      />
      <Note>{CLAIM_FILE_NOTE}</Note>
      {conditions.map((c) => (
        <ConditionSection
          key={c.id}
          condition={c}
          documents={documents.filter((d) => d.relatedConditionId === c.id)}
          entries={entries.filter((e) => e.relatedConditionId === c.id)}
          appointments={appointments.filter((a) => a.relatedConditionId === c.id)}
        />
      ))}
      <Section
        title="Complete document inventory"
        tag={inventoryTag(documents)}
        lead={documents.length === 0 ? <p>No documents in the vault.</p> : <InventoryCategory category={categories[0]} docs={byCategory.get(categories[0])!} />}
      >
        {categories.slice(1).map((category) => (
          <InventoryCategory key={category} category={category} docs={byCategory.get(category)!} />
        ))}
      </Section>
      <Footer>{`Claim File Summary${veteranName ? ` · ${veteranName}` : ""} · Generated ${generatedDate(generatedAt)}`}</Footer>
    </PrintDocument>
  );
}
