// The one-page summary of the ratings and, when known, the monthly amount with
// its breakdown from the published rate tables.
import type { Condition, MonthlyPay } from "../bridge";
import { formatUsdCents } from "../lib/money";
import { Figures, Footer, Footnote, generatedDate, generatedDateTime, Letterhead, Note, PrintDocument, Section, Table } from "./parts";

export interface BenefitsSummaryProps {
  conditions: Condition[];
  /** The combined rating the native side computed. */
  combined: number;
  /** The monthly-pay answer, or null when there is none. */
  breakdown: MonthlyPay | null;
  generatedAt: Date;
}

export const BENEFITS_NOTE =
  "The ratings below were entered by the veteran from VA decision letters. The combined rating applies the standard VA combined-ratings formula, and the monthly amount is a lookup of the published VA compensation rate tables. The official rating and amount are what VA states and pays.";

export function BenefitsSummaryPrintView({ conditions, combined, breakdown, generatedAt }: BenefitsSummaryProps) {
  const rated = conditions.filter((c) => c.vaRating !== null);
  const figures: [string, string][] = [
    [`${combined}%`, "Combined rating"],
    [String(rated.length), "Rated conditions"],
  ];
  if (breakdown) figures.push([formatUsdCents(breakdown.monthlyCents), "Est. monthly compensation"]);
  const payRows: [string, string][] = [];
  if (breakdown) {
    payRows.push([`Base (${breakdown.baseLabel})`, formatUsdCents(breakdown.baseCents)]);
    if (breakdown.dependentsCents > 0) payRows.push(["Dependent additions", formatUsdCents(breakdown.dependentsCents)]);
    if (breakdown.smcKCents > 0) payRows.push(["SMC-K", formatUsdCents(breakdown.smcKCents)]);
    payRows.push(["Total per month", formatUsdCents(breakdown.monthlyCents)]);
  }
  return (
    <PrintDocument label="Benefits Summary">
      <Letterhead
        title="Benefits Summary"
        subline={`Generated ${generatedDateTime(generatedAt)}${breakdown ? ` · VA rates effective ${breakdown.effective}` : ""}`}
      />
      <Figures items={figures} />
      <Note>{BENEFITS_NOTE}</Note>
      <Section title="Rated conditions" tag={`${rated.length} of ${conditions.length} with a rating recorded`}>
        {rated.length === 0 ? (
          <p>No ratings recorded yet.</p>
        ) : (
          <Table
            head={["Condition", "Service connection", "Rating"]}
            rows={rated.map((c) => [c.name, c.isServiceConnected ? "Service-connected" : "Not recorded", `${c.vaRating}%`])}
          />
        )}
        <Footnote>
          Ratings as issued on the veteran's decision letters. The combined figure above is the published VA formula applied to these numbers, not their sum.
        </Footnote>
      </Section>
      {breakdown && (
        <Section title="Monthly compensation" tag="Published rates">
          <Table rows={payRows} />
          <Footnote>{`VA rate tables effective ${breakdown.effective}, applied to the combined rating and the dependents or SMC entered from the award letter.`}</Footnote>
        </Section>
      )}
      <Footer>{`Benefits Summary · Generated ${generatedDate(generatedAt)}`}</Footer>
    </PrintDocument>
  );
}
