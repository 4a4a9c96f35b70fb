// The claim timeline: every dated record on one list, grouped by year, with a
// filter by claimed condition and by kind. Opening an item shows the document,
// or the journal or appointments panel.
import { useEffect, useId, useState } from "react";
import type { Document } from "../../bridge";
import { ScrollCueBox } from "../../components/ScrollCueBox";
import { formatLocalDate } from "../../lib/dates";
import { useApi } from "../../shell/ApiContext";
import { CardEmpty, CardFooter, CardHeading, SmallButton } from "./parts";
import { buildTimeline, groupByYear, KIND_LABELS, sortTimeline, TIMELINE_KINDS, type TimelineItem, type TimelineKind, type TimelineSources } from "./timeline";

export interface TimelineCardProps {
  dataVersion: number;
  onOpenDocument: (doc: Document) => void;
  onOpenPanel: (panel: "journal" | "appointments") => void;
  now?: () => Date;
}

const KIND_MARK: Record<TimelineKind, string> = {
  document: "bg-[var(--lk-accent)]",
  journal: "bg-[var(--lk-ok)]",
  appointment: "bg-[var(--lk-warn-fg)]",
  date: "bg-[var(--lk-muted)]",
};

const orEmpty = <T,>(p: Promise<T[]>) => p.catch(() => [] as T[]);

/**
 * Items put on the page at first and with each step further down: a vault of
 * thousands of documents would otherwise build tens of thousands of elements
 * at once, freezing the dashboard while they are made and slowing every frame
 * of every other card afterwards.
 */
export const TIMELINE_STEP = 200;
/** How close to the end of what is shown (in pixels) scrolling brings the next step in. */
const STEP_AHEAD_PX = 600;

/** The line under the scrolling list that says what it hides below. */
export function hiddenBelowLine(count: number, oldestFirst: boolean): string {
  const which = oldestFirst ? "newer" : "older";
  return `${count} ${which} ${count === 1 ? "item" : "items"} below. Scroll the list to see ${count === 1 ? "it" : "them"}.`;
}

