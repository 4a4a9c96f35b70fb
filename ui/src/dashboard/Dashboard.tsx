// The dashboard: the grid of cards in the stored layout, and its editor (show,
// hide, resize, and reorder by pointer or keyboard through dnd-kit).
import { type Active, closestCenter, DndContext, type Announcements, getScrollableAncestors, KeyboardSensor, type Over, type UniqueIdentifier, PointerSensor, useDndContext, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { rectSortingStrategy, SortableContext, sortableKeyboardCoordinates, useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { useMemo, useState, type ReactNode } from "react";
import { Button } from "../components/Button";
import {
  cardById,
  CARD_SIZES,
  defaultLayout,
  moveVisibleCard,
  saveDashboardLayout,
  setCardSize,
  setCardVisible,
  SIZE_DESCRIPTIONS,
  SIZE_NAMES,
  type DashboardLayoutEntry,
} from "./cards";

const titleOf = (id: string | number) => cardById(String(id)).title;

/** Where a card stands among the shown cards: "position 2 of 7". */
function positionOf(item: Active | Over): string {
  const sortable = (item.data.current as { sortable?: { index: number; items: unknown[] } } | undefined)?.sortable;
  return sortable ? `position ${sortable.index + 1} of ${sortable.items.length}` : "its place";
}

/**
 * What screen readers hear while a card is moved with the keyboard: what was
 * picked up and how to move it, then each new position. A card is over its own
 * place as soon as it is picked up; that says nothing new and is not spoken
 * over the pick-up.
 */
function cardMoveAnnouncements(): Announcements {
  let lastOver: UniqueIdentifier | null = null;
  return {
    onDragStart: ({ active }) => {
      lastOver = active.id;
      return `Picked up ${titleOf(active.id)}. Use the arrow keys to move it, Space or Enter to drop it, Escape to cancel.`;
    },
    onDragOver: ({ active, over }) => {
      if ((over?.id ?? null) === lastOver) return undefined;
      lastOver = over?.id ?? null;
      return over ? `${titleOf(active.id)} moved to ${positionOf(over)}.` : `${titleOf(active.id)} is no longer over a card.`;
    },
    onDragEnd: ({ active, over }) => (over ? `${titleOf(active.id)} was dropped at ${positionOf(over)}.` : `${titleOf(active.id)} was dropped where it was.`),
    onDragCancel: ({ active }) => `Moving ${titleOf(active.id)} was cancelled. It is back at ${positionOf(active)}.`,
  };
}

/**
 * How far down the window something pinned (the window's header) covers the
 * page at `x`: a card is seen only below it.
 */
function pinnedBottom(x: number): number {
  let bottom = 0;
  for (const el of document.elementsFromPoint?.(x, 1) ?? []) {
    const { position } = getComputedStyle(el);
    if (position === "sticky" || position === "fixed") bottom = Math.max(bottom, el.getBoundingClientRect().bottom);
  }
  return bottom;
}

/**
 * Puts a card picked up with the keyboard where the move can be followed.
 * While a card is moved with the keys it keeps its place on the screen and the
 * page scrolls under it, so it has to be in view from the pick-up on. A card
 * may still be sliding back from a move just cancelled or dropped; the library
 * would judge (and scroll to) where it is drawn on the way, not where it
 * stands, and leave it below the fold. So the slide is finished first, then a
 * card not wholly in view is scrolled in, its top first, by whatever actually
 * scrolls (the window; the page's <main> may only be marked scrollable).
 */
function revealPickedUpCard({ event }: { event: KeyboardEvent }) {
  const card = event.target instanceof Element ? event.target.closest<HTMLElement>("[data-card]") : null;
  if (!card) return;
  for (const animation of card.getAnimations?.() ?? []) {
    if ((animation as Partial<CSSTransition>).transitionProperty === "transform") animation.finish();
  }
  const { top, bottom, left, right } = card.getBoundingClientRect();
  const from = pinnedBottom(Math.min(Math.max((left + right) / 2, 0), window.innerWidth - 1));
  const to = window.innerHeight;
  const by = top < from ? top - from : bottom > to ? Math.min(bottom - to, top - from) : 0;
  if (!by) return;
  const scroller = getScrollableAncestors(card).find((el) => el.scrollHeight > el.clientHeight);
  scroller?.scrollBy({ top: by });
}

const INSTRUCTIONS = {
  draggable: "To move a card, press Space or Enter, use the arrow keys to move it, then press Space or Enter again to drop it, or Escape to cancel.",
};

const SPAN: Record<DashboardLayoutEntry["size"], string> = {
  small: "lg:col-span-2",
  medium: "lg:col-span-3",
  large: "lg:col-span-6",
};

export interface DashboardProps {
  layout: DashboardLayoutEntry[];
  onLayoutChange: (layout: DashboardLayoutEntry[]) => void;
  /** The content of each card by identifier. */
  cards: Record<string, ReactNode>;
}

function GripIcon() {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" fill="currentColor" aria-hidden="true" focusable="false">
      {[6, 12, 18].flatMap((y) => [9, 15].map((x) => <circle key={`${x}-${y}`} cx={x} cy={y} r="1.6" />))}
    </svg>
  );
}

function SortableCard({ entry, editing, content, apply }: { entry: DashboardLayoutEntry; editing: boolean; content: ReactNode; apply: (f: (l: DashboardLayoutEntry[]) => DashboardLayoutEntry[]) => void }) {
  const info = cardById(entry.id);
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: entry.id, disabled: !editing });
  const { activeNodeRect, windowRect } = useDndContext();
  // Cards move without being stretched: the library would scale a card to the
  // size of the place it is over (a small card dragged over the documents card
  // was drawn half again as large). The dragged card also stays within the
  // window's width, whatever the width of the place it is over.
  let moved = transform;
  if (moved && isDragging && activeNodeRect && windowRect) {
    const least = windowRect.left - activeNodeRect.left;
    const most = Math.max(least, windowRect.left + windowRect.width - activeNodeRect.right);
    moved = { ...moved, x: Math.min(Math.max(moved.x, least), most) };
  }
  return (
    <section
      ref={setNodeRef}
      aria-label={info.title}
      data-card={entry.id}
      style={{ transform: CSS.Translate.toString(moved), transition }}
      className={`col-span-1 min-w-0 rounded-2xl border border-[var(--lk-border)] bg-[var(--lk-card)] shadow-sm ${SPAN[entry.size]} ${isDragging ? "relative z-10 opacity-80 shadow-lg" : ""}`}
    >
      {editing && (
        <div className="flex items-center gap-2 border-b border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] px-3 py-1.5 rounded-t-2xl">
          <button
            type="button"
            ref={setActivatorNodeRef}
            {...attributes}
            {...listeners}
            aria-label={`Drag ${info.title} to reorder`}
            title="Drag to move"
            className="cursor-grab touch-none rounded p-1 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]"
          >
            <GripIcon />
          </button>
          <span className="min-w-0 flex-1 truncate text-sm font-medium">{info.title}</span>
          <div className="flex gap-1" role="group" aria-label={`${info.title} width`}>
            {CARD_SIZES.map((size) => (
              <button
                key={size}
                type="button"
                aria-label={`Set ${info.title} to ${SIZE_DESCRIPTIONS[size]}`}
                aria-pressed={entry.size === size}
                title={SIZE_DESCRIPTIONS[size]}
                onClick={() => apply((l) => setCardSize(l, entry.id, size))}
                className={`h-7 w-7 rounded text-xs font-semibold ${entry.size === size ? "bg-[var(--lk-accent-bg)] text-[var(--lk-accent-fg)]" : "border border-[var(--lk-border)] text-[var(--lk-fg)]"}`}
              >
                {SIZE_NAMES[size]}
              </button>
            ))}
          </div>
          {!info.required && (
            <button
              type="button"
              aria-label={`Hide ${info.title}`}
              title="Hide this card"
              onClick={() => apply((l) => setCardVisible(l, entry.id, false))}
              className="rounded px-1.5 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]"
            >
              ✕
            </button>
          )}
        </div>
      )}
      <div className="p-4">{content}</div>
    </section>
  );
}

