// The name last used on a journal cover or an export (local storage, outside
// the vault). Reading never fails: a missing or unreadable value is "".

export const CLAIMANT_NAME_KEY = "tamrick.claimantName";

export function readClaimantName(): string {
  try {
    return localStorage.getItem(CLAIMANT_NAME_KEY) ?? "";
  } catch {
    return "";
  }
}

/** Stores the trimmed name; an empty name removes the key. */
export function storeClaimantName(name: string): void {
  const trimmed = name.trim();
  try {
    if (trimmed) localStorage.setItem(CLAIMANT_NAME_KEY, trimmed);
    else localStorage.removeItem(CLAIMANT_NAME_KEY);
  } catch {
    /* storage unavailable: the name is simply not remembered */
  }
}
