// Keeps the keyboard where a piece of work was started. A button disabled while
// its work runs drops the focus, and the next Tab would start again at the top
// of the panel: once the work is over, the focus goes back to that button, or,
// where it is gone or still disabled, to `fallback` (the line saying how it went).
import { useCallback, useEffect, useRef, type RefObject } from "react";

function lost(): boolean {
  const now = document.activeElement;
  return now === null || now === document.body || (now as HTMLButtonElement).disabled === true;
}

/** Answers the function to call as the work starts (the focused control is the one to come back to). */
export function useKeepFocus(busy: boolean, fallback?: RefObject<HTMLElement | null>): () => void {
  const held = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (busy) return;
    const el = held.current;
    held.current = null;
    if (!el) return;
    if (!lost() && document.activeElement !== el) return;
    if (el.isConnected && !(el as HTMLButtonElement).disabled) el.focus();
    else fallback?.current?.focus();
  }, [busy, fallback]);
  return useCallback(() => {
    held.current = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  }, []);
}
