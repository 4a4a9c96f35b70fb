// The export folders the user made on this computer (newest first, at most
// 50), remembered by the page only so that they can be found again and offered
// for deletion when everything is erased; and the folder names built from
// document categories.
import { readJson, STORAGE_KEYS, writeJson } from "../lib/storage";

export interface SavedExport {
  id: string;
  /** UTC ISO time. */
  createdAt: string;
  /** The export folder. */
  path: string;
  /** The parts included: "Documents", "Claim file summary", "Benefits summary", "Symptom journal". */
  items: string[];
  /** Document copies written. */
  fileCount: number;
  /** PDFs written. */
  pdfCount: number;
}

export const MAX_SAVED_EXPORTS = 50;

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;

function isSavedExport(v: unknown): v is SavedExport {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === "string" &&
    typeof e.createdAt === "string" &&
    typeof e.path === "string" &&
    e.path !== "" &&
    Array.isArray(e.items) &&
    e.items.every((i) => typeof i === "string") &&
    isCount(e.fileCount) &&
    isCount(e.pdfCount)
  );
}

/** The stored list; absent, unparsable or not a list reads as empty, and damaged records are left out. */
export function readSavedExports(): SavedExport[] {
  const stored = readJson(STORAGE_KEYS.savedExports);
  return Array.isArray(stored) ? stored.filter(isSavedExport).slice(0, MAX_SAVED_EXPORTS) : [];
}

function newId(now: Date): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    /* fall through */
  }
  return `e-${now.getTime()}-${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * Remembers an export that wrote something (copies or PDFs) at the head of the
 * list, dropping the oldest beyond 50. An export that wrote nothing is not
 * recorded: null.
 */
export function recordSavedExport(entry: Omit<SavedExport, "id" | "createdAt">, now: Date = new Date()): SavedExport | null {
  if (entry.fileCount <= 0 && entry.pdfCount <= 0) return null;
  const record: SavedExport = { id: newId(now), createdAt: now.toISOString(), ...entry };
  writeJson(STORAGE_KEYS.savedExports, [record, ...readSavedExports()].slice(0, MAX_SAVED_EXPORTS));
  return record;
}

/** Forgets one record (the folder itself stays). */
export function removeSavedExport(id: string): SavedExport[] {
  const left = readSavedExports().filter((e) => e.id !== id);
  writeJson(STORAGE_KEYS.savedExports, left);
  return left;
}

/** The folder paths of every saved export, for the erase dialog. */
export function savedExportPaths(): string[] {
  return readSavedExports().map((e) => e.path);
}

/**
 * A text made fit for a folder name: every \ / : * ? " < > | becomes "-", runs
 * of white space become one blank, runs of "-" one "-", and the ends are trimmed.
 */
export function sanitizeFolderName(text: string): string {
  return text
    .replace(/[\\/:*?"<>|]/g, "-")
    .replace(/\s+/g, " ")
    .replace(/-+/g, "-")
    .trim();
}

export const FALLBACK_FOLDER_NAME = "Uncategorized";

/** The folder of one category's copies: the sanitized name, never empty, "." or "..". */
export function categoryFolderName(category: string): string {
  const name = sanitizeFolderName(category);
  return name === "" || name === "." || name === ".." ? FALLBACK_FOLDER_NAME : name;
}

/** A chosen folder without its trailing slashes or backslashes (the root "/" stays). */
export function trimTrailingSeparators(folder: string): string {
  const trimmed = folder.replace(/[\\/]+$/, "");
  return trimmed === "" && folder !== "" ? "/" : trimmed;
}
