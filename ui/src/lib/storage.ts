// Everything the page keeps in the web view's local storage, and every timer it
// runs, in one place.
//
// Local storage holds a few preferences and page-only records outside the
// vault: they are not encrypted, not part of a backup or a restore, survive
// locking, and all go when the user erases everything. Nothing about the claim
// itself is kept here (that lives in the vault, behind commands), and nothing
// secret ever is. Every screen reads and writes its keys through this module:
// reads never fail (a missing or unreadable value is the caller's default),
// writes that the storage refuses are ignored, and `clearPageStorage` removes
// them all.
//
// Values the vault keeps through commands, not here: the auto-lock minutes, the
// last backup time, the automatic-backup folder, the featured documents, the
// service periods, the pay profile, the claim tracker and the symptom tracker.

/** Every local-storage key (or key prefix) of the page. */
export const STORAGE_KEYS = {
  /** "light", "dark" or "system" (default "system"). */
  theme: "tamrick.theme",
  /** A text-size percent of ZOOM_LEVELS (default 100). */
  zoom: "tamrick.zoom",
  /** "1" or "0": the launcher badge (default off). */
  dockBadge: "tamrick.dockBadge",
  /** Per vault folder (see `perFolderKey`): "1" once the welcome guide was closed. */
  welcomeDismissed: "tamrick.welcomeDismissed",
  /** Per vault folder: "1" once the getting-started checklist was hidden. */
  gettingStartedDismissed: "tamrick.gettingStartedDismissed",
  /** The name last used on a journal cover or an export (default empty). */
  claimantName: "tamrick.claimantName",
  /** Prefix of a dashboard card's open state ("1" open, "0" closed; default closed); see `cardStateKey`. */
  cardStatePrefix: "tamrick.card.",
  /** JSON list of the dashboard layout entries (default: the card registry's). */
  dashboardLayout: "tamrick.dashboard.layout.v1",
  /** "list", "week" or "month" (default "list"). */
  appointmentsView: "larkspindle.appts.view",
  /** JSON list of saved exports, newest first, at most 50 (default empty). */
  savedExports: "larkspindle.savedExports",
} as const;

/** The dashboard cards that remember whether they are open. */
export const CARD_STATE_CARDS = ["combined-rating", "pay", "bah", "file-coverage"] as const;
export type CardStateCard = (typeof CARD_STATE_CARDS)[number];

/** The key of a per-folder flag: the base alone when the vault folder is unknown. */
export function perFolderKey(base: string, folder: string | null | undefined): string {
  return folder ? `${base}:${folder}` : base;
}

/** The key of a dashboard card's open state. */
export function cardStateKey(card: CardStateCard): string {
  return `${STORAGE_KEYS.cardStatePrefix}${card}`;
}

/** The stored text, or null when absent or the storage can't be read. */
export function readText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores a text; a storage that refuses (full, switched off) is ignored. */
export function writeText(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* the value lasts until the page reloads, or not at all */
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* nothing to do */
  }
}

/** A flag stored as "1"; anything else (or nothing) is false. */
export function readFlag(key: string): boolean {
  return readText(key) === "1";
}

export function writeFlag(key: string, on: boolean): void {
  writeText(key, on ? "1" : "0");
}

/** The parsed JSON value, or undefined when absent or unparsable. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

/** Removes everything the page keeps in local storage (erasing everything); a failure is ignored. */
export function clearPageStorage(): void {
  try {
    localStorage.clear();
  } catch {
    /* nothing more the page can do */
  }
}

/** Every timer of the page, in milliseconds unless named otherwise. */
export const TIMERS = {
  /** Idle minutes before the vault locks when the stored value can't be read (0 in the vault means never). */
  defaultAutoLockMinutes: 10,
  /** One tick of the lock-out countdown. */
  lockoutTickMs: 1000,
  /** The document search waits this long after the last keystroke. */
  searchDebounceMs: 180,
  /** The search box's placeholder changes this often while it is empty and unfocused. */
  searchPlaceholderMs: 3500,
  /** The pay profile is saved this long after its last change (flushed when the card goes away). */
  payProfileSaveMs: 400,
  /** The print view is captured this long after it is placed. */
  printCaptureMs: 120,
  /** Waiting for two drawn frames before a capture gives up after this long (a window that draws none). */
  printFramesFallbackMs: 100,
  /** Rendering one PDF page for text extraction is given up after this long. */
  pdfPageRenderMs: 30_000,
  /** How long each kind of notice stays. */
  notice: {
    saved: 1500,
    featuredToggleFailure: 3500,
    journalTracking: 3500,
    mainWindow: 3500,
    table: 4000,
    drawerExport: 4000,
    appointments: 4000,
    symptomExport: 4000,
    benefitsPdf: 4000,
    settings: 5000,
    journalPdf: 5000,
    drawerExtraction: 6000,
    drawerExtractionLong: 15_000,
    backupBanner: 8000,
    extractionBanner: 8000,
    extractionBannerWithReason: 20_000,
  },
} as const;
