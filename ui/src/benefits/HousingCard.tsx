// The housing card: the military housing allowance for a ZIP code and grade
// from the native "bah_lookup", the GI Bill housing money of one school term
// (the E-5 with dependants rate prorated by calendar month), and the VR&E
// subsistence amount. Each can be pinned to the dashboard's benefits summary
// through the stored pay profile.
import { useEffect, useId, useState, type FormEvent, type KeyboardEvent } from "react";
import { normalizeCommandError, type BahResult } from "../bridge";
import { Button } from "../components/Button";
import { CollapsibleCard } from "../components/CollapsibleCard";
import { formatLocalDate } from "../lib/dates";
import { formatUsdCents } from "../lib/money";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { GI_BILL_PERCENTAGES, lookUpVreSubsistence, PAY_GRADES, prorateTermHousing, VRE_RATES_EFFECTIVE, VRE_SUBSISTENCE_RATES, type Enrollment, type TermEstimate } from "./housing";
import { parsePayProfile, type PayProfile, type PinnedBah, type PinnedGiBill, type PinnedVre } from "./payInputs";
import { mergePayProfile } from "./profileStore";
import { inputClass, selectClass, smallButton } from "./ui";
import { DateField } from "../components/DateField";
import { keyName } from "../lib/keys";

const FIVE_DIGITS = /^\d{5}$/;
const centsToAmount = (cents: number) => (cents / 100).toFixed(2);

interface Estimate {
  monthlyCents: number;
  pct: number;
  mhaName: string;
  start: string;
  end: string;
  term: TermEstimate;
}

interface Pins {
  bah: PinnedBah | null;
  giBill: PinnedGiBill | null;
  vre: PinnedVre | null;
}

function pinsOf(profile: PayProfile): Pins {
  return { bah: profile.bah ?? null, giBill: profile.giBill ?? null, vre: profile.vre ?? null };
}

function Red({ children }: { children: string | null }) {
  return children ? <p className="mt-2 text-[var(--lk-danger)]">{children}</p> : null;
}

