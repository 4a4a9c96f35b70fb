// Upcoming appointments as a list, a week strip or a month grid. Every row and
// day opens the appointments panel, where they are added and changed.
import { useEffect, useState } from "react";
import type { Appointment } from "../../bridge";
import { hiddenBelow, ScrollCueBox } from "../../components/ScrollCueBox";
import { buildMonthGrid, formatLocalDateTime, MONTH_NAMES, todayLocalDate, WEEKDAY_HEADINGS } from "../../lib/dates";
import { useApi } from "../../shell/ApiContext";
import {
  appointmentCountTitle,
  countByLocalDate,
  monthOf,
  readAppointmentsView,
  saveAppointmentsView,
  stepMonth,
  upcomingAppointments,
  weekDates,
  weekHeading,
  type AppointmentsView,
} from "./calendar";
import { CardEmpty, CardHeading, SmallButton } from "./parts";

export interface AppointmentsCardProps {
  dataVersion: number;
  /** Opens the appointments panel. */
  onOpenPanel: () => void;
  /** Opens the appointments panel with a new appointment form. */
  onAddAppointment: () => void;
  /** The clock, for tests. */
  now?: () => Date;
}

const WEEKDAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const VIEWS: { id: AppointmentsView; label: string }[] = [
  { id: "list", label: "List" },
  { id: "week", label: "Week" },
  { id: "month", label: "Month" },
];

const when = (a: Appointment) => `${formatLocalDateTime(a.scheduledAt)}${a.location ? ` · ${a.location}` : ""}`;

/** "Sunday, March 9, 2025" of a YYYY-MM-DD date. */
function dayName(date: string): string {
  const [y, m, d] = [Number(date.slice(0, 4)), Number(date.slice(5, 7)), Number(date.slice(8, 10))];
  const weekday = new Date(y, m - 1, d, 12).getDay();
  return `${WEEKDAY_NAMES[weekday]}, ${MONTH_NAMES[m - 1]} ${d}, ${y}`;
}

function DayButton({ date, count, today, onOpen, outlined }: { date: string; count: number; today: boolean; onOpen: () => void; outlined?: boolean }) {
  const name = `${dayName(date)}${today ? " (today)" : ""}${count ? `: ${appointmentCountTitle(count)}` : ""}`;
  return (
    <button
      type="button"
      onClick={onOpen}
      aria-label={name}
      title={count ? appointmentCountTitle(count) : undefined}
      // Days without appointments stay out of the Tab order; "Manage" reaches the panel too.
      tabIndex={count || today ? 0 : -1}
      className={`flex w-full flex-col items-center rounded-md py-1 text-sm hover:bg-[var(--lk-quiet-bg)] ${today ? "font-bold" : ""} ${outlined && today ? "outline-2 outline-[var(--lk-accent)]" : ""}`}
    >
      <span>{Number(date.slice(8, 10))}</span>
      <span aria-hidden="true" className={`mt-0.5 h-1.5 w-1.5 rounded-full ${count ? "bg-[var(--lk-accent)]" : ""}`} />
    </button>
  );
}

