// The name last used on a journal cover or an export (local storage, outside
// the vault). Reading never fails: a missing or unreadable value is "".
import { readText, removeKey, STORAGE_KEYS, writeText } from "./storage";

export function readClaimantName(): string {
  return readText(STORAGE_KEYS.claimantName) ?? "";
}

/** Stores the trimmed name; an empty name removes the key. */
export function storeClaimantName(name: string): void {
  const trimmed = name.trim();
  if (trimmed) writeText(STORAGE_KEYS.claimantName, trimmed);
  else removeKey(STORAGE_KEYS.claimantName);
}
