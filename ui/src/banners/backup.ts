// The manual backup: a save dialog with today's suggested name, then the backup.
import type { Bridge } from "../bridge";
import { todayLocalDate } from "../lib/dates";

/** Gives the chosen path once the backup is written, or null when the dialog was cancelled. */
export async function runManualBackup(api: Bridge, now: Date = new Date()): Promise<string | null> {
  const path = await api.desktop.saveDialog({
    title: "Export encrypted backup",
    defaultPath: `larkspindle-backup-${todayLocalDate(now)}.larkspindle`,
    filters: [{ name: "Larkspindle backup", extensions: ["larkspindle"] }],
  });
  if (!path) return null;
  await api.createBackup(path);
  return path;
}
