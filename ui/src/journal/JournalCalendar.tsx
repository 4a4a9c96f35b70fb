// The month of the journal as a heat map: the more entries a day has, the
// stronger its colour. Pressing a day shows only its entries; pressing it again
// (or "Clear day filter") shows them all.
import type { SymptomEntry } from "../bridge";
import { buildMonthGrid, formatLocalDate, MONTH_NAMES, todayLocalDate, WEEKDAY_HEADINGS } from "../lib/dates";
import { heatMap, stepMonth } from "./journal";

export interface JournalCalendarProps {
  year: number;
  month: number;
  entries: SymptomEntry[];
  chosenDay: string | null;
  onMonthChange: (year: number, month: number) => void;
  onChooseDay: (day: string | null) => void;
}

const WEEKDAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

export function JournalCalendar({ year, month, entries, chosenDay, onMonthChange, onChooseDay }: JournalCalendarProps) {
  const weeks = heatMap(buildMonthGrid(year, month), entries);
  const today = todayLocalDate();
  const step = (delta: -1 | 1) => {
    const next = stepMonth(year, month, delta);
    onMonthChange(next.year, next.month);
  };
  const heading = `${MONTH_NAMES[month - 1]} ${year}`;
  const navButton = "rounded-md px-2.5 py-1 text-lg leading-none hover:bg-[var(--lk-quiet-bg)]";
  return (
    <section aria-label="Entries by day" className="rounded-xl border border-[var(--lk-border)] p-3">
      <div className="mb-2 flex items-center justify-between">
        <button type="button" className={navButton} aria-label="Previous month" title="Previous month" onClick={() => step(-1)}>
          ‹
        </button>
        <h3 className="text-sm font-semibold" aria-live="polite">
          {heading}
        </h3>
        <button type="button" className={navButton} aria-label="Next month" title="Next month" onClick={() => step(1)}>
          ›
        </button>
      </div>
      <table className="w-full table-fixed border-separate border-spacing-1 text-center text-xs" aria-label={heading}>
        <thead>
          <tr>
            {WEEKDAY_HEADINGS.map((d, i) => (
              <th key={i} scope="col" className="font-medium text-[var(--lk-muted)]">
                <abbr title={WEEKDAY_NAMES[i]} className="no-underline">
                  {d}
                </abbr>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {weeks.map((week, w) => (
            <tr key={w}>
              {week.map((cell, i) => (
                <td key={i} className="p-0">
                  {cell && (
                    <button
                      type="button"
                      title={cell.title}
                      aria-pressed={cell.day === chosenDay}
                      data-day={cell.day}
                      data-opacity={cell.opacity}
                      onClick={() => onChooseDay(cell.day === chosenDay ? null : cell.day)}
                      className={`relative flex h-8 w-full items-center justify-center overflow-hidden rounded-md ${
                        cell.day === today ? "outline outline-2 outline-[var(--lk-fg)]" : ""
                      } ${cell.day === chosenDay ? "ring-2 ring-[var(--lk-focus)] ring-offset-2 ring-offset-[var(--lk-card)]" : ""}`}
                    >
                      {cell.count > 0 && (
                        <span aria-hidden="true" className="absolute inset-0 bg-[var(--lk-accent-bg)]" style={{ opacity: cell.opacity }} />
                      )}
                      <span className={`relative ${cell.strong ? "font-semibold text-[var(--lk-accent-fg)]" : ""}`}>
                        {Number(cell.day.slice(8))}
                        <span className="sr-only">{` (${formatLocalDate(cell.day)}: ${cell.count} ${cell.count === 1 ? "entry" : "entries"})`}</span>
                      </span>
                    </button>
                  )}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
