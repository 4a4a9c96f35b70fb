// The claim tracker: the user's own copy of the stages the VA's claim-status
// page shows, with dates. Every change is saved at once as the whole tracker.
//
// Three rules keep the stored tracker safe: a tracker that failed to load can't
// be edited (saving an empty list would erase it), so the card shows the
// failure and a retry; stored text that doesn't read as a tracker is left as it
// is until the user chooses to replace it; and a failed save is shown, with the
// list put back to what was last saved.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { normalizeCommandError } from "../../bridge";
import { Button } from "../../components/Button";
import { openLink, VA_CLAIM_STATUS_URL } from "../../lib/links";
import { useAlive } from "../../lib/useAlive";
import { useApi } from "../../shell/ApiContext";
import { CardEmpty, CardError, CardFooter, CardHeading, inputClass, RemoveButton } from "./parts";
import { claimTrackerText, newStageId, readClaimTracker, withStandardStages, type ClaimStage } from "./trackers";
import { TrackerLoadFailed, TrackerUnreadable } from "./trackerStates";
import { DateField } from "../../components/DateField";

type Load = { state: "loading" } | { state: "failed"; message: string } | { state: "unreadable"; text: string } | { state: "ready" };

export function ClaimTrackerCard() {
  const api = useApi();
  const alive = useAlive();
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [stages, setStages] = useState<ClaimStage[]>([]);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [label, setLabel] = useState("");
  const [date, setDate] = useState("");
  // The list as last stored, the list as shown (for changes made before a
  // render), and the saves in flight, sent one after another in order.
  const saved = useRef<ClaimStage[]>([]);
  const newStage = useRef<HTMLInputElement>(null);
  const shown = useRef<ClaimStage[]>([]);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const inFlight = useRef(0);

  const fetchTracker = useCallback(() => {
    setLoad({ state: "loading" });
    api.getClaimTracker().then(
      (text) => {
        if (!alive.current) return;
        const read = readClaimTracker(text);
        if (!read.readable) return setLoad({ state: "unreadable", text: read.text });
        saved.current = shown.current = read.items;
        setStages(read.items);
        setLoad({ state: "ready" });
      },
      (e) => alive.current && setLoad({ state: "failed", message: normalizeCommandError(e).message }),
    );
  }, [api, alive]);

  useEffect(fetchTracker, [fetchTracker]);

  const change = (make: (current: ClaimStage[]) => ClaimStage[]) => {
    const next = make(shown.current);
    shown.current = next;
    setStages(next);
    inFlight.current += 1;
    chain.current = chain.current.then(() =>
      api.setClaimTracker(claimTrackerText(next)).then(
        () => {
          inFlight.current -= 1;
          saved.current = next;
          if (alive.current) setSaveError(null);
        },
        (e) => {
          inFlight.current -= 1;
          if (!alive.current) return;
          setSaveError(`Couldn't save the claim tracker: ${normalizeCommandError(e).message}`);
          // A later change still on its way carries this one too; otherwise show what is stored.
          if (inFlight.current === 0) {
            shown.current = saved.current;
            setStages(saved.current);
          }
        },
      ),
    );
  };

  const startOver = () => {
    api.setClaimTracker(claimTrackerText([])).then(
      () => {
        if (!alive.current) return;
        saved.current = shown.current = [];
        setStages([]);
        setSaveError(null);
        setLoad({ state: "ready" });
      },
      (e) => alive.current && setSaveError(`Couldn't save the claim tracker: ${normalizeCommandError(e).message}`),
    );
  };

  const add = (e: FormEvent) => {
    e.preventDefault();
    const text = label.trim();
    if (text === "") return;
    change((l) => [...l, { id: newStageId(), label: text, date, done: false }]);
    setLabel("");
    setDate("");
  };

  const update = (id: string, patch: Partial<ClaimStage>) => change((l) => l.map((s) => (s.id === id ? { ...s, ...patch } : s)));

  return (
    <div>
      <CardHeading title="Claim tracker">
        <Button variant="link" className="text-sm" onClick={() => openLink(api, VA_CLAIM_STATUS_URL)}>
          Check your claim status on VA.gov <span aria-hidden="true">↗</span>
        </Button>
      </CardHeading>
      {load.state === "loading" && <CardEmpty>Loading your claim tracker…</CardEmpty>}
      {load.state === "failed" && <TrackerLoadFailed what="your claim tracker" message={load.message} onRetry={fetchTracker} />}
      {load.state === "unreadable" && <TrackerUnreadable what="claim tracker" text={load.text} onStartOver={startOver} />}
      {saveError && <CardError>{saveError}</CardError>}
      {load.state === "ready" && (
        <>
          {stages.length === 0 ? (
            <div className="my-2">
              <CardEmpty>Record the stages your claim passes through as the VA's claim status page shows them. These are your own notes, not advice.</CardEmpty>
              <Button className="!px-3 !py-1.5 text-sm" onClick={() => change((l) => withStandardStages(l))}>
                Add the standard VA claim stages
              </Button>
            </div>
          ) : (
            <ol className="divide-y divide-[var(--lk-border)]">
              {stages.map((s) => (
                <li key={s.id} className="flex flex-wrap items-center gap-2 py-1.5">
                  <input type="checkbox" className="h-4 w-4 shrink-0" checked={s.done} aria-label={`${s.label} done`} onChange={() => update(s.id, { done: !s.done })} />
                  <span className={`min-w-[8rem] flex-1 text-sm break-words ${s.done ? "text-[var(--lk-muted)] line-through" : ""}`}>{s.label}</span>
                  <DateField className={`${inputClass} !w-[8.5rem]`} value={s.date} aria-label={`Date of ${s.label}`} onChange={(date) => update(s.id, { date })} />
                  <RemoveButton
                    title="Remove"
                    aria-label={`Remove ${s.label}`}
                    onClick={() => {
                      change((l) => l.filter((x) => x.id !== s.id));
                      // The stage and its button go: the keyboard continues at the add row.
                      newStage.current?.focus();
                    }}
                  />
                </li>
              ))}
            </ol>
          )}
          <form onSubmit={add} className="mt-2 flex flex-wrap items-center gap-2" aria-label="Add a stage">
            <input ref={newStage} className={`${inputClass} min-w-[10rem] flex-1`} value={label} onChange={(e) => setLabel(e.target.value)} placeholder="Add a stage…" aria-label="New stage" />
            <DateField className={`${inputClass} !w-[8.5rem]`} value={date} onChange={setDate} aria-label="Date of the new stage" />
            <Button type="submit" className="!px-3 !py-1.5 text-sm" disabled={label.trim() === ""}>
              Add
            </Button>
          </form>
        </>
      )}
      <CardFooter>Your own record of what the VA's claim status page shows. Larkspindle doesn't predict decisions or give advice; check your status on VA.gov.</CardFooter>
    </div>
  );
}
