// The symptom journal: the condition filter, the month's heat map, the
// severity trend of one condition, the entries with their actions, the entry
// form and the PDF export. Shown inside the main window's side panel.
import { useCallback, useEffect, useState } from "react";
import { normalizeCommandError, type Condition, type SymptomEntry } from "../bridge";
import { Button } from "../components/Button";
import { ConditionSelect } from "../components/ConditionSelect";
import { PanelError } from "../components/ErrorBox";
import { Notice } from "../components/Notice";
import { ConfirmDialog } from "../components/Modal";
import { storeClaimantName } from "../lib/claimantName";
import { formatLocalDate, formatLocalDateTime, todayLocalDate } from "../lib/dates";
import { TIMERS } from "../lib/storage";
import { useAlive } from "../lib/useAlive";
import { useListPanel } from "../lib/useListPanel";
import { byEntryDateThenCreated, JournalPrintView, usePrintJob } from "../print";
import { newSymptomId, readSymptomTracker, symptomTrackerText, trackedNamed, type TrackedSymptom } from "../dashboard/cards/trackers";
import { useApi } from "../shell/ApiContext";
import { JournalCalendar } from "./JournalCalendar";
import { JournalEntryForm, TEXTAREA } from "./JournalEntryForm";
import { JournalExportDialog, type JournalExportChoice } from "./JournalExportDialog";
import { exportFilter, journalPdfName, listHeading, severityTone, type SeverityTone } from "./journal";
import { SeverityTrendChart } from "./SeverityTrendChart";
import { displayPath } from "../lib/paths";

export interface JournalPanelProps {
  /** Called after every successful load. */
  onDataChanged: () => void;
  /** A symptom is tracked from an entry: the dashboard shows its tracker card. */
  onTracking?: () => void;
}

const TRACK_NOTICE_MS = TIMERS.notice.journalTracking;
const SAVED_NOTICE_MS = TIMERS.notice.journalPdf;
export const NOTHING_TO_EXPORT = "No entries match those filters. Nothing to export.";
export const TRACKER_UNREADABLE = "The dashboard's symptom tracker couldn't be read, so nothing was added to it.";

const TONE_COLOURS: Record<SeverityTone, string> = {
  red: "#d92d20",
  orange: "#ef6820",
  yellow: "#eaaa08",
  green: "#17b26a",
};

const byName = (a: Condition, b: Condition) => a.name.localeCompare(b.name);

