// The benefits summary: the combined rating and the estimated monthly payment
// from the native calculators (with the same pay input the benefits panel's pay
// card sends), and one housing line pinned from the housing card. The card
// formats what the commands answer.
import { useEffect, useState } from "react";
import { parsePayProfile, payInputFromProfile } from "../../benefits/payInputs";
import { formatUsdCents } from "../../lib/money";
import { useApi } from "../../shell/ApiContext";
import { housingLine, housingPins, type HousingLine } from "./benefitsSummary";
import { CardEmpty, CardError, CardFooter, CardHeading, SmallButton } from "./parts";

export interface BenefitsSummaryCardProps {
  dataVersion: number;
  onOpenConditions: () => void;
}

interface Summary {
  combined: number | null;
  payCents: number | null;
  housing: HousingLine | null;
}

const RADIUS = 42;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

function RatingRing({ rating }: { rating: number }) {
  const covered = (Math.min(Math.max(rating, 0), 100) / 100) * CIRCUMFERENCE;
  return (
    <svg viewBox="0 0 100 100" width="96" height="96" role="img" aria-label={`Combined rating ${rating} percent`}>
      <circle cx="50" cy="50" r={RADIUS} fill="none" stroke="var(--lk-meter-off)" strokeWidth="9" />
      <circle
        cx="50"
        cy="50"
        r={RADIUS}
        fill="none"
        stroke="var(--lk-accent)"
        strokeWidth="9"
        strokeDasharray={`${covered} ${CIRCUMFERENCE}`}
        transform="rotate(-90 50 50)"
      />
      <text x="50" y="50" textAnchor="middle" dominantBaseline="central" fontSize="22" fontWeight="600" fill="var(--lk-fg)">
        {rating}%
      </text>
    </svg>
  );
}

const perMonth = (cents: number) => `${formatUsdCents(cents)}/mo`;

export function BenefitsSummaryCard({ dataVersion, onOpenConditions }: BenefitsSummaryCardProps) {
  const api = useApi();
  const [summary, setSummary] = useState<Summary | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let gone = false;
    (async () => {
      const [conditions, profileText] = await Promise.all([api.listConditions(), api.getPayProfile()]);
      const pins = housingPins(parsePayProfile(profileText));
      // A failed housing lookup only drops its line.
      const lookup = (zip: string, grade: string, withDependents: boolean) => api.bahLookup(zip, grade, withDependents).then((r) => r.monthlyCents, () => null);
      const [bahCents, giBillRateCents] = await Promise.all([
        pins.bah ? lookup(pins.bah.zip, pins.bah.grade, pins.bah.withDependents) : null,
        pins.giBill ? lookup(pins.giBill.zip, "E-5", true) : null,
      ]);
      const ratings = conditions.filter((c) => c.vaRating !== null).map((c) => ({ percent: c.vaRating!, limb: c.bilateralLimb }));
      let combined: number | null = null;
      let payCents: number | null = null;
      if (ratings.length > 0) {
        combined = (await api.combinedRating(ratings)).combined;
        payCents = (await api.monthlyPay(payInputFromProfile(profileText, combined))).monthlyCents;
      }
      return { combined, payCents, housing: housingLine(pins, bahCents, giBillRateCents) };
    })().then(
      (s) => {
        if (gone) return;
        setSummary(s);
        setFailed(false);
      },
      () => !gone && setFailed(true),
    );
    return () => {
      gone = true;
    };
  }, [api, dataVersion]);

  let body;
  if (failed) body = <CardError>Couldn't load your benefits summary right now. Open Conditions to review your ratings, or try again in a moment.</CardError>;
  else if (summary === null) body = <CardEmpty>Loading…</CardEmpty>;
  else if (summary.combined === null && summary.housing === null) body = <CardEmpty>Enter your VA ratings in Benefits &amp; conditions to see your combined rating and estimated monthly pay here.</CardEmpty>;
  else {
    const { combined, payCents, housing } = summary;
    body = (
      <div className="flex flex-wrap items-center gap-4">
        {combined !== null && (
          <figure className="flex flex-col items-center">
            <RatingRing rating={combined} />
            <figcaption className="text-xs text-[var(--lk-muted)]">Combined rating</figcaption>
          </figure>
        )}
        <dl className="flex min-w-[12rem] flex-1 flex-col gap-2 text-sm">
          <div>
            <dt className="text-xs text-[var(--lk-muted)]">Est. Monthly Disability Payment</dt>
            <dd className="text-lg font-semibold">{payCents !== null ? perMonth(payCents) : "—"}</dd>
          </div>
          {housing && (
            <div>
              <dt className="text-xs text-[var(--lk-muted)]">{housing.label}</dt>
              <dd className="font-semibold">{perMonth(housing.cents)}</dd>
              <dd className="text-xs text-[var(--lk-muted)]">{housing.sub}</dd>
            </div>
          )}
          {payCents !== null && housing && (
            <div className="border-t border-[var(--lk-border)] pt-1.5">
              <dt className="text-xs text-[var(--lk-muted)]">Monthly total</dt>
              <dd className="font-semibold">{perMonth(payCents + housing.cents)}</dd>
            </div>
          )}
        </dl>
      </div>
    );
  }

  return (
    <div>
      <CardHeading title="Benefits summary">
        <SmallButton onClick={onOpenConditions}>Open Conditions</SmallButton>
      </CardHeading>
      {body}
      <CardFooter>From your saved ratings and the published VA tables. Informational only; the official amount is what VA pays.</CardFooter>
    </div>
  );
}