export function AppointmentsCard({ dataVersion, onOpenPanel, onAddAppointment, now = () => new Date() }: AppointmentsCardProps) {
  const api = useApi();
  const [all, setAll] = useState<Appointment[]>([]);
  const [view, setView] = useState<AppointmentsView>(readAppointmentsView);
  const [weekOffset, setWeekOffset] = useState(0);
  const [month, setMonth] = useState(() => monthOf(now()));

  useEffect(() => {
    let gone = false;
    api.listAppointments(null, null).then(
      (list) => !gone && setAll(list),
      () => !gone && setAll([]),
    );
    return () => {
      gone = true;
    };
  }, [api, dataVersion]);

  const clock = now();
  const today = todayLocalDate(clock);
  const upcoming = upcomingAppointments(all, clock);
  const counts = countByLocalDate(all);
  const next = upcoming[0];

  const choose = (v: AppointmentsView) => {
    setView(v);
    saveAppointmentsView(v);
  };

  const nextBox = (
    <button type="button" onClick={onOpenPanel} className="mb-3 w-full rounded-lg border border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] px-3 py-2 text-left text-sm">
      {next ? (
        <>
          <span className="block text-xs font-semibold text-[var(--lk-muted)]">Next appointment</span>
          <span className="block font-medium">{next.title}</span>
          <span className="block text-xs text-[var(--lk-muted)]">{when(next)}</span>
        </>
      ) : (
        "No upcoming appointments."
      )}
    </button>
  );

  const week = weekDates(weekOffset, clock);
  const grid = buildMonthGrid(month.year, month.month);

  return (
    <div>
      <CardHeading title="Appointments">
        <div role="group" aria-label="Appointments view" className="inline-flex rounded-md border border-[var(--lk-border)] p-0.5">
          {VIEWS.map((v) => (
            <button
              key={v.id}
              type="button"
              aria-pressed={view === v.id}
              onClick={() => choose(v.id)}
              className="rounded px-2 py-0.5 text-xs aria-pressed:bg-[var(--lk-accent-bg)] aria-pressed:text-[var(--lk-accent-fg)]"
            >
              {v.label}
            </button>
          ))}
        </div>
        <SmallButton onClick={onOpenPanel}>Manage</SmallButton>
        <button
          type="button"
          onClick={onAddAppointment}
          aria-label="Add an appointment"
          title="Add an appointment"
          className="h-7 w-7 rounded-full bg-[var(--lk-accent-bg)] text-base leading-7 font-semibold text-[var(--lk-accent-fg)]"
        >
          <span aria-hidden="true">+</span>
        </button>
      </CardHeading>

      {view === "list" &&
        (upcoming.length === 0 ? (
          <CardEmpty>No upcoming appointments.</CardEmpty>
        ) : (
          <ScrollCueBox label="Upcoming appointments" className="max-h-[400px]" cue={(n) => (n > 0 ? hiddenBelow(n, "appointment", "appointments") : null)}>
            <ul className="divide-y divide-[var(--lk-border)]">
              {upcoming.map((a) => (
                <li key={a.id}>
                  <button type="button" onClick={onOpenPanel} className="w-full py-2 text-left">
                    <span className="block text-sm font-medium">{a.title}</span>
                    <span className="block text-xs text-[var(--lk-muted)]">{when(a)}</span>
                  </button>
                </li>
              ))}
            </ul>
          </ScrollCueBox>
        ))}

      {view === "week" && (
        <div>
          {nextBox}
          <div className="mb-2 flex items-center justify-between gap-2">
            <SmallButton onClick={() => setWeekOffset((o) => o - 1)} aria-label="Previous week" title="Previous week">
              <span aria-hidden="true" className="px-1 text-base leading-none">‹</span>
            </SmallButton>
            <button type="button" onClick={() => setWeekOffset(0)} title="Back to this week" className="text-sm font-semibold">
              {weekHeading(week[0], week[6])}
            </button>
            <SmallButton onClick={() => setWeekOffset((o) => o + 1)} aria-label="Next week" title="Next week">
              <span aria-hidden="true" className="px-1 text-base leading-none">›</span>
            </SmallButton>
          </div>
          <ul className="grid grid-cols-7 gap-1 text-center" aria-label="Days of the week">
            {week.map((date, i) => (
              <li key={date}>
                <span aria-hidden="true" className="block text-xs text-[var(--lk-muted)]">
                  {WEEKDAY_HEADINGS[i]}
                </span>
                <DayButton date={date} count={counts.get(date) ?? 0} today={date === today} onOpen={onOpenPanel} />
              </li>
            ))}
          </ul>
        </div>
      )}

      {view === "month" && (
        <div>
          {nextBox}
          <div className="mb-2 flex items-center justify-between gap-2">
            <SmallButton onClick={() => setMonth((m) => stepMonth(m, -1))} aria-label="Previous month" title="Previous month">
              <span aria-hidden="true" className="px-1 text-base leading-none">‹</span>
            </SmallButton>
            <h3 className="text-sm font-semibold" aria-live="polite">
              {MONTH_NAMES[month.month - 1]} {month.year}
            </h3>
            <SmallButton onClick={() => setMonth((m) => stepMonth(m, 1))} aria-label="Next month" title="Next month">
              <span aria-hidden="true" className="px-1 text-base leading-none">›</span>
            </SmallButton>
          </div>
          <table className="w-full table-fixed text-center">
            <thead>
              <tr>
                {WEEKDAY_HEADINGS.map((h, i) => (
                  <th key={i} scope="col" className="text-xs font-normal text-[var(--lk-muted)]">
                    <abbr title={WEEKDAY_NAMES[i]} className="no-underline">
                      {h}
                    </abbr>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {grid.map((row, r) => (
                <tr key={r}>
                  {row.map((date, c) => (
                    <td key={c} className="p-0.5">
                      {date && <DayButton date={date} count={counts.get(date) ?? 0} today={date === today} onOpen={onOpenPanel} outlined />}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