export function JournalPanel({ onDataChanged, onTracking }: JournalPanelProps) {
  const api = useApi();
  const alive = useAlive();
  const printer = usePrintJob();
  const now = new Date();
  const [entries, setEntries] = useState<SymptomEntry[]>([]);
  const [conditions, setConditions] = useState<Condition[]>([]);
  const [filter, setFilter] = useState<number | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const [exportError, setExportError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [notice, setNotice] = useState<{ text: string; ms: number } | null>(null);
  const [tracked, setTracked] = useState<TrackedSymptom[]>([]);
  const [year, setYear] = useState(now.getFullYear());
  const [month, setMonth] = useState(now.getMonth() + 1);
  const [chosenDay, setChosenDay] = useState<string | null>(null);

  const read = useCallback(() => Promise.all([api.listSymptomEntries(filter === null ? {} : { relatedConditionId: filter }), api.listConditions()]), [api, filter]);
  const panel = useListPanel<SymptomEntry, [SymptomEntry[], Condition[]]>({
    read,
    show: ([e, c]) => {
      setEntries(e);
      setConditions(c);
    },
    onDataChanged,
    remove: (entry) => api.deleteSymptomEntry(entry.id),
    focusName: "entry",
  });
  const { view, focus, error, setError } = panel;

  useEffect(() => {
    api.getSymptomTracker().then(
      (text) => {
        const read = readSymptomTracker(text);
        if (alive.current && read.readable) setTracked(read.items);
      },
      () => {},
    );
  }, [api, alive]);

  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(null), notice.ms);
    return () => clearTimeout(t);
  }, [notice]);

  const conditionName = filter === null ? null : (conditions.find((c) => c.id === filter)?.name ?? null);
  const shown = chosenDay ? entries.filter((e) => e.entryDate === chosenDay) : entries;

  // The tracker is read again right before the change, so that a symptom
  // pinned elsewhere meanwhile is kept, and stored text that can't be read is
  // never replaced.
  const track = async (name: string) => {
    try {
      const read = readSymptomTracker(await api.getSymptomTracker());
      if (!alive.current) return;
      if (!read.readable) {
        setError(TRACKER_UNREADABLE);
        return;
      }
      const trimmed = name.trim();
      const next = trackedNamed(read.items, trimmed) ? read.items : [...read.items, { id: newSymptomId(), name: trimmed, createdAt: new Date().toISOString() }];
      if (next !== read.items) await api.setSymptomTracker(symptomTrackerText(next));
      if (!alive.current) return;
      setTracked(next);
      // The dashboard's tracker card shows the new pin.
      if (next !== read.items) onDataChanged();
      onTracking?.();
      setNotice({ text: `Tracking “${trimmed}” on the dashboard.`, ms: TRACK_NOTICE_MS });
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    }
  };

  const runExport = async (choice: JournalExportChoice) => {
    storeClaimantName(choice.name);
    const name = choice.name.trim();
    setExportError(null);
    setExporting(true);
    try {
      const found = await api.listSymptomEntries(exportFilter(choice.conditionId, choice.from, choice.to));
      if (!alive.current) return;
      if (found.length === 0) {
        setExportError(NOTHING_TO_EXPORT);
        return;
      }
      const sorted = [...found].sort(byEntryDateThenCreated);
      const path = await api.desktop.saveDialog({ title: "Save journal PDF", defaultPath: journalPdfName(name), filters: [{ name: "PDF", extensions: ["pdf"] }] });
      if (!alive.current || !path) return;
      setExportOpen(false);
      const cover = {
        name,
        from: choice.from,
        to: choice.to,
        conditionName: choice.conditionId === null ? null : (conditions.find((c) => c.id === choice.conditionId)?.name ?? null),
        generatedAt: new Date(),
      };
      const failure = await printer.print(<JournalPrintView entries={sorted} cover={cover} />, path);
      if (!alive.current) return;
      if (failure) setError(failure);
      else setNotice({ text: `Saved PDF to ${displayPath(path)}`, ms: SAVED_NOTICE_MS });
      // The button that opened the dialog was disabled while the PDF was written.
      focus.focus("export-pdf");
    } catch (e) {
      if (alive.current) setExportError(normalizeCommandError(e).message);
    } finally {
      if (alive.current) setExporting(false);
    }
  };

  if (view.kind !== "list") {
    return (
      <JournalEntryForm
        entry={view.kind === "edit" ? view.item : null}
        defaultDate={chosenDay ?? todayLocalDate()}
        conditions={conditions}
        onConditionCreated={(c) => setConditions((list) => (list.some((x) => x.id === c.id) ? list : [...list, c].sort(byName)))}
        onSaved={panel.saved}
        onCancel={panel.cancelled}
      />
    );
  }

  return (
    <div className="flex flex-col gap-4" ref={focus.root}>
      <div className="flex flex-wrap items-end gap-2">
        <label className="flex min-w-0 flex-1 flex-col gap-1 text-sm font-semibold">
          Condition
          <ConditionSelect className={TEXTAREA} conditions={conditions} value={filter} onChange={setFilter} noneLabel="All conditions" />
        </label>
        <Button variant="primary" data-focus-key="new-entry" onClick={panel.openNew}>
          New entry
        </Button>
      </div>
      <div>
        <Button
          disabled={entries.length === 0 || exporting || printer.busy}
          onClick={() => {
            setExportError(null);
            setExportOpen(true);
          }}
          data-focus-key="export-pdf"
        >
          {printer.busy ? "Saving PDF…" : "Export to PDF…"}
        </Button>
      </div>
      <PanelError message={error} />
      {notice && (
        // Held at the top of the panel's visible part, over what is there, so
        // it is seen wherever the panel is scrolled to ("+ Track" on an entry
        // far down) and moves nothing under the pointer. Its own height is
        // none: the negative margin takes back the column's gap.
        <div className="pointer-events-none sticky top-2 z-10 -mb-4 h-0">
          <Notice className="shadow-md">{notice.text}</Notice>
        </div>
      )}
      <JournalCalendar
        year={year}
        month={month}
        entries={entries}
        chosenDay={chosenDay}
        onMonthChange={(y, m) => {
          setYear(y);
          setMonth(m);
        }}
        onChooseDay={setChosenDay}
      />
      {chosenDay && (
        <div>
          <Button variant="link" onClick={() => setChosenDay(null)}>
            {`Clear day filter (${formatLocalDate(chosenDay)})`}
          </Button>
        </div>
      )}
      {conditionName !== null && (
        <section className="rounded-xl border border-[var(--lk-border)] p-3" aria-label={`${conditionName}: severity trend`}>
          <h3 className="mb-2 text-sm font-semibold">{`${conditionName}: severity trend`}</h3>
          <SeverityTrendChart entries={entries} />
        </section>
      )}
      <section aria-labelledby="journal-list-heading">
        <h3 id="journal-list-heading" className="mb-2 text-base font-semibold">
          {listHeading(chosenDay, conditionName, entries.length)}
        </h3>
        {shown.length === 0 ? (
          <p className="text-sm text-[var(--lk-muted)]">No entries yet. Log symptoms as they happen. Contemporaneous, dated records carry weight.</p>
        ) : (
          <ul className="flex flex-col gap-3">
            {shown.map((e) => (
              <EntryCard
                key={e.id}
                entry={e}
                trackable={!!e.condition?.trim() && !trackedNamed(tracked, e.condition)}
                onTrack={() => void track(e.condition ?? "").then(() => focus.focus(`entry-${e.id}`))}
                onEdit={() => panel.edit(e, null)}
                onDelete={() => panel.askDelete(e)}
              />
            ))}
          </ul>
        )}
      </section>
      {panel.pendingDelete && (
        <ConfirmDialog
          title="Delete this entry?"
          message={`The journal entry from ${formatLocalDate(panel.pendingDelete.entryDate)} will be permanently removed.`}
          onConfirm={() => void panel.confirmDelete()}
          onCancel={panel.cancelDelete}
        />
      )}
      {exportOpen && (
        <JournalExportDialog
          conditions={conditions}
          initialConditionId={filter}
          busy={exporting}
          error={exportError}
          onConfirm={(choice) => void runExport(choice)}
          onCancel={() => setExportOpen(false)}
        />
      )}
      {printer.portal}
    </div>
  );
}

