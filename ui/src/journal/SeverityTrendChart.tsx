// The severity of rated journal entries over time, with its caption. Also used
// by the condition detail.
import type { SymptomEntry } from "../bridge";
import { formatLocalDate } from "../lib/dates";
import { severityTrend, severityY, TREND_WIDTH } from "./journal";

export function SeverityTrendChart({ entries, height = 120 }: { entries: SymptomEntry[]; height?: number }) {
  const trend = severityTrend(entries, height);
  if (trend.message) return <p className="text-sm text-[var(--lk-muted)]">{trend.message}</p>;
  const pts = trend.points;
  const bottom = severityY(1, height);
  const line = pts.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(" ");
  const area = `M${pts[0].x.toFixed(1)},${bottom.toFixed(1)} L${line.replace(/ /g, " L")} L${pts[pts.length - 1].x.toFixed(1)},${bottom.toFixed(1)} Z`;
  return (
    <figure className="m-0">
      <svg viewBox={`0 0 ${TREND_WIDTH} ${height}`} width="100%" role="img" aria-label="Symptom severity over time" className="block text-[var(--lk-accent)]">
        {[1, 5, 10].map((s) => (
          <g key={s}>
            <line x1={22} x2={TREND_WIDTH - 8} y1={severityY(s, height)} y2={severityY(s, height)} stroke="var(--lk-border)" strokeWidth={1} />
            <text x={4} y={severityY(s, height) + 3} fontSize={9} fill="var(--lk-muted)">
              {s}
            </text>
          </g>
        ))}
        <path d={area} fill="currentColor" fillOpacity={0.12} stroke="none" />
        <polyline points={line} fill="none" stroke="currentColor" strokeWidth={2} strokeLinejoin="round" strokeLinecap="round" />
        {pts.map((p, i) => (
          <circle key={i} cx={p.x} cy={p.y} r={2.5} fill="currentColor" />
        ))}
        <text x={22} y={height - 4} fontSize={9} fill="var(--lk-muted)">
          {formatLocalDate(pts[0].date)}
        </text>
        <text x={TREND_WIDTH - 8} y={height - 4} fontSize={9} fill="var(--lk-muted)" textAnchor="end">
          {formatLocalDate(pts[pts.length - 1].date)}
        </text>
      </svg>
      <figcaption className="mt-1 text-xs text-[var(--lk-muted)]">{trend.caption}</figcaption>
    </figure>
  );
}
