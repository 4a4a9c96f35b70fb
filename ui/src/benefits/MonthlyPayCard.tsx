// The monthly-pay card: the combined rating of the saved ratings and the
// dependants and SMC from the award letter, sent to the native "monthly_pay".
// The dependants and SMC are kept in the stored pay profile: a change is saved
// 400 ms after the last one (at once when the card goes away), merged over
// what is stored so the housing card's entries stay. When the stored profile
// could not be read, nothing is saved from here: saving the shown defaults
// would overwrite what the user entered before.
import { useCallback, useEffect, useRef, useState } from "react";
import { normalizeCommandError, type MonthlyPay } from "../bridge";
import { CollapsibleCard } from "../components/CollapsibleCard";
import { formatUsdCents } from "../lib/money";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { PAY_FIELD_DEFAULTS, parsePayProfile, payFieldsOf, payInputFromFields, SMC_LEVELS, type PayFields } from "./payInputs";
import { mergePayProfile } from "./profileStore";
import { selectClass } from "./ui";

export const PAY_SAVE_DELAY_MS = 400;
const DEFAULT_EFFECTIVE = "December 1, 2025";

const range = (n: number) => Array.from({ length: n + 1 }, (_, i) => i);

function CountSelect({ label, title, max, value, disabled, onChange }: { label: string; title?: string; max: number; value: number; disabled: boolean; onChange: (n: number) => void }) {
  return (
    <label className="flex items-center gap-1.5" title={title}>
      <span>{label}</span>
      <select className={selectClass} value={value} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))}>
        {range(max).map((n) => (
          <option key={n} value={n}>
            {n}
          </option>
        ))}
      </select>
    </label>
  );
}

export function MonthlyPayCard({ combined }: { combined: number }) {
  const api = useApi();
  const alive = useAlive();
  const [fields, setFields] = useState<PayFields>(PAY_FIELD_DEFAULTS);
  const [loaded, setLoaded] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const [pay, setPay] = useState<MonthlyPay | null>(null);
  const [payError, setPayError] = useState<string | null>(null);
  const pending = useRef<PayFields | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    api.getPayProfile().then(
      (text) => {
        if (!alive.current) return;
        setFields(payFieldsOf(parsePayProfile(text)));
        setLoaded(true);
      },
      (e) => {
        if (!alive.current) return;
        setReadError(normalizeCommandError(e).message);
        setLoaded(true);
      },
    );
  }, [api, alive]);

  const flush = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const patch = pending.current;
    pending.current = null;
    if (patch) mergePayProfile(api, { ...patch }).catch(() => {});
  }, [api]);

  // A change still waiting when the panel closes is written at once.
  useEffect(() => flush, [flush]);

  const change = (next: Partial<PayFields>) => {
    const merged = { ...fields, ...next };
    if (!merged.spouse) merged.spouseAa = false;
    setFields(merged);
    if (readError !== null) return;
    pending.current = merged;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(flush, PAY_SAVE_DELAY_MS);
  };

  const inputKey = loaded ? JSON.stringify(payInputFromFields(combined, fields)) : null;
  useEffect(() => {
    if (inputKey === null) return;
    let stale = false;
    api.monthlyPay(JSON.parse(inputKey)).then(
      (p) => {
        if (stale) return;
        setPay(p);
        setPayError(null);
      },
      (e) => {
        if (stale) return;
        setPay(null);
        setPayError(normalizeCommandError(e).message);
      },
    );
    return () => {
      stale = true;
    };
  }, [api, inputKey]);

  const disabled = !loaded;
  const notes: string[] = [];
  if (pay) {
    if (pay.dependentsCents > 0) notes.push(` · dependents +${formatUsdCents(pay.dependentsCents)}`);
    if (pay.smcKCents > 0) notes.push(` · SMC-K +${formatUsdCents(pay.smcKCents)}`);
    if (pay.smcKExcluded) notes.push(" · SMC-K isn't added on top of this SMC level (per VA)");
    if (combined < 30 && fields.smcLevel === "") notes.push(" · dependent additions apply from 30% up");
  }

  return (
    <CollapsibleCard cardKey="pay" title="Monthly compensation (published rates)" headline={pay ? `${formatUsdCents(pay.monthlyCents)}/mo` : null}>
      <fieldset className="flex flex-wrap items-center gap-x-4 gap-y-2" aria-busy={disabled}>
        <legend className="sr-only">Dependents and SMC from your award letter</legend>
        <label className="flex items-center gap-1.5">
          <input type="checkbox" checked={fields.spouse} disabled={disabled} onChange={(e) => change({ spouse: e.target.checked })} />
          Spouse
        </label>
        <label className="flex items-center gap-1.5" title="Spouse receives Aid and Attendance">
          <input type="checkbox" checked={fields.spouseAa} disabled={disabled || !fields.spouse} onChange={(e) => change({ spouseAa: e.target.checked })} />
          Spouse A&amp;A
        </label>
        <CountSelect label="Children under 18" max={9} value={fields.childrenUnder18} disabled={disabled} onChange={(n) => change({ childrenUnder18: n })} />
        <CountSelect
          label="In school (18–23)"
          title="Children 18–23 in a qualifying school program"
          max={9}
          value={fields.childrenSchool}
          disabled={disabled}
          onChange={(n) => change({ childrenSchool: n })}
        />
        <CountSelect label="Dependent parents" max={2} value={fields.dependentParents} disabled={disabled} onChange={(n) => change({ dependentParents: n })} />
        <label className="flex items-center gap-1.5" title="Only if an SMC designation appears on your award letter">
          <span>SMC on letter</span>
          <select className={selectClass} value={fields.smcLevel} disabled={disabled} onChange={(e) => change({ smcLevel: e.target.value })}>
            <option value="">None</option>
            {SMC_LEVELS.map((l) => (
              <option key={l} value={l}>
                SMC-{l}
              </option>
            ))}
          </select>
        </label>
        <CountSelect label="SMC-K ×" title="Number of SMC-K awards on your letter (0–3)" max={3} value={fields.smcK} disabled={disabled} onChange={(n) => change({ smcK: n })} />
      </fieldset>
      {readError !== null && (
        <p className="mt-2 text-[var(--lk-danger)]">Your saved dependents couldn't be read ({readError}), so changes here aren't saved.</p>
      )}
      {pay && (
        <p className="mt-2">
          {pay.baseLabel}: {formatUsdCents(pay.baseCents)}
          {notes.join("")}
        </p>
      )}
      {payError !== null && <p className="mt-2 text-[var(--lk-danger)]">{payError}</p>}
      <p className="mt-3 text-xs text-[var(--lk-muted)]">
        VA rate tables effective {pay?.effective ?? DEFAULT_EFFECTIVE}, applied to the combined rating above and to the dependents and SMC you entered from your
        award letter. This figure is informational; the official amount is what VA states and pays. SMC designations are entered from your letter: Larkspindle
        never determines SMC or benefit eligibility.
      </p>
    </CollapsibleCard>
  );
}
