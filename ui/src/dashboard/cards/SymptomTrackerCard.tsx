// The symptom tracker: symptoms the user pinned, each with its journal history
// (entries whose condition text names it), and their export as a PDF summary.
// The list is saved whole; a failed save is shown and the last saved list
// stays. A tracker that failed to load, or whose stored text can't be read, is
// not editable until it loads or the user chooses to replace it.
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { normalizeCommandError, type SymptomEntry } from "../../bridge";
import { Button } from "../../components/Button";
import { formatLocalDate } from "../../lib/dates";
import { TIMERS } from "../../lib/storage";
import { useAlive } from "../../lib/useAlive";
import { SymptomSummaryPrintView, usePrintJob } from "../../print";
import { useApi } from "../../shell/ApiContext";
import { CardEmpty, CardError, CardFooter, CardHeading, inputClass, RemoveButton, SmallButton } from "./parts";
import { TrackerLoadFailed, TrackerUnreadable } from "./trackerStates";
import { entriesOfSymptom, newSymptomId, readSymptomTracker, symptomTrackerText, trackedNamed, type TrackedSymptom } from "./trackers";
import { usePendingFocus } from "../../lib/usePendingFocus";
import { displayPath } from "../../lib/paths";

export interface SymptomTrackerCardProps {
  dataVersion: number;
  onOpenJournal: () => void;
}

type Load = { state: "loading" } | { state: "failed"; message: string } | { state: "unreadable"; text: string } | { state: "ready" };

const EXPORT_NOTICE_MS = TIMERS.notice.symptomExport;