export function HousingCard() {
  const api = useApi();
  const alive = useAlive();
  const [pins, setPins] = useState<Pins>({ bah: null, giBill: null, vre: null });
  const [zip, setZip] = useState("");
  const [grade, setGrade] = useState("E-5");
  const [withDependents, setWithDependents] = useState(true);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<BahResult | null>(null);
  const [bahError, setBahError] = useState<string | null>(null);
  const [start, setStart] = useState("");
  const [end, setEnd] = useState("");
  const [pct, setPct] = useState(100);
  const [estimating, setEstimating] = useState(false);
  const [estimate, setEstimate] = useState<Estimate | null>(null);
  const [giError, setGiError] = useState<string | null>(null);
  const [enrollment, setEnrollment] = useState<Enrollment>("full");
  const [dependants, setDependants] = useState(0);
  const [amount, setAmount] = useState(centsToAmount(lookUpVreSubsistence("full", 0)));
  const [vreError, setVreError] = useState<string | null>(null);
  const amountId = useId();
  const giHeading = useId();
  const vreHeading = useId();

  useEffect(() => {
    api.getPayProfile().then(
      (text) => {
        if (!alive.current) return;
        const p = pinsOf(parsePayProfile(text));
        setPins(p);
        if (p.bah) {
          setZip(String(p.bah.zip ?? ""));
          setGrade(String(p.bah.grade ?? "E-5"));
          setWithDependents(p.bah.withDependents !== false);
        }
        if (p.giBill) {
          setStart(String(p.giBill.start ?? ""));
          setEnd(String(p.giBill.end ?? ""));
          if ((GI_BILL_PERCENTAGES as readonly number[]).includes(p.giBill.pct)) setPct(p.giBill.pct);
          if (!p.bah) setZip(String(p.giBill.zip ?? ""));
        }
        if (p.vre && typeof p.vre.monthlyCents === "number") setAmount(centsToAmount(p.vre.monthlyCents));
      },
      () => {},
    );
  }, [api, alive]);

  /** Stores a patch; the pins follow only what was written. */
  const pin = async (patch: Partial<Pins>, onError: (m: string) => void): Promise<boolean> => {
    try {
      const merged = await mergePayProfile(api, patch);
      if (alive.current) setPins(pinsOf(merged));
      return true;
    } catch (e) {
      if (alive.current) onError(normalizeCommandError(e).message);
      return false;
    }
  };

  const lookUp = async () => {
    setBusy(true);
    try {
      const r = await api.bahLookup(zip, grade, withDependents);
      if (!alive.current) return;
      setResult(r);
      setBahError(null);
    } catch (e) {
      if (!alive.current) return;
      setResult(null);
      setBahError(normalizeCommandError(e).message);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const estimateTerm = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!FIVE_DIGITS.test(zip)) return setGiError("Enter the school's 5-digit ZIP above first.");
    if (!start || !end) return setGiError("Enter the term start and end dates.");
    if (start > end) return setGiError("The term start must be before its end.");
    setEstimating(true);
    try {
      const r = await api.bahLookup(zip, "E-5", true);
      if (!alive.current) return;
      const monthlyCents = Math.round((r.monthlyCents * pct) / 100);
      const term = prorateTermHousing(start, end, monthlyCents);
      if (!term) {
        setEstimate(null);
        setGiError("Enter the term start and end dates.");
      } else {
        setEstimate({ monthlyCents, pct, mhaName: r.mhaName, start, end, term });
        setGiError(null);
      }
    } catch (err) {
      if (!alive.current) return;
      setEstimate(null);
      setGiError(normalizeCommandError(err).message);
    } finally {
      if (alive.current) setEstimating(false);
    }
  };

  const fillVre = (enr: Enrollment, deps: number) => {
    setEnrollment(enr);
    setDependants(deps);
    setAmount(centsToAmount(lookUpVreSubsistence(enr, deps)));
  };

  const amountValue = Number(amount);
  const showVre = async () => {
    if (!/^\d*\.?\d*$/.test(amount) || !(amountValue > 0)) return setVreError("Enter your monthly subsistence amount.");
    if (await pin({ vre: { monthlyCents: Math.round(amountValue * 100) } }, setVreError)) setVreError(null);
  };

  const bahPinned = pins.bah !== null && pins.bah.zip === zip && pins.bah.grade === grade && pins.bah.withDependents === withDependents;
  const giPinned = pins.giBill !== null && pins.giBill.zip === zip && pins.giBill.start === start && pins.giBill.end === end && pins.giBill.pct === pct;
  const zipKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (keyName(e) === "Enter" && !busy) {
      e.preventDefault();
      lookUp();
    }
  };
  const months = (n: number) => `${n} full month${n === 1 ? "" : "s"}`;

  return (
    <CollapsibleCard cardKey="bah" title="BAH lookup (housing rates)" headline={result ? `${formatUsdCents(result.monthlyCents)}/mo` : null}>
      <div className="flex flex-wrap items-end gap-3">
        <label className="flex flex-col gap-1">
          <span>ZIP code</span>
          <input
            className={`${inputClass} w-24`}
            inputMode="numeric"
            autoComplete="postal-code"
            value={zip}
            onChange={(e) => setZip(e.target.value.replace(/\D/g, "").slice(0, 5))}
            onKeyDown={zipKey}
          />
        </label>
        <label className="flex flex-col gap-1">
          <span>Pay grade</span>
          <select className={selectClass} value={grade} onChange={(e) => setGrade(e.target.value)}>
            {PAY_GRADES.map((g) => (
              <option key={g}>{g}</option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-1.5 pb-1">
          <input type="checkbox" checked={withDependents} onChange={(e) => setWithDependents(e.target.checked)} />
          With dependents
        </label>
        <Button className={smallButton} variant="primary" disabled={!FIVE_DIGITS.test(zip) || busy} onClick={lookUp}>
          {busy ? "Looking up…" : "Look up"}
        </Button>
      </div>
      <Red>{bahError}</Red>
      {result && (
        <div className="mt-2 space-y-2">
          <p>
            {result.mhaName} ({result.mha}) · {result.grade} {result.withDependents ? "with" : "without"} dependents · rates effective {result.effective}
            {result.grade === "E-5" && result.withDependents &&
              " · E-5 with dependents is the rate the Post-9/11 GI Bill housing allowance is based on for schools in this area (the GI Bill applies rate changes on its own schedule, typically each August 1)."}
          </p>
          <Button
            className={smallButton}
            onClick={() => pin({ bah: bahPinned ? null : { zip, grade, withDependents } }, setBahError).then((ok) => ok && setBahError(null))}
          >
            {bahPinned ? "Unpin from Benefits summary" : "Pin to Benefits summary"}
          </Button>
        </div>
      )}

      <form className="mt-4 border-t border-[var(--lk-border)] pt-3" onSubmit={estimateTerm} aria-labelledby={giHeading}>
        <h4 id={giHeading} className="font-semibold">
          GI Bill housing estimate (school term)
        </h4>
        <div className="mt-2 flex flex-wrap items-end gap-3">
          <label className="flex flex-col gap-1">
            <span>Term starts</span>
            <DateField className={inputClass} value={start} onChange={setStart} />
          </label>
          <label className="flex flex-col gap-1">
            <span>Term ends</span>
            <DateField className={inputClass} value={end} onChange={setEnd} />
          </label>
          <label className="flex flex-col gap-1">
            <span>GI Bill percentage (from your COE)</span>
            <select className={selectClass} value={pct} onChange={(e) => setPct(Number(e.target.value))}>
              {GI_BILL_PERCENTAGES.map((p) => (
                <option key={p} value={p}>
                  {p}%
                </option>
              ))}
            </select>
          </label>
          <Button type="submit" className={smallButton} disabled={estimating}>
            {estimating ? "Estimating…" : "Estimate"}
          </Button>
        </div>
        <Red>{giError}</Red>
        {estimate && (
          <div className="mt-2 space-y-2">
            <p>
              <strong>{formatUsdCents(estimate.monthlyCents)}/mo</strong> while enrolled at your {estimate.pct}% level ({estimate.mhaName}).
            </p>
            <p>
              Term {formatLocalDate(estimate.start)} to {formatLocalDate(estimate.end)}: about <strong>{formatUsdCents(estimate.term.totalCents)}</strong> (
              {months(estimate.term.fullMonths)}
              {estimate.term.partialMonths > 0 && ` and ${estimate.term.partialMonths} prorated by day`}).
            </p>
            <p className="text-xs text-[var(--lk-muted)]">
              An estimate from the dates you entered and the published E-5 with dependents rate at the school's ZIP. Assumes in-person attendance at more than half
              time; the official amount is what VA pays.
            </p>
            <Button
              className={smallButton}
              onClick={() => pin({ giBill: giPinned ? null : { zip, start, end, pct } }, setGiError).then((ok) => ok && setGiError(null))}
            >
              {giPinned ? "Remove from Benefits summary" : "Show on Benefits summary"}
            </Button>
          </div>
        )}
      </form>

      <section className="mt-4 border-t border-[var(--lk-border)] pt-3" aria-labelledby={vreHeading}>
        <h4 id={vreHeading} className="font-semibold">
          VR&amp;E subsistence (Chapter 31)
        </h4>
        <p className="mt-1 text-[var(--lk-muted)]">
          Pick your enrollment and dependents to fill in the current rate, or type the amount on your award. If you chose the Post-9/11 housing rate instead, use the
          GI Bill estimate above.
        </p>
        <div className="mt-2 flex flex-wrap items-end gap-3">
          <label className="flex flex-col gap-1">
            <span>Enrollment</span>
            <select className={selectClass} value={enrollment} onChange={(e) => fillVre(e.target.value as Enrollment, dependants)}>
              {(Object.keys(VRE_SUBSISTENCE_RATES) as Enrollment[]).map((k) => (
                <option key={k} value={k}>
                  {VRE_SUBSISTENCE_RATES[k].label}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1">
            <span>Dependents</span>
            <select className={selectClass} value={dependants} onChange={(e) => fillVre(enrollment, Number(e.target.value))}>
              {[0, 1, 2, 3, 4, 5, 6].map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
          <div className="flex flex-col gap-1">
            <label htmlFor={amountId}>Monthly amount</label>
            <span className="flex items-center gap-1">
              <span aria-hidden="true">$</span>
              <input
                id={amountId}
                className={`${inputClass} w-28`}
                inputMode="decimal"
                value={amount}
                onChange={(e) => setAmount(e.target.value.replace(/[^\d.]/g, ""))}
                onKeyDown={(e) => {
                  if (keyName(e) === "Enter") {
                    e.preventDefault();
                    showVre();
                  }
                }}
              />
            </span>
          </div>
          <Button className={smallButton} disabled={amount === "" || !(amountValue > 0)} onClick={showVre}>
            Show on Benefits summary
          </Button>
        </div>
        <Red>{vreError}</Red>
        {pins.vre && (
          <p className="mt-2 flex flex-wrap items-center gap-2">
            <span>
              Showing <strong>{formatUsdCents(pins.vre.monthlyCents)}/mo</strong> on the Benefits summary.
            </span>
            <Button
              className={smallButton}
              onClick={() =>
                pin({ vre: null }, setVreError).then((ok) => {
                  if (!ok) return;
                  setVreError(null);
                  setAmount("");
                })
              }
            >
              Remove
            </Button>
          </p>
        )}
        <p className="mt-2 text-xs text-[var(--lk-muted)]">
          Chapter 31 institutional-training subsistence rates effective {VRE_RATES_EFFECTIVE}, published by VA. Informational only; Larkspindle never determines VR&amp;E
          eligibility or your rate.
        </p>
      </section>
      <p className="mt-4 text-xs text-[var(--lk-muted)]">
        Official DoD BAH tables, embedded from the Defense Travel Management Office's published data, looked up entirely offline. Informational only; individual rate
        protection can mean an actual BAH differs from the current table.
      </p>
    </CollapsibleCard>
  );
}
