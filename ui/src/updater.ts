// The page's side of the updater: the framework calls "plugin:updater|check"
// and "plugin:updater|download_and_install", and the progress events of a
// download ("updater://progress").
import { normalizeCommandError, type RawInvoke, type RawListen } from "./bridge";

/** A newer release the feed offers; `rid` names it in the later calls. */
export interface Update {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

/** One step of a download, in order: Started, any number of Progress, Finished. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

export const UPDATER_PROGRESS_EVENT = "updater://progress";

interface ProgressPayload {
  rid: number;
  event: DownloadEvent["event"];
  data: DownloadEvent["data"];
}

export function createUpdater(rawInvoke: RawInvoke, rawListen: RawListen) {
  const call = async (cmd: string, args: Record<string, unknown>) => {
    try {
      return await rawInvoke(cmd, args);
    } catch (e) {
      throw normalizeCommandError(e);
    }
  };
  return {
    /** The newer release, or null when the running version is the newest. */
    check: async (): Promise<Update | null> => (await call("plugin:updater|check", {})) as Update | null,
    /**
     * Downloads, verifies and installs `update`, reporting each step of the
     * download to `onEvent`. When it resolves the program is restarting.
     */
    downloadAndInstall: async (update: Update, onEvent: (e: DownloadEvent) => void): Promise<void> => {
      const stop = await rawListen(UPDATER_PROGRESS_EVENT, (payload) => {
        const p = payload as ProgressPayload;
        if (p && p.rid === update.rid) onEvent({ event: p.event, data: p.data } as DownloadEvent);
      });
      try {
        await call("plugin:updater|download_and_install", { rid: update.rid });
      } finally {
        stop();
      }
    },
  };
}

/** The percent a download has reached, or null while its length is unknown. */
export function downloadPercent(received: number, contentLength: number | null | undefined): number | null {
  if (!contentLength || contentLength <= 0) return null;
  return Math.min(100, Math.round((received / contentLength) * 100));
}
