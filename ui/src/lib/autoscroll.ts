// Middle-click autoscroll for the whole page: press the middle button over a
// scrollable area and move the pointer away from the marker to scroll; release
// (or press Escape) to stop. WebKitGTK offers no autoscroll of its own.
import { keyName } from "./keys";

/** Pixels around the origin where the pointer scrolls nothing. */
export const DEAD_ZONE = 12;
const SPEED = 0.14;

/** Scroll amount per frame for one axis, from the pointer's distance to the origin. */
export function autoscrollStep(distance: number): number {
  if (distance > DEAD_ZONE) return (distance - DEAD_ZONE) * SPEED;
  if (distance < -DEAD_ZONE) return (distance + DEAD_ZONE) * SPEED;
  return 0;
}

const SCROLLING = new Set(["auto", "scroll", "overlay"]);

/** The element that a middle click at `start` should scroll, or null. */
export function findScrollable(start: Element | null, doc: Document = document): Element | null {
  for (let el = start; el && el !== doc.body && el !== doc.documentElement; el = el.parentElement) {
    const style = getComputedStyle(el);
    if (SCROLLING.has(style.overflowY) && el.scrollHeight > el.clientHeight + 1) return el;
    if (SCROLLING.has(style.overflowX) && el.scrollWidth > el.clientWidth + 1) return el;
  }
  const root = doc.scrollingElement;
  return root && root.scrollHeight > root.clientHeight + 1 ? root : null;
}

/** Installs the behaviour once for the page; gives the function that removes it. */
export function installMiddleClickAutoscroll(doc: Document = document): () => void {
  const win = doc.defaultView!;
  let stopActive: (() => void) | null = null;

  const onDown = (e: MouseEvent) => {
    if (e.button !== 1 || stopActive) return;
    const target = findScrollable(e.target instanceof Element ? e.target : null, doc);
    if (!target) return;
    e.preventDefault();
    const origin = { x: e.clientX, y: e.clientY };
    const pointer = { ...origin };
    const marker = doc.createElement("div");
    Object.assign(marker.style, {
      position: "fixed",
      left: `${origin.x - 6}px`,
      top: `${origin.y - 6}px`,
      width: "12px",
      height: "12px",
      boxSizing: "border-box",
      border: "2px solid currentColor",
      borderRadius: "50%",
      zIndex: "2147483647",
      pointerEvents: "none",
    } satisfies Partial<CSSStyleDeclaration>);
    doc.body.appendChild(marker);
    const previousCursor = doc.body.style.cursor;
    doc.body.style.cursor = "all-scroll";
    let frame = 0;
    const tick = () => {
      target.scrollTop += autoscrollStep(pointer.y - origin.y);
      target.scrollLeft += autoscrollStep(pointer.x - origin.x);
      frame = win.requestAnimationFrame(tick);
    };
    const onMove = (m: MouseEvent) => {
      pointer.x = m.clientX;
      pointer.y = m.clientY;
    };
    const onUp = () => stopActive?.();
    const onKey = (k: KeyboardEvent) => {
      if (keyName(k) === "Escape") stopActive?.();
    };
    stopActive = () => {
      win.cancelAnimationFrame(frame);
      doc.removeEventListener("mousemove", onMove, true);
      doc.removeEventListener("mouseup", onUp, true);
      doc.removeEventListener("keydown", onKey, true);
      doc.body.style.cursor = previousCursor;
      marker.remove();
      stopActive = null;
    };
    doc.addEventListener("mousemove", onMove, true);
    doc.addEventListener("mouseup", onUp, true);
    doc.addEventListener("keydown", onKey, true);
    frame = win.requestAnimationFrame(tick);
  };

  doc.addEventListener("mousedown", onDown, true);
  return () => {
    stopActive?.();
    doc.removeEventListener("mousedown", onDown, true);
  };
}
