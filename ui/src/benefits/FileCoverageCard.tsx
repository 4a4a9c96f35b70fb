// The file-coverage card: the service periods from the DD-214 against the dates
// of the imported documents, the stretches of six months or more without a
// dated document, the undated documents, and the copies the native side flags
// as possibly incomplete. When the stored periods could not be read, edits are
// not stored: writing the shown (empty) list would erase the stored one.
import { useEffect, useRef, useState } from "react";
import { normalizeCommandError, type CopyIntegrityFlag, type Document } from "../bridge";
import { Button } from "../components/Button";
import { CollapsibleCard } from "../components/CollapsibleCard";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { findCoverageGaps, hasMonths, MIN_GAP_MONTHS, monthIndex, monthLabel, type CoverageGap } from "./coverage";
import { parseServicePeriods, saveServicePeriods, type ServicePeriod } from "./profileStore";
import { inputClass, smallButton } from "./ui";
import { DateField } from "../components/DateField";

const W = 480;
const H = 44;

function CoverageChart({ periods, docMonths, gaps }: { periods: ServicePeriod[]; docMonths: number[]; gaps: CoverageGap[] }) {
  const ends = periods.flatMap((p) => [monthIndex(p.from)!, monthIndex(p.to)!]);
  const all = [...docMonths, ...ends];
  if (all.length === 0) return null;
  const min = Math.min(...all);
  const max = Math.max(...all);
  const x = (m: number) => (min === max ? W / 2 : 8 + ((m - min) / (max - min)) * (W - 16));
  const bar = (from: number, to: number) => ({ x: Math.min(x(from), x(to)), width: Math.max(2, Math.abs(x(to) - x(from))) });
  return (
    <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label="Document date coverage across service periods" className="mt-2 h-auto w-full max-w-[480px]">
      {periods.map((p, i) => (
        <rect key={`p${i}`} {...bar(monthIndex(p.from)!, monthIndex(p.to)!)} y={14} height={16} rx={4} className="fill-[var(--lk-accent)] opacity-30" />
      ))}
      {gaps.map((g, i) => (
        <rect key={`g${i}`} {...bar(g.from, g.to)} y={14} height={16} rx={4} fill="#fde68a" stroke="#a16207" strokeWidth={1} />
      ))}
      {docMonths.map((m, i) => (
        <line key={`d${i}`} x1={x(m)} x2={x(m)} y1={10} y2={34} strokeWidth={1.5} className="stroke-[var(--lk-accent)]" />
      ))}
      <text x={2} y={H - 1} fontSize={8} className="fill-[var(--lk-muted)]">
        {monthLabel(min)}
      </text>
      <text x={W - 2} y={H - 1} fontSize={8} textAnchor="end" className="fill-[var(--lk-muted)]">
        {monthLabel(max)}
      </text>
    </svg>
  );
}

export function FileCoverageCard({ dataVersion = 0 }: { dataVersion?: number }) {
  const api = useApi();
  const alive = useAlive();
  const [periods, setPeriods] = useState<ServicePeriod[]>([]);
  const [docs, setDocs] = useState<Document[]>([]);
  const [flags, setFlags] = useState<CopyIntegrityFlag[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const periodsRead = useRef(false);

  useEffect(() => {
    Promise.allSettled([api.getServicePeriods(), api.listDocuments({}), api.copyIntegrityFlags()]).then(([p, d, f]) => {
      if (!alive.current) return;
      // The stored periods are read once; a later data change refreshes only the documents.
      if (!periodsRead.current) {
        if (p.status === "fulfilled") {
          periodsRead.current = true;
          setPeriods(parseServicePeriods(p.value));
          setReadError(null);
        } else {
          setReadError(normalizeCommandError(p.reason).message);
        }
      }
      setDocs(d.status === "fulfilled" ? d.value : []);
      setFlags(f.status === "fulfilled" ? f.value : []);
      setLoaded(true);
    });
  }, [api, alive, dataVersion]);

  const update = (next: ServicePeriod[]) => {
    setPeriods(next);
    if (periodsRead.current) saveServicePeriods(api, next).catch(() => {});
  };

  const docMonths = docs.map((d) => monthIndex(d.docDate)).filter((m): m is number => m !== null);
  const undated = docs.filter((d) => monthIndex(d.docDate) === null).length;
  const valid = periods.filter(hasMonths);
  const gaps = findCoverageGaps(periods, docMonths, MIN_GAP_MONTHS);

  return (
    <CollapsibleCard cardKey="file-coverage" title="File coverage (your copy)">
      <p>
        Enter your service period(s) from your DD-214, and this shows which dates your <em>imported documents</em> cover.
      </p>
      <ul className="mt-2 space-y-1.5">
        {periods.map((p, i) => (
          <li key={i} className="flex flex-wrap items-center gap-2">
            <span>Service</span>
            <DateField
              aria-label={`Service period ${i + 1} from`}
              className={`${inputClass} !w-[8.5rem]`}
              value={p.from}
              onChange={(from) => update(periods.map((q, j) => (j === i ? { ...q, from } : q)))}
            />
            <span>to</span>
            <DateField
              aria-label={`Service period ${i + 1} to`}
              className={`${inputClass} !w-[8.5rem]`}
              value={p.to}
              onChange={(to) => update(periods.map((q, j) => (j === i ? { ...q, to } : q)))}
            />
            <button
              type="button"
              aria-label="Remove period"
              title="Remove period"
              className="rounded px-1.5 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]"
              onClick={() => update(periods.filter((_, j) => j !== i))}
            >
              ✕
            </button>
          </li>
        ))}
      </ul>
      <Button className={`${smallButton} mt-2`} onClick={() => update([...periods, { from: "", to: "" }])}>
        + Add service period
      </Button>
      {readError !== null && <p className="mt-2 text-[var(--lk-danger)]">Your saved service periods couldn't be read ({readError}), so changes here aren't saved.</p>}
      <CoverageChart periods={valid} docMonths={docMonths} gaps={gaps} />
      {gaps.length > 0 && (
        <ul className="mt-2 space-y-1">
          {gaps.map((g, i) => (
            <li key={i}>
              No documents dated between {monthLabel(g.from)} and {monthLabel(g.to)} ({g.to - g.from} months).
            </li>
          ))}
        </ul>
      )}
      {loaded && valid.length > 0 && docMonths.length > 0 && gaps.length === 0 && (
        <p className="mt-2 text-[var(--lk-ok)]">
          No stretches of 6+ months without a dated document inside your service period{valid.length > 1 ? "s" : ""}.
        </p>
      )}
      {undated > 0 && (
        <p className="mt-2">
          {undated} imported {undated === 1 ? "document has" : "documents have"} no “date on document”. Adding dates makes coverage visible.
        </p>
      )}
      {flags.length > 0 && (
        <div className="mt-2">
          <p>Possible incomplete copies, worth checking against your originals:</p>
          <ul className="ml-4 list-disc">
            {flags.map((f) => (
              <li key={f.documentId}>
                “{f.title}”: its text mentions “page … of {f.statedPages}” but this copy has {f.presentPages} readable page{f.presentPages === 1 ? "" : "s"}.
              </li>
            ))}
          </ul>
        </div>
      )}
      <p className="mt-3 text-xs text-[var(--lk-muted)]">
        These are observations about your imported copy only. A gap here may simply be records you haven't imported yet. Larkspindle never determines what records or
        evidence any claim requires.
      </p>
    </CollapsibleCard>
  );
}
