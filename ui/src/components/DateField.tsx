// A date field: the date is typed as it is written (8/20/2025, 08/20/2025 or
// 08202025) into a plain text field, and a button beside it opens a calendar
// to pick it from. The field holds YYYY-MM-DD ("" while empty or while what is
// typed is no whole date); an empty field shows only its "mm/dd/yyyy" hint.
//
// The calendar opens only from its button. It takes the keyboard while open:
// the arrows move a day or a week, Page Up and Page Down a month (with Shift a
// year), Home and End to the week's first and last day, Enter or Space picks
// the day, Escape closes it; either way the keyboard goes back to the button.
// The month and the year are also chosen from lists, so a date years away is
// two choices off.
import { forwardRef, useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type InputHTMLAttributes, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { createPortal } from "react-dom";
import { addDaysToDate, buildMonthGrid, formatTypedDate, localMidnight, MONTH_NAMES, parseTypedDate, TYPED_DATE_HINT, todayLocalDate } from "../lib/dates";
import { keyName } from "../lib/keys";
import { CalendarIcon } from "./Icon";
import { useDialogFocus } from "./Modal";

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "defaultValue" | "onChange" | "max" | "min">;

export interface DateFieldProps extends InputProps {
  /** YYYY-MM-DD, or "" for none. */
  value: string;
  /** Called with YYYY-MM-DD, or "" when the field holds no whole date. */
  onChange: (value: string) => void;
  /** The latest and earliest days the calendar offers (YYYY-MM-DD). */
  max?: string;
  min?: string;
}

const FIELD = "w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)] disabled:opacity-60";
const WEEKDAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"] as const;
const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

const ymd = (date: string) => date.split("-").map(Number) as [number, number, number];

/** The same day `months` months on (the month's last day where it has fewer days). */
function addMonths(date: string, months: number): string {
  const [y, m, d] = ymd(date);
  const last = localMidnight(y, m - 1 + months + 1, 0).getDate();
  return todayLocalDate(localMidnight(y, m - 1 + months, Math.min(d, last)));
}

function longDate(date: string): string {
  const [y, m, d] = ymd(date);
  return `${WEEKDAY_NAMES[localMidnight(y, m - 1, d).getDay()]}, ${MONTH_NAMES[m - 1]} ${d}, ${y}`;
}

export const DateField = forwardRef<HTMLInputElement, DateFieldProps>(function DateField(
  { value, onChange, max, min, className = "", id, onBlur, disabled, "aria-describedby": describedBy, "aria-invalid": invalid, ...rest },
  forwarded,
) {
  const ownId = useId();
  const inputId = id ?? `${ownId}-input`;
  const problemId = `${ownId}-problem`;
  const [text, setText] = useState(() => formatTypedDate(value));
  const [problem, setProblem] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [buttonTitle, setButtonTitle] = useState("Choose date");
  // The value this field last handed out, to tell a value set from outside.
  const held = useRef(value);
  const input = useRef<HTMLInputElement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const refocusButton = useRef(false);

  useEffect(() => {
    if (value === held.current) return;
    held.current = value;
    setText(formatTypedDate(value));
    setProblem(null);
  }, [value]);

  // The button's title (its description) names the field; its name stays
  // short and does not repeat the field's label.
  useEffect(() => {
    const el = input.current;
    const label = el?.labels?.[0]?.textContent?.trim() || el?.getAttribute("aria-label") || "";
    setButtonTitle(label ? `Choose date: ${label}` : "Choose date");
  }, []);

  useEffect(() => {
    if (open || !refocusButton.current) return;
    refocusButton.current = false;
    button.current?.focus();
  }, [open]);

  const hand = (next: string) => {
    if (next === held.current) return;
    held.current = next;
    onChange(next);
  };

  const setRefs = useCallback(
    (el: HTMLInputElement | null) => {
      input.current = el;
      if (typeof forwarded === "function") forwarded(el);
      else if (forwarded) forwarded.current = el;
    },
    [forwarded],
  );

  const close = (backToButton: boolean) => {
    refocusButton.current = backToButton;
    setOpen(false);
  };

  const described = [describedBy, problem ? problemId : undefined].filter(Boolean).join(" ") || undefined;
  return (
    <div className="flex flex-col gap-1">
      <div ref={box} className="flex items-stretch gap-1.5">
        <input
          ref={setRefs}
          id={inputId}
          type="text"
          inputMode="numeric"
          autoComplete="off"
          placeholder={TYPED_DATE_HINT}
          {...rest}
          disabled={disabled}
          aria-describedby={described}
          aria-invalid={problem !== null || invalid === true || invalid === "true" || undefined}
          className={`${className || FIELD} min-w-0 flex-1`}
          value={text}
          onChange={(e) => {
            const typed = e.target.value;
            setText(typed);
            const read = parseTypedDate(typed);
            if ("date" in read) setProblem(null);
            hand("date" in read ? read.date : "");
          }}
          onBlur={(e) => {
            const read = parseTypedDate(text);
            if ("error" in read) setProblem(read.error);
            else if (read.date) setText(formatTypedDate(read.date));
            onBlur?.(e);
          }}
        />
        <button
          ref={button}
          type="button"
          disabled={disabled}
          aria-label="Choose date"
          title={buttonTitle}
          aria-haspopup="dialog"
          aria-expanded={open}
          className="flex shrink-0 items-center justify-center rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-2 text-[var(--lk-fg)] hover:bg-[var(--lk-quiet-bg)] disabled:opacity-60"
          onClick={() => (open ? close(true) : setOpen(true))}
        >
          <CalendarIcon width={18} height={18} />
        </button>
      </div>
      {problem && (
        <p id={problemId} role="alert" className="text-sm font-medium text-[var(--lk-danger)]">
          {problem}
        </p>
      )}
      {open && (
        <Calendar
          anchor={box}
          button={button}
          start={DATE_ONLY.test(value) ? value : null}
          max={max}
          min={min}
          onPick={(date) => {
            setText(formatTypedDate(date));
            setProblem(null);
            hand(date);
            close(true);
          }}
          onClose={close}
        />
      )}
    </div>
  );
});

interface CalendarProps {
  anchor: RefObject<HTMLElement | null>;
  button: RefObject<HTMLElement | null>;
  start: string | null;
  max?: string;
  min?: string;
  onPick: (date: string) => void;
  onClose: (backToButton: boolean) => void;
}

function Calendar({ anchor, button, start, max, min, onPick, onClose }: CalendarProps) {
  const today = todayLocalDate();
  const inRange = (d: string) => (!max || d <= max) && (!min || d >= min);
  const first = start ?? (max && today > max ? max : min && today < min ? min : today);
  const [active, setActive] = useState(first);
  const box = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLTableElement>(null);
  const headingId = useId();
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useDialogFocus(box, () => closeRef.current(true));

  // Below the field, or above it where the window has no room below.
  useLayoutEffect(() => {
    const a = anchor.current?.getBoundingClientRect();
    const b = box.current?.getBoundingClientRect();
    if (!a || !b) return;
    const margin = 8;
    let top = a.bottom + 4;
    if (top + b.height > window.innerHeight - margin) top = Math.max(margin, a.top - 4 - b.height);
    const left = Math.max(margin, Math.min(a.left, window.innerWidth - margin - b.width));
    setPlace({ top, left });
  }, [anchor]);

  // A press elsewhere, or a scroll that moves the field, closes it.
  useEffect(() => {
    const outside = (e: Event) => {
      const t = e.target as Node | null;
      if (t && (box.current?.contains(t) || button.current?.contains(t))) return;
      closeRef.current(false);
    };
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("scroll", outside, true);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("scroll", outside, true);
    };
  }, [button]);

  // The keyboard follows the active day when a key in the days moved it (the
  // day it was on may be gone with its month).
  const follow = useRef(false);
  useEffect(() => {
    if (!follow.current) return;
    follow.current = false;
    grid.current?.querySelector<HTMLElement>(`[data-date="${active}"]`)?.focus({ preventScroll: true });
  }, [active]);

  const [year, month] = ymd(active);
  const weeks = buildMonthGrid(year, month);
  const thisYear = Number(today.slice(0, 4));
  const fromYear = Math.min(1900, year, min ? ymd(min)[0] : year);
  const toYear = Math.max(thisYear + 10, year);
  const years = Array.from({ length: toYear - fromYear + 1 }, (_, i) => fromYear + i);

  const pick = (d: string) => {
    if (inRange(d)) onPick(d);
  };

  const onDayKey = (e: ReactKeyboardEvent, d: string) => {
    const key = keyName(e);
    const [y, m, day] = ymd(d);
    const weekday = localMidnight(y, m - 1, day).getDay();
    const moves: Record<string, () => string | null> = {
      ArrowLeft: () => addDaysToDate(d, -1),
      ArrowRight: () => addDaysToDate(d, 1),
      ArrowUp: () => addDaysToDate(d, -7),
      ArrowDown: () => addDaysToDate(d, 7),
      PageUp: () => addMonths(d, e.shiftKey ? -12 : -1),
      PageDown: () => addMonths(d, e.shiftKey ? 12 : 1),
      Home: () => addDaysToDate(d, -weekday),
      End: () => addDaysToDate(d, 6 - weekday),
    };
    if (key === "Enter" || key === " ") {
      e.preventDefault();
      pick(d);
    } else if (moves[key]) {
      e.preventDefault();
      const next = moves[key]();
      if (next) {
        follow.current = true;
        setActive(next);
      }
    }
  };

  const navButton = "flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-lg hover:bg-[var(--lk-quiet-bg)]";
  const listClass = "rounded-md border border-[var(--lk-input-border)] bg-[var(--lk-input)] py-1 pl-2 text-sm text-[var(--lk-fg)]";
  return createPortal(
    <div
      ref={box}
      role="dialog"
      aria-modal="true"
      aria-labelledby={headingId}
      tabIndex={-1}
      // Keys and presses inside stay with the calendar, not the forms around the field.
      onKeyDown={(e) => e.stopPropagation()}
      className="fixed z-[60] w-[18.5rem] rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-card)] p-3 text-[var(--lk-fg)] shadow-lg"
      // Placed before it is first drawn; not hidden meanwhile, which would
      // refuse the keyboard its first day.
      style={place ? { top: place.top, left: place.left } : { top: 0, left: 0 }}
    >
      <p id={headingId} className="sr-only" aria-live="polite">
        {MONTH_NAMES[month - 1]} {year}
      </p>
      <div className="mb-2 flex items-center gap-1">
        <button type="button" className={navButton} aria-label="Previous month" title="Previous month" onClick={() => setActive(addMonths(active, -1))}>
          ‹
        </button>
        <select aria-label="Month" className={`${listClass} min-w-0 flex-1`} value={month} onChange={(e) => setActive(addMonths(active, Number(e.target.value) - month))}>
          {MONTH_NAMES.map((name, i) => (
            <option key={name} value={i + 1}>
              {name}
            </option>
          ))}
        </select>
        <select aria-label="Year" className={listClass} value={year} onChange={(e) => setActive(addMonths(active, (Number(e.target.value) - year) * 12))}>
          {years.map((y) => (
            <option key={y} value={y}>
              {y}
            </option>
          ))}
        </select>
        <button type="button" className={navButton} aria-label="Next month" title="Next month" onClick={() => setActive(addMonths(active, 1))}>
          ›
        </button>
      </div>
      <table ref={grid} role="grid" aria-labelledby={headingId} className="w-full table-fixed border-collapse text-center text-sm">
        <thead>
          <tr>
            {WEEKDAY_NAMES.map((name) => (
              <th key={name} scope="col" abbr={name} className="pb-1 text-xs font-semibold text-[var(--lk-muted)]">
                {name.slice(0, 2)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {weeks.map((week, w) => (
            <tr key={w}>
              {week.map((d, i) =>
                d === null ? (
                  <td key={i} />
                ) : (
                  <td
                    key={d}
                    role="gridcell"
                    data-date={d}
                    tabIndex={d === active ? 0 : -1}
                    {...(d === active ? { "data-autofocus": "" } : {})}
                    aria-label={longDate(d)}
                    aria-selected={d === start}
                    aria-current={d === today ? "date" : undefined}
                    aria-disabled={inRange(d) ? undefined : true}
                    onClick={() => {
                      setActive(d);
                      pick(d);
                    }}
                    onKeyDown={(e) => onDayKey(e, d)}
                    className={`h-8 cursor-pointer rounded-md ${d === start ? "bg-[var(--lk-accent-bg)] font-semibold text-[var(--lk-accent-fg)]" : "hover:bg-[var(--lk-quiet-bg)]"} ${d === today && d !== start ? "font-semibold text-[var(--lk-accent)] underline" : ""} ${inRange(d) ? "" : "cursor-default opacity-40"}`}
                  >
                    {Number(d.slice(8))}
                  </td>
                ),
              )}
            </tr>
          ))}
        </tbody>
      </table>
    </div>,
    document.body,
  );
}
