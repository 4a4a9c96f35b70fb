// "Claims & dates": claims the user filed, counting the days up, and dates from
// VA letters, counting down. The dates are the user's own; the card only counts.
import { useId, useState } from "react";
import type { DeadlineKind } from "../../bridge";
import { formatLocalDate, todayLocalDate } from "../../lib/dates";
import { useApi } from "../../shell/ApiContext";
import { useCardList } from "./useCardList";
import { describeDeadline, doneBoxTitle, type DeadlineTone } from "./deadlines";
import { CardEmpty, CardError, CardFooter, CardForm, inputClass, RemoveButton } from "./parts";
import { AddCardHeading, useAddForm } from "./useAddForm";
import { DateField } from "../../components/DateField";

export interface ClaimsDatesCardProps {
  dataVersion: number;
  /** Tells the main window that claim dates changed. */
  onChanged: () => void;
  now?: () => Date;
}

const TONE: Record<DeadlineTone, string> = {
  plain: "text-[var(--lk-muted)]",
  emphasis: "font-semibold text-[var(--lk-fg)]",
  soon: "font-semibold text-[var(--lk-warn-fg)]",
  overdue: "font-semibold text-[var(--lk-danger)]",
};

const FORM_TEXTS: Record<DeadlineKind, { what: string; whatHint: string; date: string; noteHint: string }> = {
  filed: { what: "What did you file?", whatHint: "e.g. Increased rating (back)", date: "Date filed", noteHint: "e.g. Filed online at VA.gov" },
  due: { what: "What is it?", whatHint: "e.g. Evidence due to VA", date: "Date on the letter", noteHint: "e.g. VA letter dated 6/12" },
};

function AddDeadlineForm({ today, onAdded, onCancel }: { today: string; onAdded: () => void; onCancel: () => void }) {
  const api = useApi();
  const id = useId();
  const [kind, setKind] = useState<DeadlineKind>("filed");
  const [title, setTitle] = useState("");
  const [date, setDate] = useState("");
  const [note, setNote] = useState("");
  const texts = FORM_TEXTS[kind];
  // A claim can't have been filed after today.
  const dateOk = date !== "" && (kind !== "filed" || date <= today);

  return (
    <CardForm
      label="Add a claim date"
      submitLabel="Add"
      ready={title.trim() !== "" && dateOk}
      send={() => api.createDeadline({ title: title.trim(), dueDate: date, source: note.trim() || null, kind })}
      onDone={onAdded}
      onCancel={onCancel}
    >
      <div role="radiogroup" aria-label="Kind of date" className="flex flex-wrap gap-1.5">
        {(["filed", "due"] as const).map((k) => (
          <label key={k} className={`cursor-pointer rounded-md border px-2 py-1 text-xs has-[:focus-visible]:outline-3 has-[:focus-visible]:outline-[var(--lk-focus)] ${kind === k ? "border-[var(--lk-accent)] bg-[var(--lk-accent-bg)] text-[var(--lk-accent-fg)]" : "border-[var(--lk-border)]"}`}>
            <input type="radio" name={`${id}-kind`} value={k} checked={kind === k} onChange={() => setKind(k)} className="sr-only" />
            {k === "filed" ? "I filed a claim" : "A letter gave me a date"}
          </label>
        ))}
      </div>
      <label className="flex flex-col gap-1 text-xs font-semibold">
        {texts.what}
        <input className={inputClass} value={title} onChange={(e) => setTitle(e.target.value)} placeholder={texts.whatHint} />
      </label>
      <label className="flex flex-col gap-1 text-xs font-semibold">
        {texts.date}
        <DateField className={inputClass} value={date} max={kind === "filed" ? today : undefined} onChange={setDate} aria-invalid={date !== "" && !dateOk} />
      </label>
      {date !== "" && !dateOk && <CardError>A filing date can't be after today.</CardError>}
      <label className="flex flex-col gap-1 text-xs font-semibold">
        Note (optional)
        <input className={inputClass} value={note} onChange={(e) => setNote(e.target.value)} placeholder={texts.noteHint} />
      </label>
    </CardForm>
  );
}

export function ClaimsDatesCard({ dataVersion, onChanged, now = () => new Date() }: ClaimsDatesCardProps) {
  const api = useApi();
  const { list, error, changed, run } = useCardList(api.listDeadlines, dataVersion, onChanged);
  const form = useAddForm(changed);

  const clock = now();
  const today = todayLocalDate(clock);
  return (
    <div ref={form.focus.root}>
      <AddCardHeading title="Claims & dates" form={form} />
      {error && <CardError>{error}</CardError>}
      {form.adding && <AddDeadlineForm today={today} onAdded={form.saved} onCancel={form.close} />}
      {list.length === 0 && !form.adding && <CardEmpty>Track a claim you filed and watch the days count up, or add a date from a VA letter and watch the countdown.</CardEmpty>}
      {list.length > 0 && (
        <ul className="divide-y divide-[var(--lk-border)]">
          {list.map((d) => {
            const label = describeDeadline(d, clock);
            return (
              <li key={d.id} className="flex items-start gap-2 py-2">
                <input
                  type="checkbox"
                  className="mt-1 h-4 w-4 shrink-0"
                  checked={d.done}
                  title={doneBoxTitle(d)}
                  aria-label={`${doneBoxTitle(d)}: ${d.title}`}
                  onChange={() => run(api.setDeadlineDone(d.id, !d.done))}
                />
                <div className="min-w-0 flex-1">
                  <p className={`text-sm font-medium break-words ${d.done ? "text-[var(--lk-muted)] line-through" : ""}`}>{d.title}</p>
                  <p className="text-xs text-[var(--lk-muted)]">
                    {d.kind === "filed" ? "Filed" : "Due"} {formatLocalDate(d.dueDate)}
                    {d.source ? ` · ${d.source}` : ""}
                  </p>
                </div>
                {label && <span className={`shrink-0 text-right text-xs ${TONE[label.tone]}`}>{label.text}</span>}
                <RemoveButton aria-label={`Delete ${d.title}`} title="Delete" onClick={() => void run(api.deleteDeadline(d.id)).then(form.toAdd)} />
              </li>
            );
          })}
        </ul>
      )}
      <CardFooter>You enter these dates from your own records and letters. Larkspindle only counts days. It never calculates legal deadlines or predicts decisions.</CardFooter>
    </div>
  );
}
