// The update check shared by the lock screen and Settings: asks the window's
// updater for a newer version and installs one when the user asks.
import { useCallback, useState } from "react";
import { normalizeCommandError, type Bridge, type UpdateInfo } from "../bridge";
import { useAlive } from "./useAlive";

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: UpdateInfo }
  | { kind: "none" }
  | { kind: "error"; message: string }
  | { kind: "installing"; percent: number | null };

export function useUpdateCheck(api: Bridge) {
  const [state, setState] = useState<UpdateState>({ kind: "idle" });
  const alive = useAlive();
  const set = useCallback((s: UpdateState) => alive.current && setState(s), [alive]);

  /** Checks the feed; answers whether an update was found. */
  const checkForUpdates = useCallback(async (): Promise<boolean> => {
    set({ kind: "checking" });
    try {
      const update = await api.desktop.checkForUpdate();
      if (update) {
        set({ kind: "available", update });
        return true;
      }
      set({ kind: "none" });
    } catch (e) {
      set({ kind: "error", message: normalizeCommandError(e).message });
    }
    return false;
  }, [api, set]);

  const installUpdate = useCallback(
    async (update: UpdateInfo): Promise<void> => {
      set({ kind: "installing", percent: null });
      let length: number | null = null;
      let received = 0;
      try {
        await api.desktop.downloadAndInstallUpdate(update, (p) => {
          if (p.event === "Started") length = p.data.contentLength ?? null;
          else if (p.event === "Progress") {
            received += p.data.chunkLength;
            if (length) set({ kind: "installing", percent: Math.round((received / length) * 100) });
          }
        });
        set({ kind: "installing", percent: 100 });
      } catch (e) {
        set({ kind: "error", message: normalizeCommandError(e).message });
      }
    },
    [api, set],
  );

  return { state, checkForUpdates, installUpdate };
}
