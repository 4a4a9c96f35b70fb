// The building blocks every print view is made of: the cover, the letterhead,
// the row of figures, sections with a tag, numbered journal entries and the
// footer line. Styles are in print.css; texts come from the views.
import type { ReactNode } from "react";
import type { SymptomEntry } from "../bridge";
import { formatLocalDate, formatLocalDateTime, todayLocalDate } from "../lib/dates";

/** A generation time as the covers show it: date, hour and minute. */
export function generatedDateTime(at: Date): string {
  return formatLocalDateTime(at.toISOString());
}

/** A generation time as the footers show it: the local date with a short month. */
export function generatedDate(at: Date): string {
  return formatLocalDate(todayLocalDate(at));
}

/** "1 document", "2 documents". */
export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The root of a print view; `compact` for a document that must fit one page. */
export function PrintDocument({ children, label, compact = false }: { children: ReactNode; label: string; compact?: boolean }) {
  return (
    <article className={compact ? "journal-doc jd-compact" : "journal-doc"} aria-label={label}>
      {children}
    </article>
  );
}

/** `last`: nothing but the footer follows, so the cover does not end its page. */
export function Cover({ title, rows, children, last = false }: { title: string; rows: [string, ReactNode][]; children?: ReactNode; last?: boolean }) {
  return (
    <section className={last ? "jd-cover jd-cover-last" : "jd-cover"}>
      <h1 className="jd-title">{title}</h1>
      <hr className="jd-rule" />
      <dl className="jd-meta">
        {rows.map(([term, value]) => (
          <div key={term} style={{ display: "contents" }}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {children}
    </section>
  );
}

export function Attestation({ children }: { children: ReactNode }) {
  return <p className="jd-attest">{children}</p>;
}

export function Letterhead({ title, subline }: { title: string; subline: ReactNode }) {
  return (
    <header className="jd-letterhead">
      <h1 className="jd-title">{title}</h1>
      <p className="jd-subline">{subline}</p>
    </header>
  );
}

export function Figures({ items }: { items: [ReactNode, string][] }) {
  return (
    <div className="jd-figures">
      {items.map(([value, caption]) => (
        <div className="jd-figure" key={caption}>
          <span className="jd-figure-value">{value}</span>
          <span className="jd-figure-caption">{caption}</span>
        </div>
      ))}
    </div>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="jd-note">{children}</p>;
}

/** `lead`: the section's first block, printed on the same page as its heading. */
export function Section({ title, tag, lead, children }: { title: ReactNode; tag?: ReactNode; lead?: ReactNode; children?: ReactNode }) {
  return (
    <section className="jd-section">
      <div className="jd-keep">
        <div className="jd-section-head">
          <h2>{title}</h2>
          {tag !== undefined && <span className="jd-tag">{tag}</span>}
        </div>
        {lead}
      </div>
      {children}
    </section>
  );
}

export function Footnote({ children }: { children: ReactNode }) {
  return <p className="jd-footnote">{children}</p>;
}

export function Footer({ children }: { children: ReactNode }) {
  return <footer className="jd-footer">{children}</footer>;
}

/** A table; without `head` the first cell of each row is its heading. */
export function Table({ head, rows }: { head?: string[]; rows: ReactNode[][] }) {
  return (
    <table className="jd-table">
      {head && (
        <thead>
          <tr>
            {head.map((h) => (
              <th key={h} scope="col">
                {h}
              </th>
            ))}
          </tr>
        </thead>
      )}
      <tbody>
        {rows.map((cells, i) => (
          <tr key={i}>
            {cells.map((c, j) =>
              !head && j === 0 ? (
                <th key={j} scope="row">
                  {c}
                </th>
              ) : (
                <td key={j}>{c}</td>
              ),
            )}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** " · 4 hr" for a duration, "" without one. */
function hours(entry: SymptomEntry): string {
  return entry.durationHours !== null ? ` · ${entry.durationHours} hr` : "";
}

/**
 * Entries under a section heading: the first goes in the section's `lead`, so
 * the heading is never left alone at the foot of a page. `list` draws a run
 * of entries numbered from `first`.
 */
export function EntriesSection({ title, entries, list }: { title: string; entries: SymptomEntry[]; list: (entries: SymptomEntry[], first: number) => ReactNode }) {
  return (
    <Section title={title} lead={list(entries.slice(0, 1), 1)}>
      {entries.length > 1 && list(entries.slice(1), 2)}
    </Section>
  );
}

/** Entries as the journal prints them, numbered from `first`: the condition, severity and duration beside the date. */
export function JournalEntries({ entries, first = 1 }: { entries: SymptomEntry[]; first?: number }) {
  return (
    <ol className="jd-entries">
      {entries.map((e, i) => (
        <li className="jd-entry" key={e.id}>
          <p className="jd-entry-head">
            {`${first + i}. ${formatLocalDate(e.entryDate)}`}{" "}
            <span className="jd-entry-meta">
              {(e.condition?.trim() ? e.condition : "No condition specified") +
                (e.severity !== null ? ` · Severity ${e.severity}/10` : "") +
                hours(e)}
            </span>
          </p>
          <EntryBody entry={e} edited />
        </li>
      ))}
    </ol>
  );
}

/** Entries as the packet and the summary print them, numbered from `first`: severity and duration beside the date. */
export function PacketEntries({ entries, first = 1 }: { entries: SymptomEntry[]; first?: number }) {
  return (
    <ol className="jd-entries">
      {entries.map((e, i) => {
        const meta = [e.severity !== null ? `Severity ${e.severity}/10` : null, e.durationHours !== null ? `${e.durationHours} hr` : null]
          .filter((part) => part !== null)
          .join(" · ");
        return (
          <li className="jd-entry" key={e.id}>
            <p className="jd-entry-head">
              {`${first + i}. ${formatLocalDate(e.entryDate)}`}
              {meta && <span className="jd-entry-meta">{` ${meta}`}</span>}
            </p>
            <EntryBody entry={e} edited={false} />
          </li>
        );
      })}
    </ol>
  );
}

function EntryBody({ entry, edited }: { entry: SymptomEntry; edited: boolean }) {
  return (
    <>
      <p className="jd-entry-text">{entry.description}</p>
      {entry.impact && <p className="jd-entry-text">{`Impact: ${entry.impact}`}</p>}
      <p className="jd-recorded">
        {`Recorded ${formatLocalDateTime(entry.createdAt)}` +
          (edited && entry.editedAt ? ` · last edited ${formatLocalDateTime(entry.editedAt)}` : "")}
      </p>
    </>
  );
}
