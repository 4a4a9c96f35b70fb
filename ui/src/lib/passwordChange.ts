// Whether a master-password change is running. It re-encrypts the whole vault
// and holds it until done (a minute or more for a large vault), so every
// screen that reads the vault waits meanwhile: the page says so wherever the
// user is, and the Settings form stays busy even when it is left and opened
// again.
import { useSyncExternalStore } from "react";

let running = 0;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function passwordChangeUnderWay(): boolean {
  return running > 0;
}

/** Marks the change under way until `change` settles, and gives its outcome. */
export async function trackPasswordChange<T>(change: Promise<T>): Promise<T> {
  running += 1;
  notify();
  try {
    return await change;
  } finally {
    running -= 1;
    notify();
  }
}

export function usePasswordChangeUnderWay(): boolean {
  return useSyncExternalStore(subscribe, passwordChangeUnderWay, passwordChangeUnderWay);
}

export const PASSWORD_CHANGE_NOTICE =
  "Changing your master password: your vault is being re-encrypted. Documents and other screens load when it finishes. Keep Larkspindle open until then.";
