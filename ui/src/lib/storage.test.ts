// @vitest-environment jsdom
// The page's storage keys and timers: the module holds exactly the agreed set,
// no other file touches local storage or writes a key or a delay of its own, and
// clearing the storage brings every preference back to its default.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { loadDashboardLayout, defaultLayout, saveDashboardLayout } from "../dashboard/cards";
import { welcomeDismissed, dismissWelcome } from "../main/WelcomeGuide";
import { readDockBadge, readTheme, readZoom, setDockBadge, setTheme } from "./preferences";
import { CARD_STATE_CARDS, cardStateKey, clearPageStorage, perFolderKey, readJson, STORAGE_KEYS, TIMERS, writeText } from "./storage";

// jsdom gives the module an http address; the file system path comes from vitest.
const SRC = join(import.meta.dirname, "..");

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(name) && !/\.test\.(ts|tsx)$/.test(name)) out.push(path);
  }
  return out;
}

/** The last argument of every setTimeout / setInterval call in `text`. */
function timerDelays(text: string): string[] {
  const out: string[] = [];
  const re = /\bset(?:Timeout|Interval)\(/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    let depth = 1;
    let lastComma = -1;
    let i = m.index + m[0].length;
    for (; i < text.length && depth > 0; i++) {
      const c = text[i];
      if ("([{".includes(c)) depth++;
      else if (")]}".includes(c)) depth--;
      else if (c === "," && depth === 1) lastComma = i;
    }
    if (lastComma >= 0) out.push(text.slice(lastComma + 1, i - 1).trim());
  }
  return out;
}

describe("storage keys", () => {
  it("are exactly the agreed keys", () => {
    const keys = [...Object.values(STORAGE_KEYS).filter((k) => k !== STORAGE_KEYS.cardStatePrefix), ...CARD_STATE_CARDS.map(cardStateKey)];
    expect(keys.sort()).toEqual(
      [
        "tamrick.theme",
        "tamrick.zoom",
        "tamrick.dockBadge",
        "tamrick.welcomeDismissed",
        "tamrick.gettingStartedDismissed",
        "tamrick.claimantName",
        "tamrick.card.combined-rating",
        "tamrick.card.pay",
        "tamrick.card.bah",
        "tamrick.card.file-coverage",
        "tamrick.dashboard.layout.v1",
        "larkspindle.appts.view",
        "larkspindle.savedExports",
      ].sort(),
    );
  });

  it("per-folder flags take the folder after a colon, and the bare key when the folder is unknown", () => {
    expect(perFolderKey(STORAGE_KEYS.welcomeDismissed, "/home/a/vault")).toBe("tamrick.welcomeDismissed:/home/a/vault");
    expect(perFolderKey(STORAGE_KEYS.welcomeDismissed, "")).toBe("tamrick.welcomeDismissed");
    expect(perFolderKey(STORAGE_KEYS.welcomeDismissed, null)).toBe("tamrick.welcomeDismissed");
  });

  it("are used through this module only", () => {
    const offenders: string[] = [];
    for (const file of sourceFiles(SRC)) {
      const rel = relative(SRC, file);
      if (rel === join("lib", "storage.ts")) continue;
      const text = readFileSync(file, "utf8");
      if (/\b(localStorage|sessionStorage)\b/.test(text)) offenders.push(`${rel}: touches the storage itself`);
      const literal = /["'`](tamrick|larkspindle)\.[A-Za-z]/.exec(text);
      if (literal) offenders.push(`${rel}: writes a storage key (${literal[0]}…) of its own`);
    }
    expect(offenders).toEqual([]);
  });
});

describe("timers", () => {
  it("take their lengths from the table (only 0 may be written in place)", () => {
    const offenders: string[] = [];
    for (const file of sourceFiles(SRC)) {
      const rel = relative(SRC, file);
      for (const delay of timerDelays(readFileSync(file, "utf8"))) {
        if (/^[\d_.]+$/.test(delay) && Number(delay.replace(/_/g, "")) > 0) offenders.push(`${rel}: ${delay} ms`);
      }
    }
    expect(offenders).toEqual([]);
  });

  it("have the agreed lengths", () => {
    expect(TIMERS.defaultAutoLockMinutes).toBe(10);
    expect([TIMERS.lockoutTickMs, TIMERS.searchDebounceMs, TIMERS.searchPlaceholderMs, TIMERS.payProfileSaveMs, TIMERS.printCaptureMs, TIMERS.pdfPageRenderMs]).toEqual([1000, 180, 3500, 400, 120, 30_000]);
    expect(TIMERS.notice.saved).toBe(1500);
    expect(TIMERS.notice.settings).toBe(5000);
    expect(TIMERS.notice.backupBanner).toBe(8000);
  });
});

describe("clearing the page's storage", () => {
  beforeEach(() => localStorage.clear());

  it("brings every preference back to its default", () => {
    setTheme("dark");
    writeText(STORAGE_KEYS.zoom, "150");
    setDockBadge(true);
    dismissWelcome("/v1");
    const layout = defaultLayout().reverse();
    saveDashboardLayout(layout);
    writeText(STORAGE_KEYS.savedExports, "[]");
    expect([readTheme(), readZoom(), readDockBadge(), welcomeDismissed("/v1")]).toEqual(["dark", 150, true, true]);

    clearPageStorage();
    expect(localStorage.length).toBe(0);
    expect([readTheme(), readZoom(), readDockBadge(), welcomeDismissed("/v1")]).toEqual(["system", 100, false, false]);
    expect(loadDashboardLayout()).toEqual(defaultLayout());
    expect(readJson(STORAGE_KEYS.savedExports)).toBeUndefined();
  });

  it("keeps two vault folders' dismissal flags apart", () => {
    dismissWelcome("/v1");
    expect(welcomeDismissed("/v1")).toBe(true);
    expect(welcomeDismissed("/v2")).toBe(false);
    expect(welcomeDismissed(null)).toBe(false);
  });
});
