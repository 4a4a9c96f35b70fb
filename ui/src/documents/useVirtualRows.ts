// Rows rendered on demand: a scroll box of fixed-height rows renders only the
// rows in view plus a margin, so ten thousand documents scroll as smoothly as
// ten.
import { useCallback, useEffect, useRef, useState } from "react";

/** Rows rendered above and below the visible ones. */
export const OVERSCAN_ROWS = 8;
/** Rows rendered before the box has been measured (or where it cannot be). */
const UNMEASURED_ROWS = 30;

/** The first and one-past-last row index to render. */
export function visibleRange(count: number, rowHeight: number, scrollTop: number, viewHeight: number, overscan = OVERSCAN_ROWS): [number, number] {
  if (count === 0) return [0, 0];
  if (viewHeight <= 0) return [0, Math.min(count, UNMEASURED_ROWS)];
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return [Math.min(first, last), last];
}

export function useVirtualRows(count: number, rowHeight: number) {
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const frame = useRef(0);

  const measure = useCallback(() => {
    frame.current = 0;
    if (!box) return;
    setView((v) => (v.top === box.scrollTop && v.height === box.clientHeight ? v : { top: box.scrollTop, height: box.clientHeight }));
  }, [box]);

  useEffect(() => {
    if (!box) return;
    measure();
    const onScroll = () => {
      if (frame.current === 0) frame.current = requestAnimationFrame(measure);
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => measure());
    observer?.observe(box);
    return () => {
      box.removeEventListener("scroll", onScroll);
      observer?.disconnect();
      if (frame.current !== 0) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [box, measure]);

  const [first, last] = visibleRange(count, rowHeight, view.top, view.height);
  return { ref: setBox, first, last, totalHeight: count * rowHeight };
}
