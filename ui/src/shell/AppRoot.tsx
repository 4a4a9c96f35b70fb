// The page's root: which of the four screens is shown (loading, first-run
// setup, lock screen, main window) and the moves between them, the idle
// auto-lock, the menu's Lock Vault, and the files the desktop asks the
// application to open.
import { TIMERS } from "../lib/storage";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { normalizeCommandError, type HeldMessage, type PageBoot, type ShownState } from "../bridge";
import { capabilities } from "../transport";
import { endTextExtractionSession } from "../documents/extraction";
import { ErrorBox } from "../components/ErrorBox";
import { watchIdle } from "../lib/autoLock";
import { LockScreen } from "../lock/LockScreen";
import { MainWindow } from "../main/MainWindow";
import { SetupScreen } from "../setup/SetupScreen";
import { useApi } from "./ApiContext";
import { useNativeEvent } from "./useNativeEvent";

export type RootState = "loading" | "setup" | "locked" | "unlocked";

/** The auto-lock minutes used whenever the stored value can't be read. */
export const DEFAULT_AUTO_LOCK_MINUTES: number = TIMERS.defaultAutoLockMinutes;

/** Removes each taken path once from the list (duplicates beyond it stay). */
export function removeTaken(list: string[], taken: string[]): string[] {
  const out = [...list];
  for (const path of taken) {
    const i = out.indexOf(path);
    if (i >= 0) out.splice(i, 1);
  }
  return out;
}

/** The invisible strip by which the window is moved where its title bar is drawn over the page. */
function DragStrip() {
  return capabilities().titleBarInset ? <div className="mac-drag-strip" data-window-drag-region aria-hidden="true" /> : null;
}

