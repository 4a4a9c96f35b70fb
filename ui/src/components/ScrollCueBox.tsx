// A box that scrolls inside a card or panel and says what it hides. The window
// draws its scroll bars only while the pointer moves over them, so a list cut
// off at a box's edge looks complete: the box shades the edge where more lies
// beyond, and a line under it counts the items out of sight below. That line is
// also the box's description for assistive technology, and the box takes the
// keyboard focus so the arrow keys, Page Down and End can scroll it.
import { useCallback, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";

/** Scrolled content further down than this (in pixels) counts as more below. */
const SLACK_PX = 12;

export interface OutOfSight {
  /** Something is scrolled off above. */
  above: boolean;
  /** Items (matching the item selector) that start below the box's top and are not wholly shown. */
  below: number;
  /** Content lies further down than the box shows, counted items or not. */
  more: boolean;
}

const NONE: OutOfSight = { above: false, below: 0, more: false };

/** What of a scrolling box's content is out of sight, from its layout. */
export function outOfSight(box: HTMLElement, itemSelector: string): OutOfSight {
  const { top, bottom } = box.getBoundingClientRect();
  let below = 0;
  for (const item of box.querySelectorAll(itemSelector)) {
    const r = item.getBoundingClientRect();
    // An item taller than the box that fills it is the one being read, not one below.
    if (r.bottom > bottom + 1 && r.top > top + 1) below++;
  }
  return { above: box.scrollTop > 0, below, more: box.scrollHeight - (box.scrollTop + box.clientHeight) > SLACK_PX };
}

/** "3 more requests below. Scroll the list to see them." */
export function hiddenBelow(count: number, one: string, many: string, where = "the list"): string {
  return `${count} more ${count === 1 ? one : many} below. Scroll ${where} to see ${count === 1 ? "it" : "them"}.`;
}

export interface ScrollCueBoxProps {
  /** The box's name for assistive technology. */
  label: string;
  /** The line under the box for `count` items below (0: content below but no whole item); null shows none. */
  cue: (count: number) => string | null;
  /** What counts as an item of the content. */
  itemSelector?: string;
  /** Items not on the page yet (put there as the box scrolls), counted as below. */
  notShownYet?: number;
  /** The box's own classes: its height limit first of all. */
  className?: string;
  onScroll?: (box: HTMLDivElement) => void;
  children: ReactNode;
}

export function ScrollCueBox({ label, cue, itemSelector = "li", notShownYet = 0, className = "", onScroll, children }: ScrollCueBoxProps) {
  const cueId = useId();
  const box = useRef<HTMLDivElement | null>(null);
  const [sight, setSight] = useState<OutOfSight>(NONE);

  const measure = useCallback(() => {
    const node = box.current;
    if (!node) return;
    const next = outOfSight(node, itemSelector);
    setSight((s) => (s.above === next.above && s.below === next.below && s.more === next.more ? s : next));
  }, [itemSelector]);

  // Again after every render (the content may have changed), and whenever the
  // box or its content changes size (pictures drawn into it, a wider window).
  useLayoutEffect(measure);
  const content = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    if (box.current) observer.observe(box.current);
    if (content.current) observer.observe(content.current);
    return () => observer.disconnect();
  }, [measure]);

  const below = sight.below + notShownYet;
  const line = below > 0 || sight.more ? cue(below) : null;

  return (
    <>
      <div className="relative">
        <div
          ref={box}
          onScroll={(e) => {
            measure();
            onScroll?.(e.currentTarget);
          }}
          className={`overflow-y-auto rounded-md focus-visible:outline-2 focus-visible:outline-[var(--lk-accent)] ${className}`}
          tabIndex={0}
          role="region"
          aria-label={label}
          aria-describedby={line ? cueId : undefined}
        >
          <div ref={content}>{children}</div>
        </div>
        {/* Shades over the box's edges while something is scrolled out of sight there. */}
        {sight.above && <div aria-hidden="true" data-testid="scroll-shade-top" className="pointer-events-none absolute inset-x-0 top-0 h-3 shadow-[inset_0_8px_8px_-8px_rgba(0,0,0,0.35)]" />}
        {(below > 0 || sight.more) && (
          <div
            aria-hidden="true"
            data-testid="scroll-shade-bottom"
            className="pointer-events-none absolute inset-x-0 bottom-0 h-10"
            style={{ background: "linear-gradient(to top, var(--lk-card), transparent)" }}
          />
        )}
      </div>
      {line && (
        <p id={cueId} className="mt-1 text-xs font-medium text-[var(--lk-muted)]">
          <span aria-hidden="true">↓ </span>
          {line}
        </p>
      )}
    </>
  );
}
