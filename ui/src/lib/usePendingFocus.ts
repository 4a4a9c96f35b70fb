// Where keyboard focus goes after a form or a dialog closes. A panel that swaps
// a form for its list asks for the saved item, or the button that opened the
// form, by the "data-focus-key" it carries; focus moves there as soon as that
// element is shown. While the list is still being read again the request waits;
// once it is read (`settle`), a key that is not shown gives way to the fallback.
import { useEffect, useRef, useState } from "react";

interface Request {
  key: string;
  fallback: string | null;
  /**
   * The first render that shows the final list (null while it is still being
   * read). The effect of an earlier render may still be waiting to run when
   * the list is settled (an answer can come back before the browser has
   * painted): that render's page is not the final one, and a key missing
   * there must not give way to the fallback yet.
   */
  settledFrom: number | null;
}

export function usePendingFocus<T extends HTMLElement = HTMLDivElement>() {
  const root = useRef<T>(null);
  const request = useRef<Request | null>(null);
  const [rendered, rerender] = useState(0);
  const lastRendered = useRef(rendered);
  lastRendered.current = rendered;

  // Runs after every render: the element asked for may have just appeared.
  useEffect(() => {
    const r = request.current;
    const scope = root.current;
    if (!r || !scope) return;
    const settled = r.settledFrom !== null && rendered >= r.settledFrom;
    const find = (key: string) => scope.querySelector<HTMLElement>(`[data-focus-key="${key}"]`);
    const target = find(r.key) ?? (settled && r.fallback ? find(r.fallback) : null);
    if (target) {
      request.current = null;
      target.focus();
    } else if (settled) request.current = null;
  });

  // The render asked for here and any after it show what has been set so far.
  const next = () => {
    rerender((n) => n + 1);
    return lastRendered.current + 1;
  };

  return {
    /** The element that holds the keyed controls. */
    root,
    /** Asks for focus on `key` (else `fallback`); `settled` says the list shown is already the final one. */
    focus(key: string, fallback: string | null = null, settled = true) {
      const from = next();
      request.current = { key, fallback, settledFrom: settled ? from : null };
    },
    /** The list has been read again: a key that is still missing gives way to the fallback. */
    settle() {
      const from = next();
      if (request.current && request.current.settledFrom === null) request.current = { ...request.current, settledFrom: from };
    },
  };
}

/**
 * The item that takes the place of one that went from a list: the first of the
 * old order at or after `from` that is still listed, else the nearest one
 * before it; null when none is left.
 */
export function successorOf<T>(oldOrder: readonly T[], from: number, stillListed: ReadonlySet<T>): T | null {
  for (let i = Math.max(0, from); i < oldOrder.length; i++) if (stillListed.has(oldOrder[i])) return oldOrder[i];
  for (let i = Math.min(from, oldOrder.length) - 1; i >= 0; i--) if (stillListed.has(oldOrder[i])) return oldOrder[i];
  return null;
}

/**
 * Keeps the keyboard's place when the focused control is taken away by a change
 * made elsewhere (a document deleted from the drawer takes its featured tile or
 * timeline item with it once the lists are read again): notes the focused
 * control and the controls after it; when it leaves the page with the focus,
 * the first of those still there takes the focus. Any other move of the focus
 * ends the watch, as does the returned stop.
 */
export function keepPlaceOfFocused(focusable: string): () => void {
  const held = document.activeElement;
  if (!(held instanceof HTMLElement) || held === document.body) return () => {};
  const all = [...document.querySelectorAll<HTMLElement>(focusable)];
  const after = all.slice(all.indexOf(held) + 1).filter((el) => !held.contains(el));
  const observer = new MutationObserver(() => {
    if (held.isConnected) return;
    stop();
    const active = document.activeElement;
    if (active && active !== document.body) return;
    after.find((el) => el.isConnected && !el.matches(":disabled"))?.focus();
  });
  const stop = () => {
    observer.disconnect();
    document.removeEventListener("focusin", stop);
  };
  observer.observe(document.body, { childList: true, subtree: true });
  document.addEventListener("focusin", stop);
  return stop;
}