/** The quiet stand-in of a card whose content is not built yet. */
export function PlaceholderCard({ id }: { id: string }) {
  const info = cardById(id);
  return (
    <div>
      <h2 className="text-base font-semibold">{info.title}</h2>
      <p className="mt-1 text-sm text-[var(--lk-muted)]">{info.blurb}</p>
      <p className="mt-3 text-sm text-[var(--lk-muted)] italic">Coming in a later version.</p>
    </div>
  );
}

export function Dashboard({ layout, onLayoutChange, cards }: DashboardProps) {
  const [editing, setEditing] = useState(false);
  const announcements = useMemo(cardMoveAnnouncements, []);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 6 } }), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates, onActivation: revealPickedUpCard }));

  const commit = (next: DashboardLayoutEntry[]) => {
    if (next === layout) return;
    saveDashboardLayout(next);
    onLayoutChange(next);
  };
  const apply = (f: (l: DashboardLayoutEntry[]) => DashboardLayoutEntry[]) => commit(f(layout));

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (over && active.id !== over.id) commit(moveVisibleCard(layout, String(active.id), String(over.id)));
  };

  const visible = layout.filter((e) => e.visible);
  return (
    <div>
      <div className="mb-3 flex items-center justify-between gap-3">
        <h1 className="text-lg font-semibold" tabIndex={-1} data-focus-home>
          Dashboard
        </h1>
        <Button onClick={() => setEditing((e) => !e)} aria-pressed={editing} variant={editing ? "primary" : "quiet"}>
          {editing ? "Done" : "Edit page"}
        </Button>
      </div>
      {editing && (
        <section aria-labelledby="dash-cards-title" className="mb-4 rounded-2xl border border-dashed border-[var(--lk-input-border)] bg-[var(--lk-card)] p-3">
          <div className="flex flex-wrap items-center gap-2">
            <h2 id="dash-cards-title" className="mr-1 text-sm font-semibold">
              Cards
            </h2>
            {layout.map((e) => {
              const info = cardById(e.id);
              const tip = `${info.blurb} ${info.required ? "(always on)" : e.visible ? "(click to hide)" : "(click to show)"}`;
              return (
                <button
                  key={e.id}
                  type="button"
                  aria-pressed={e.visible}
                  disabled={info.required}
                  title={tip}
                  onClick={() => apply((l) => setCardVisible(l, e.id, !e.visible))}
                  className={`inline-flex items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs ${e.visible ? "border-[var(--lk-accent)] text-[var(--lk-fg)]" : "border-[var(--lk-border)] text-[var(--lk-muted)]"} disabled:cursor-default`}
                >
                  <span aria-hidden="true" className={`h-2 w-2 rounded-full ${e.visible ? "bg-[var(--lk-ok)]" : "border border-[var(--lk-muted)]"}`} />
                  {info.title}
                  {info.required && <span className="text-[var(--lk-muted)]">always on</span>}
                </button>
              );
            })}
            <Button variant="link" onClick={() => commit(defaultLayout())}>
              Reset
            </Button>
          </div>
          <p className="mt-2 text-xs text-[var(--lk-muted)]">Drag a card by its handle to move it. S / M / L set its width.</p>
        </section>
      )}
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd} accessibility={{ announcements, screenReaderInstructions: INSTRUCTIONS }}>
        <SortableContext items={visible.map((e) => e.id)} strategy={rectSortingStrategy} disabled={!editing}>
          <div className="grid grid-cols-1 gap-4 lg:grid-cols-6">
            {visible.map((e) => (
              <SortableCard key={e.id} entry={e} editing={editing} content={cards[e.id] ?? <PlaceholderCard id={e.id} />} apply={apply} />
            ))}
          </div>
        </SortableContext>
      </DndContext>
    </div>
  );
}