export function SymptomTrackerCard({ dataVersion, onOpenJournal }: SymptomTrackerCardProps) {
  const api = useApi();
  const alive = useAlive();
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [symptoms, setSymptoms] = useState<TrackedSymptom[]>([]);
  const [entries, setEntries] = useState<SymptomEntry[]>([]);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [retry, setRetry] = useState(0);
  const printer = usePrintJob();
  const [notice, setNotice] = useState<string | null>(null);
  // After the form closes or a symptom goes, the keyboard continues at the button that opens the form.
  const focus = usePendingFocus();

  useEffect(() => {
    let gone = false;
    Promise.all([api.getSymptomTracker(), api.listSymptomEntries({})]).then(
      ([text, list]) => {
        if (gone) return;
        setEntries(list);
        const read = readSymptomTracker(text);
        if (!read.readable) return setLoad({ state: "unreadable", text: read.text });
        setSymptoms(read.items);
        setLoad({ state: "ready" });
      },
      (e) => !gone && setLoad({ state: "failed", message: normalizeCommandError(e).message }),
    );
    return () => {
      gone = true;
    };
  }, [api, dataVersion, retry]);

  useEffect(() => {
    if (notice === null) return;
    const t = setTimeout(() => setNotice(null), EXPORT_NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);

  /** Stores the whole list; only a stored list is shown. */
  const save = useCallback(
    (next: TrackedSymptom[], then?: () => void) => {
      setSaving(true);
      api.setSymptomTracker(symptomTrackerText(next)).then(
        () => {
          if (!alive.current) return;
          setSaving(false);
          setSymptoms(next);
          setMessage(null);
          setLoad({ state: "ready" });
          then?.();
        },
        (e) => {
          if (!alive.current) return;
          setSaving(false);
          setMessage(`Couldn't save the symptom tracker: ${normalizeCommandError(e).message}`);
        },
      );
    },
    [api, alive],
  );

  const add = (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (trimmed === "" || saving) return;
    const existing = trackedNamed(symptoms, trimmed);
    if (existing) {
      setMessage(`Already tracking "${existing.name}".`);
      return;
    }
    save([...symptoms, { id: newSymptomId(), name: trimmed, createdAt: new Date().toISOString() }], () => {
      setFormOpen(false);
      setName("");
      focus.focus("track");
    });
  };

  const startExport = async () => {
    setMessage(null);
    let dest: string | null;
    try {
      dest = await api.desktop.saveDialog({ title: "Export symptoms", defaultPath: "symptom-summary.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] });
    } catch (e) {
      if (alive.current) setMessage(normalizeCommandError(e).message);
      return;
    }
    if (!dest || !alive.current) return;
    // One group per tracked symptom, in tracker order, its entries oldest first.
    const groups = symptoms.map((s) => ({ name: s.name, entries: entriesOfSymptom(s.name, entries).reverse() }));
    const error = await printer.print(<SymptomSummaryPrintView groups={groups} generatedAt={new Date()} />, dest);
    if (!alive.current) return;
    if (error) setMessage(error);
    else setNotice(`Saved ${displayPath(dest)}`);
  };

  const ready = load.state === "ready";
  return (
    <div ref={focus.root}>
      <CardHeading title="Symptom tracker">
        {ready && symptoms.length > 0 && (
          <SmallButton onClick={startExport} disabled={printer.busy}>
            Export symptoms
          </SmallButton>
        )}
        <SmallButton onClick={onOpenJournal}>Open journal</SmallButton>
      </CardHeading>
      {load.state === "loading" && <CardEmpty>Loading your symptom tracker…</CardEmpty>}
      {load.state === "failed" && <TrackerLoadFailed what="your symptom tracker" message={load.message} onRetry={() => setRetry((n) => n + 1)} />}
      {load.state === "unreadable" && <TrackerUnreadable what="symptom tracker" text={load.text} onStartOver={() => save([])} />}
      {message && <CardError>{message}</CardError>}
      {notice && (
        <p role="status" className="my-2 text-sm text-[var(--lk-ok)]">
          {notice}
        </p>
      )}
      {ready && (
        <>
          {symptoms.length === 0 && !formOpen && (
            <div className="my-2">
              <CardEmpty>Pin a symptom here to keep its journal history in view. You can also track one straight from a journal entry.</CardEmpty>
              <Button className="!px-3 !py-1.5 text-sm" onClick={() => setFormOpen(true)} data-focus-key="track">
                Begin tracking
              </Button>
            </div>
          )}
          {symptoms.length > 0 && (
            <ul className="divide-y divide-[var(--lk-border)]">
              {symptoms.map((s) => {
                const mine = entriesOfSymptom(s.name, entries);
                const newest = mine[0];
                return (
                  <li key={s.id} className="py-2">
                    <div className="flex items-start justify-between gap-2">
                      <p className="min-w-0 text-sm font-medium break-words">{s.name}</p>
                      <div className="flex shrink-0 items-center gap-1">
                        {newest && newest.severity !== null && <span className="text-xs text-[var(--lk-muted)]">last severity {newest.severity}/10</span>}
                        <RemoveButton
                          aria-label={`Stop tracking ${s.name}`}
                          title="Stop tracking (journal entries are untouched)"
                          disabled={saving}
                          onClick={() => save(symptoms.filter((x) => x.id !== s.id), () => focus.focus("track"))}
                        />
                      </div>
                    </div>
                    <p className="text-xs text-[var(--lk-muted)]">
                      {mine.length === 0 ? "No journal entries yet. Log one and it shows here." : `${mine.length} journal ${mine.length === 1 ? "entry" : "entries"} · last ${formatLocalDate(newest.entryDate)}`}
                    </p>
                    {mine.length > 0 && (
                      <ul className="mt-1 flex flex-col gap-0.5 text-xs">
                        {mine.slice(0, 3).map((e) => (
                          <li key={e.id} className="break-words">
                            {formatLocalDate(e.entryDate)} · {e.severity !== null ? `${e.severity}/10 · ` : ""}
                            {e.description}
                          </li>
                        ))}
                      </ul>
                    )}
                    <SmallButton className="mt-1" onClick={onOpenJournal}>
                      Log entry
                    </SmallButton>
                  </li>
                );
              })}
            </ul>
          )}
          {formOpen ? (
            <form onSubmit={add} className="mt-2 flex flex-wrap items-end gap-2" aria-label="Track a symptom">
              <label className="flex min-w-[10rem] flex-1 flex-col gap-1 text-xs font-semibold">
                Symptom
                <input className={inputClass} value={name} onChange={(e) => setName(e.target.value)} placeholder="e.g. Back pain" autoFocus />
              </label>
              <Button type="submit" variant="primary" className="!px-3 !py-1.5 text-sm" disabled={name.trim() === "" || saving}>
                Add
              </Button>
              <Button
                className="!px-3 !py-1.5 text-sm"
                onClick={() => {
                  setFormOpen(false);
                  setName("");
                  setMessage(null);
                  focus.focus("track");
                }}
              >
                Cancel
              </Button>
            </form>
          ) : (
            symptoms.length > 0 && (
              <SmallButton className="mt-2" onClick={() => setFormOpen(true)} data-focus-key="track">
                + Track a symptom
              </SmallButton>
            )
          )}
        </>
      )}
      {printer.portal}
      <CardFooter>Pins show your own journal entries. Larkspindle records them, never rates or interprets them.</CardFooter>
    </div>
  );
}