export function TimelineCard({ dataVersion, onOpenDocument, onOpenPanel, now = () => new Date() }: TimelineCardProps) {
  const api = useApi();
  const selectId = useId();
  const [sources, setSources] = useState<TimelineSources | null>(null);
  const [oldestFirst, setOldestFirst] = useState(false);
  const [conditionId, setConditionId] = useState<number | null>(null);
  const [hidden, setHidden] = useState<Set<TimelineKind>>(new Set());
  const [limit, setLimit] = useState(TIMELINE_STEP);

  useEffect(() => {
    let gone = false;
    Promise.all([orEmpty(api.listDocuments({})), orEmpty(api.listSymptomEntries({})), orEmpty(api.listAppointments(null, null)), orEmpty(api.listDeadlines()), orEmpty(api.listConditions())]).then(
      ([documents, entries, appointments, deadlines, conditions]) => !gone && setSources({ documents, entries, appointments, deadlines, conditions }),
    );
    return () => {
      gone = true;
    };
  }, [api, dataVersion]);

  const clock = now();
  const items = sources ? buildTimeline(sources, clock) : [];
  const conditions = sources?.conditions ?? [];
  // A chosen condition that has since been deleted counts as none chosen.
  const chosen = conditions.find((c) => c.id === conditionId) ?? null;
  const linked = chosen ? items.filter((i) => i.conditionId === chosen.id) : items;
  const kindsPresent = TIMELINE_KINDS.filter((k) => linked.some((i) => i.kind === k));
  const shown = sortTimeline(
    linked.filter((i) => !hidden.has(i.kind)),
    oldestFirst,
  );

  // A new order or filter starts again from its first step (new data keeps what is shown).
  useEffect(() => setLimit(TIMELINE_STEP), [oldestFirst, conditionId, hidden]);
  const rendered = shown.length > limit ? shown.slice(0, limit) : shown;
  const notRendered = shown.length - rendered.length;
  const showMore = () => setLimit((l) => l + TIMELINE_STEP);

  const toggleKind = (k: TimelineKind) =>
    setHidden((h) => {
      const next = new Set(h);
      if (next.has(k)) next.delete(k);
      else next.add(k);
      return next;
    });

  const open = (item: TimelineItem) => {
    if (!item.open) return;
    if ("document" in item.open) onOpenDocument(item.open.document);
    else onOpenPanel(item.open.panel);
  };

  let body;
  if (sources === null) body = <CardEmpty>Loading your timeline…</CardEmpty>;
  else if (items.length === 0) body = <CardEmpty>As you add documents with dates, journal entries, and appointments, they line up here in the order they happened.</CardEmpty>;
  else if (shown.length === 0)
    body = <CardEmpty>{chosen && kindsPresent.length === 0 ? `No timeline items are linked to ${chosen.name} yet.` : "Nothing to show. Turn a filter back on above."}</CardEmpty>;
  else
    body = (
      <ScrollCueBox
        label="Timeline items"
        className="max-h-[460px]"
        notShownYet={notRendered}
        cue={(below) => (below > 0 ? hiddenBelowLine(below, oldestFirst) : null)}
        onScroll={(box) => {
          if (notRendered > 0 && box.scrollTop + box.clientHeight >= box.scrollHeight - STEP_AHEAD_PX) showMore();
        }}
      >
        {groupByYear(rendered).map((g) => (
          <section key={g.year} aria-label={g.year}>
            <h3 className="sticky top-0 z-[1] bg-[var(--lk-card)] py-1 text-sm font-semibold">{g.year}</h3>
            <ul className="mb-2 border-l-2 border-[var(--lk-border)] pl-3">
              {g.items.map((item) => (
                <TimelineRow key={item.key} item={item} onOpen={open} />
              ))}
            </ul>
          </section>
        ))}
        {notRendered > 0 && (
          <button
            type="button"
            className="mb-2 ml-3 text-sm font-medium text-[var(--lk-accent)] underline"
            onClick={(e) => {
              // The last step takes the button away: the focus stays in the list.
              if (notRendered <= TIMELINE_STEP) e.currentTarget.closest<HTMLElement>("[role=region]")?.focus();
              showMore();
            }}
          >
            Show {Math.min(TIMELINE_STEP, notRendered)} more
          </button>
        )}
      </ScrollCueBox>
    );

  return (
    <div>
      <CardHeading title="Claim timeline">
        {items.length > 0 && (
          <SmallButton title="Flip the order" onClick={() => setOldestFirst((o) => !o)}>
            {oldestFirst ? "Oldest first" : "Newest first"}
          </SmallButton>
        )}
      </CardHeading>
      {items.length > 0 && (
        <div className="mb-2 flex flex-wrap items-center gap-2">
          {conditions.length > 0 && (
            <>
              <label htmlFor={selectId} className="text-xs font-semibold">
                Disability
              </label>
              <select
                id={selectId}
                className="rounded-md border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-2 py-1 text-sm text-[var(--lk-fg)]"
                value={chosen ? String(chosen.id) : ""}
                onChange={(e) => setConditionId(e.target.value === "" ? null : Number(e.target.value))}
              >
                <option value="">All disabilities</option>
                {conditions.map((c) => (
                  <option key={c.id} value={String(c.id)}>
                    {c.name} ({items.filter((i) => i.conditionId === c.id).length})
                  </option>
                ))}
              </select>
            </>
          )}
          <div role="group" aria-label="Kinds shown" className="flex flex-wrap gap-1">
            {kindsPresent.map((k) => {
              const label = KIND_LABELS[k];
              const on = !hidden.has(k);
              return (
                <button
                  key={k}
                  type="button"
                  aria-pressed={on}
                  title={`${on ? "Hide" : "Show"} ${label.toLowerCase()}s`}
                  onClick={() => toggleKind(k)}
                  className={`rounded-full border px-2 py-0.5 text-xs ${on ? "border-[var(--lk-accent)] text-[var(--lk-fg)]" : "border-[var(--lk-border)] text-[var(--lk-muted)] line-through"}`}
                >
                  {label}s {linked.filter((i) => i.kind === k).length}
                </button>
              );
            })}
          </div>
        </div>
      )}
      {body}
      <CardFooter>A dated view of the records you saved. Larkspindle organizes them; it never interprets them or advises on your claim.</CardFooter>
    </div>
  );
}

function TimelineRow({ item, onOpen }: { item: TimelineItem; onOpen: (item: TimelineItem) => void }) {
  const content = (
    <>
      <span className="block text-sm font-medium break-words">{item.title}</span>
      <span className="block text-xs text-[var(--lk-muted)]">
        {formatLocalDate(item.dateISO)} · {KIND_LABELS[item.kind]}
        {item.upcoming && <span className="ml-1 rounded bg-[var(--lk-accent-bg)] px-1 text-[var(--lk-accent-fg)]">Upcoming</span>}
        {item.subtitle ? ` · ${item.subtitle}` : ""}
      </span>
    </>
  );
  return (
    <li className="relative py-1.5">
      <span aria-hidden="true" className={`absolute top-3 -left-[1.05rem] h-2.5 w-2.5 rounded-full ${KIND_MARK[item.kind]}`} />
      {item.open ? (
        <button type="button" className="w-full text-left hover:underline" onClick={() => onOpen(item)}>
          {content}
        </button>
      ) : (
        content
      )}
    </li>
  );
}