export function AppRoot() {
  const api = useApi();
  const [state, setState] = useState<RootState>("loading");
  const [dataDir, setDataDir] = useState<string | null>(null);
  const [autoLockMinutes, setAutoLockMinutes] = useState(DEFAULT_AUTO_LOCK_MINUTES);
  const [startError, setStartError] = useState<string | null>(null);
  const [openedFiles, setOpenedFiles] = useState<string[]>([]);
  // A restore from Settings ends on the lock screen, which says what it did.
  const [restoredBackup, setRestoredBackup] = useState<{ keptAt: string | null } | null>(null);
  // The restore's message came from the page before this one: the window holds it until it is closed here.
  const messageHeld = useRef(false);
  const started = useRef(false);

  const refreshStatus = useCallback(async () => {
    try {
      const status = await api.appStatus();
      setDataDir(status.dataDir);
      setState(!status.initialized ? "setup" : status.unlocked ? "unlocked" : "locked");
    } catch (e) {
      setStartError(normalizeCommandError(e).message);
    }
  }, [api]);

  /** The end of setup, of every unlock and of a restore: read the settings, then follow the status. */
  const afterUnlock = useCallback(async () => {
    // A new session (an unlock, a restore): nothing of an earlier one is stored into it.
    endTextExtractionSession(api);
    let minutes = DEFAULT_AUTO_LOCK_MINUTES;
    try {
      minutes = (await api.getSettings()).autoLockMinutes;
    } catch {
      /* the default applies */
    }
    setAutoLockMinutes(minutes);
    await refreshStatus();
  }, [api, refreshStatus]);

  const lock = useCallback(() => {
    endTextExtractionSession(api);
    setState("locked");
    api.lock().catch(() => refreshStatus());
  }, [api, refreshStatus]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      // Asked together. Without the window's answer (the page served by a
      // test server) this is a program start.
      const booting = api.desktop.boot().catch((): PageBoot => ({ reason: "start", message: null }));
      const asking = api.appStatus();
      asking.catch(() => {});
      const boot = await booting;
      if (boot.message?.kind === "restored") {
        messageHeld.current = true;
        setRestoredBackup({ keptAt: boot.message.keptAt ?? null });
      }
      let status;
      try {
        status = await asking;
      } catch (e) {
        setStartError(normalizeCommandError(e).message);
        return;
      }
      setDataDir(status.dataDir);
      if (!status.initialized) {
        setState("setup");
        return;
      }
      if (status.unlocked) {
        // The page was reloaded while the vault stayed open.
        await afterUnlock();
        return;
      }
      // Only the program's own start opens with the saved sign-in by itself;
      // a page booted after a lock, a restore, an erase or a crash waits for the person.
      if (boot.reason !== "start") {
        setState("locked");
        return;
      }
      try {
        if (await api.rememberStatus()) {
          await api.unlockRemembered();
          await afterUnlock();
          return;
        }
      } catch {
        /* a saved sign-in that fails at start lands on the lock screen without a message */
      }
      setState("locked");
    })();
  }, [api, afterUnlock]);

  const unlocked = state === "unlocked" && startError === null;

  // Once the first screen is drawn, the window stops drawing its own over the
  // page and gives it the keyboard.
  const reportedShown = useRef(false);
  useEffect(() => {
    if (reportedShown.current || (state === "loading" && startError === null)) return;
    reportedShown.current = true;
    const shown: ShownState = startError !== null ? "error" : (state as ShownState);
    const afterPaint = () => setTimeout(() => void api.desktop.pageShown(shown).catch(() => {}), 0);
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(afterPaint);
    else afterPaint();
  }, [state, startError, api]);

  const restoredSeen = useCallback(() => {
    setRestoredBackup(null);
    if (messageHeld.current) {
      messageHeld.current = false;
      api.desktop.messageSeen().catch(() => {});
    }
  }, [api]);

  /** A restore from Settings: the lock screen in a new page says so; the window keeps the message until then. */
  const restoredFromSettings = useCallback(
    async (keptAt: string | null) => {
      endTextExtractionSession(api);
      setRestoredBackup({ keptAt });
      setState("locked");
      const message: HeldMessage = { kind: "restored", keptAt };
      let renewing = false;
      try {
        renewing = await api.desktop.renewPage("restore", message);
      } catch {
        /* the page stays */
      }
      if (!renewing) lock();
    },
    [api, lock],
  );

  /** After an erase the setup screen comes in a new page. */
  const erased = useCallback(async () => {
    // The erased vault's screen goes at once, not when the status answers.
    setState("loading");
    await refreshStatus();
    try {
      await api.desktop.renewPage("erase", null);
    } catch {
      /* the page stays */
    }
  }, [api, refreshStatus]);

  // Each screen starts at its top, not where the one before it was scrolled to.
  useLayoutEffect(() => {
    const page = document.scrollingElement;
    if (page) page.scrollTop = 0;
  }, [state]);

  // The idle auto-lock, always calling the latest lock function.
  const lockRef = useRef(lock);
  lockRef.current = lock;
  useEffect(() => {
    if (!unlocked) return;
    return watchIdle(autoLockMinutes, () => lockRef.current());
  }, [unlocked, autoLockMinutes]);

  // Lock Vault from the menu (only where the window has a menu that sends it).
  useNativeEvent(unlocked && capabilities().menuEvents, "menu://lock", () => lockRef.current());

  // Files opened from the desktop: taken on entering the unlocked state and on every "open://files".
  const takeOpenedFiles = useCallback(() => {
    api.takePendingOpenFiles().then(
      (paths) => {
        if (paths.length > 0) setOpenedFiles((list) => [...list, ...paths]);
      },
      () => {},
    );
  }, [api]);
  useEffect(() => {
    if (unlocked) takeOpenedFiles();
  }, [unlocked, takeOpenedFiles]);
  useNativeEvent(unlocked, "open://files", takeOpenedFiles);

  const onFilesTaken = useCallback((taken: string[]) => setOpenedFiles((list) => removeTaken(list, taken)), []);

  if (startError !== null) {
    return (
      <main className="flex min-h-screen items-center justify-center p-6">
        <DragStrip />
        <ErrorBox title="Larkspindle couldn't start" className="w-full max-w-md">
          <p data-testid="start-error">{startError}</p>
        </ErrorBox>
      </main>
    );
  }

  switch (state) {
    case "loading":
      return (
        <main className="flex min-h-screen items-center justify-center p-6">
          <DragStrip />
          <p role="status" className="text-[var(--lk-muted)]">
            Loading…
          </p>
        </main>
      );
    case "setup":
      return (
        <>
          <DragStrip />
          <SetupScreen onComplete={afterUnlock} />
        </>
      );
    case "locked":
      return (
        <>
          <DragStrip />
          <LockScreen onUnlocked={afterUnlock} restoredBackup={restoredBackup} onRestoredSeen={restoredSeen} />
        </>
      );
    case "unlocked":
      return (
        <MainWindow
          dataDir={dataDir}
          autoLockMinutes={autoLockMinutes}
          onAutoLockMinutesChange={setAutoLockMinutes}
          onLock={lock}
          onRestored={(keptAt) => void restoredFromSettings(keptAt)}
          onErased={() => void erased()}
          openedFiles={openedFiles}
          onFilesTaken={onFilesTaken}
        />
      );
  }
}
