// The appearance preferences the page keeps in the web view's local storage
// (theme, text size, launcher-badge switch). Reading never fails: a missing or
// bad value reads as its default. Nothing secret is ever stored here.

import { capabilities } from "../transport";
import { readText as read, STORAGE_KEYS, writeText as write } from "./storage";

export const THEME_KEY = STORAGE_KEYS.theme;
export const ZOOM_KEY = STORAGE_KEYS.zoom;
export const DOCK_BADGE_KEY = STORAGE_KEYS.dockBadge;

export type Theme = "light" | "dark" | "system";
export const THEMES: readonly Theme[] = ["light", "dark", "system"];

/** The text-size percents the page accepts from storage. */
export const ZOOM_LEVELS = [80, 90, 100, 110, 125, 150, 175, 200] as const;

/** The presets offered to the user, in order. */
export const TEXT_SIZES: readonly { label: string; percent: number }[] = [
  { label: "Compact", percent: 90 },
  { label: "Normal", percent: 100 },
  { label: "Large", percent: 125 },
  { label: "Extra large", percent: 150 },
  { label: "Huge", percent: 200 },
];

export function readTheme(): Theme {
  const v = read(THEME_KEY);
  return v === "light" || v === "dark" || v === "system" ? v : "system";
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** Puts the class "dark" on the html element when the stored theme (or the system, for "system") asks for it. */
export function applyTheme(): void {
  const theme = readTheme();
  const dark = theme === "dark" || (theme === "system" && systemPrefersDark());
  document.documentElement.classList.toggle("dark", dark);
  document.documentElement.style.colorScheme = dark ? "dark" : "light";
  themeListeners.forEach((l) => l());
}

/** Stores a theme and applies it at once. */
export function setTheme(theme: Theme): void {
  write(THEME_KEY, theme);
  applyTheme();
}

const themeListeners = new Set<() => void>();

/** Calls `fn` whenever the applied theme may have changed; gives the function that stops it. */
export function onThemeApplied(fn: () => void): () => void {
  themeListeners.add(fn);
  return () => themeListeners.delete(fn);
}

/** Re-applies the theme whenever the system's dark-mode setting changes (it only matters for "system"). */
export function followSystemTheme(): () => void {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return () => {};
  const mq = window.matchMedia(DARK_QUERY);
  const onChange = () => {
    if (readTheme() === "system") applyTheme();
  };
  mq.addEventListener?.("change", onChange);
  return () => mq.removeEventListener?.("change", onChange);
}

/** The stored text-size percent; anything outside ZOOM_LEVELS reads as 100. */
export function readZoom(): number {
  const raw = read(ZOOM_KEY);
  const n = raw !== null && /^\d+$/.test(raw) ? Number(raw) : NaN;
  return (ZOOM_LEVELS as readonly number[]).includes(n) ? n : 100;
}

/** The preset nearest to `percent` (the earlier one on a tie). */
export function nearestTextSize(percent: number): (typeof TEXT_SIZES)[number] {
  let best = TEXT_SIZES[0];
  for (const size of TEXT_SIZES) {
    if (Math.abs(size.percent - percent) < Math.abs(best.percent - percent)) best = size;
  }
  return best;
}

/** The header's left padding that keeps window buttons drawn over the page clear at every zoom. */
export function titleBarInset(percent: number): number {
  return Math.max(24, Math.round(7800 / percent));
}

export type SetZoom = (factor: number) => Promise<unknown>;

const textSizeListeners = new Set<(percent: number) => void>();

/** Calls `fn` with the new percent whenever a text size is applied; gives the function that stops it. */
export function onTextSizeApplied(fn: (percent: number) => void): () => void {
  textSizeListeners.add(fn);
  return () => textSizeListeners.delete(fn);
}

/**
 * Stores the percent (not at start, where it came from storage), sets the
 * title-bar inset and asks the window to zoom to it.
 * A failing zoom call rejects, and leaves the stored percent for the next start.
 */
export async function applyTextSize(percent: number, setZoom: SetZoom, options: { atStart?: boolean } = {}): Promise<void> {
  // At start the percent was read from storage: writing it back would leave a
  // key behind in a storage that was just erased.
  if (!options.atStart) write(ZOOM_KEY, String(percent));
  // The window draws its buttons over the page only where the frame says so.
  const inset = capabilities().titleBarInset ? titleBarInset(percent) : 0;
  document.documentElement.style.setProperty("--lk-titlebar-inset", `${inset}px`);
  textSizeListeners.forEach((l) => l(percent));
  if (options.atStart && percent === 100) return;
  await setZoom(percent / 100);
}

/** Whether the launcher badge is switched on (only "1" is on). */
export function readDockBadge(): boolean {
  return read(DOCK_BADGE_KEY) === "1";
}

export function setDockBadge(on: boolean): void {
  write(DOCK_BADGE_KEY, on ? "1" : "0");
}