function EntryCard({ entry: e, trackable, onTrack, onEdit, onDelete }: { entry: SymptomEntry; trackable: boolean; onTrack: () => void; onEdit: () => void; onDelete: () => void }) {
  const date = formatLocalDate(e.entryDate);
  return (
    <li className="rounded-xl border border-[var(--lk-border)] p-3" aria-label={`Entry of ${date}`} tabIndex={-1} data-focus-key={`entry-${e.id}`}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-semibold">{date}</span>
        {e.condition && <span className="rounded-full bg-[var(--lk-quiet-bg)] px-2 py-0.5 text-xs">{e.condition}</span>}
        <span className="ml-auto flex flex-wrap gap-1">
          {trackable && (
            <Button className="!px-2 !py-1 text-xs" title="Pin this symptom to the dashboard tracker" onClick={onTrack}>
              + Track
            </Button>
          )}
          <Button className="!px-2 !py-1 text-xs" onClick={onEdit} aria-label={`Edit entry of ${date}`} data-focus-key={`edit-${e.id}`}>
            Edit
          </Button>
          <Button className="!px-2 !py-1 text-xs" onClick={onDelete} aria-label={`Delete entry of ${date}`}>
            Delete
          </Button>
        </span>
      </div>
      {e.severity !== null && (
        <p className="mt-1 flex items-center gap-1.5 text-sm">
          <span className="text-[var(--lk-muted)]">Severity</span>
          <span aria-hidden="true" className="inline-block h-2.5 w-2.5 rounded-full" style={{ background: TONE_COLOURS[severityTone(e.severity)] }} data-tone={severityTone(e.severity)} />
          <span className="font-semibold">{`${e.severity}/10`}</span>
          {e.durationHours !== null && <span className="text-[var(--lk-muted)]">{`· ${e.durationHours}h`}</span>}
        </p>
      )}
      <p className="mt-1 whitespace-pre-wrap text-sm">{e.description}</p>
      {e.impact && (
        <p className="mt-1 text-sm">
          <span className="font-semibold">Impact: </span>
          {e.impact}
        </p>
      )}
      <p className="mt-1 text-xs text-[var(--lk-muted)]">
        {`Recorded ${formatLocalDateTime(e.createdAt)}`}
        {e.editedAt ? ` · edited ${formatLocalDateTime(e.editedAt)}` : ""}
      </p>
    </li>
  );
}
