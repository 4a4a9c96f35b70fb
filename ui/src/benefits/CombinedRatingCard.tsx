// The combined-rating card: the saved ratings, plus what-if rows that live only
// here, sent to the native "combined_rating". The panel hears the result for
// the saved ratings alone, which feeds the monthly-pay card.
import { useEffect, useRef, useState } from "react";
import { normalizeCommandError, type CombinedRating, type Condition, type LimbTag, type RatingInput } from "../bridge";
import { Button } from "../components/Button";
import { CollapsibleCard } from "../components/CollapsibleCard";
import { useApi } from "../shell/ApiContext";
import { limbChip, LIMBS, RATING_STEPS, selectClass, smallButton } from "./ui";

interface WhatIfRow {
  key: number;
  percent: number;
  limb: LimbTag | "";
}

export interface CombinedRatingCardProps {
  conditions: Condition[];
  /** The result for the saved ratings alone, or null when there is none. */
  onSavedResult: (result: CombinedRating | null) => void;
}

export function CombinedRatingCard({ conditions, onSavedResult }: CombinedRatingCardProps) {
  const api = useApi();
  const [rows, setRows] = useState<WhatIfRow[]>([]);
  const [result, setResult] = useState<CombinedRating | null>(null);
  const [error, setError] = useState<string | null>(null);
  const nextKey = useRef(1);
  const report = useRef(onSavedResult);
  report.current = onSavedResult;

  const rated = conditions.filter((c) => c.vaRating !== null);
  const saved: RatingInput[] = rated.map((c) => ({ percent: c.vaRating!, limb: c.bilateralLimb }));
  const whatIf: RatingInput[] = rows.map((r) => ({ percent: r.percent, limb: r.limb === "" ? null : r.limb }));
  const inputsKey = JSON.stringify([saved, whatIf]);

  useEffect(() => {
    const [own, extra] = JSON.parse(inputsKey) as [RatingInput[], RatingInput[]];
    if (own.length + extra.length === 0) {
      setResult(null);
      setError(null);
      report.current(null);
      return;
    }
    let stale = false;
    (async () => {
      try {
        const all = await api.combinedRating([...own, ...extra]);
        const savedOnly = extra.length === 0 ? all : own.length === 0 ? null : await api.combinedRating(own);
        if (stale) return;
        setResult(all);
        setError(null);
        report.current(savedOnly);
      } catch (e) {
        if (stale) return;
        setResult(null);
        setError(normalizeCommandError(e).message);
        report.current(null);
      }
    })();
    return () => {
      stale = true;
    };
  }, [api, inputsKey]);

  const updateRow = (key: number, change: Partial<WhatIfRow>) => setRows((rs) => rs.map((r) => (r.key === key ? { ...r, ...change } : r)));

  const headline = result ? (
    <>
      {result.combined}% <span className="font-normal text-[var(--lk-muted)]">raw {result.raw}</span>
      {rows.length > 0 && <span className="font-normal text-[var(--lk-muted)]"> · incl. what-ifs</span>}
    </>
  ) : null;

  return (
    <CollapsibleCard cardKey="combined-rating" title="Combined rating (VA math)" headline={headline}>
      {rated.length === 0 && rows.length === 0 ? (
        <p className="text-[var(--lk-muted)]">
          Enter each condition's current VA rating (from its decision letter) on the condition below, or add a what-if row, to see the combined total.
        </p>
      ) : (
        <ul className="space-y-1.5">
          {rated.map((c) => (
            <li key={c.id} className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate">{c.name}</span>
              {limbChip(c.bilateralLimb) && (
                <span className="rounded-full border border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] px-2 text-xs">{limbChip(c.bilateralLimb)}</span>
              )}
              <span className="w-12 text-right tabular-nums">{c.vaRating}%</span>
            </li>
          ))}
          {rows.map((r, i) => (
            <li key={r.key} className="flex flex-wrap items-center gap-2">
              <span className="flex-1 italic text-[var(--lk-muted)]">What-if</span>
              <select aria-label={`What-if row ${i + 1} percent`} className={selectClass} value={r.percent} onChange={(e) => updateRow(r.key, { percent: Number(e.target.value) })}>
                {RATING_STEPS.map((p) => (
                  <option key={p} value={p}>
                    {p} %
                  </option>
                ))}
              </select>
              <select aria-label={`What-if row ${i + 1} limb`} className={selectClass} value={r.limb} onChange={(e) => updateRow(r.key, { limb: e.target.value as LimbTag | "" })}>
                <option value="">Not a limb</option>
                {LIMBS.map((l) => (
                  <option key={l.value} value={l.value}>
                    {l.label}
                  </option>
                ))}
              </select>
              <button
                type="button"
                aria-label="Remove what-if row"
                title="Remove what-if row"
                className="rounded px-1.5 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]"
                onClick={() => setRows((rs) => rs.filter((x) => x.key !== r.key))}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="mt-2 flex flex-wrap items-center gap-3">
        <Button className={smallButton} onClick={() => setRows((rs) => [...rs, { key: nextKey.current++, percent: 10, limb: "" }])}>
          + What-if row (not saved)
        </Button>
        {result?.bilateralApplied && <span className="text-[var(--lk-muted)]">Includes bilateral factor ({result.bilateralValue} after +10%)</span>}
      </div>
      {error && <p className="mt-2 text-[var(--lk-danger)]">{error}</p>}
      <p className="mt-3 text-xs text-[var(--lk-muted)]">
        The standard VA combined-rating formula applied to numbers you entered. Simplified (special cases like paired muscle groups aren't modeled) and
        informational only. Your official combined rating is on your VA decision letter; Larkspindle never estimates a rating from your symptoms.
      </p>
    </CollapsibleCard>
  );
}
