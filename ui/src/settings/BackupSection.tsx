// Settings › Backup & restore: the manual backup, restore and check of a backup
// file, the last backup time, and the automatic backups to a chosen folder.
// One error box serves the whole section.
import { useState } from "react";
import { normalizeCommandError, type AutoBackupStatus, type BackupVerification } from "../bridge";
import { runManualBackup } from "../banners/backup";
import { endTextExtractionSession } from "../documents/extraction";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { Modal } from "../components/Modal";
import { daysSinceDate, formatLocalDate, formatLocalDateTime } from "../lib/dates";
import { formatBackupSize } from "../lib/sizes";
import { TIMERS } from "../lib/storage";
import { useAlive } from "../lib/useAlive";
import { backupWasRestored, noteBackupRestored } from "../lib/restoredThisRun";
import { useKeepFocus } from "../lib/useKeepFocus";
import { FamilySheetPrintView, usePrintJob } from "../print";
import { BACKUP_FILTER } from "../setup/RestoreBackupFlow";
import { useApi } from "../shell/ApiContext";
import { Note, OkBox, Section, useTimedNotice, WarnBox } from "./parts";
import { displayPath } from "../lib/paths";

/** A restored vault records no backup newer than the ones made before its archive, although that archive is one. */
export const RESTORED_WARNING = "This vault was restored from a backup file, which holds it as it was then. Export a new backup to include anything you add.";

/** The yellow reminder above the backup buttons, or null when the last backup is recent enough. */
export function backupWarning(lastBackupAt: string | null, now: Date = new Date(), restored: boolean = backupWasRestored()): string | null {
  const days = lastBackupAt === null ? null : daysSinceDate(lastBackupAt, now);
  const due = lastBackupAt === null || (days !== null && days > 30);
  if (!due) return null;
  if (restored) return RESTORED_WARNING;
  if (lastBackupAt === null) return "You haven't backed up yet. Export an encrypted backup and keep it somewhere safe. There is no password recovery.";
  return `Your last backup was ${days} days ago. Consider making a fresh one.`;
}

export interface BackupSectionProps {
  /** The vault folder and the application's version, for the family sheet. */
  dataDir: string | null;
  version: string | null;
  lastBackupAt: string | null | undefined;
  autoBackupDir: string | null;
  autoBackupStatus: AutoBackupStatus | null;
  /** Re-reads the last backup time (after a backup or a password change). */
  onBackupMade: () => void;
  onAutoBackupDirChange: (dir: string | null) => void;
  /** The vault was replaced by a backup and is locked now; `keptAt` is where the previous vault was set aside. */
  onRestored: (keptAt: string | null) => void;
}

function single(picked: string | string[] | null): string | null {
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}

export function BackupSection({ dataDir, version, lastBackupAt, autoBackupDir, autoBackupStatus, onBackupMade, onAutoBackupDirChange, onRestored }: BackupSectionProps) {
  const api = useApi();
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useTimedNotice(TIMERS.notice.settings);
  const [restorePath, setRestorePath] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [verification, setVerification] = useState<BackupVerification | null>(null);
  const printer = usePrintJob();
  const holdFocus = useKeepFocus(busy);

  const fail = (e: unknown) => alive.current && setError(normalizeCommandError(e).message);

  const backup = async () => {
    holdFocus();
    setError(null);
    setBusy(true);
    try {
      const path = await runManualBackup(api);
      if (path && alive.current) {
        setNotice(`Backup saved to ${displayPath(path)}`);
        onBackupMade();
      }
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const chooseRestore = async () => {
    setError(null);
    try {
      const path = single(await api.desktop.openDialog({ title: "Restore from backup", multiple: false, directory: false, filters: [BACKUP_FILTER] }));
      if (path && alive.current) setRestorePath(path);
    } catch (e) {
      fail(e);
    }
  };

  const restore = async () => {
    if (restorePath === null) return;
    setRestoring(true);
    // Page texts still being read belong to the vault being replaced.
    endTextExtractionSession(api);
    let keptAt: string | null;
    try {
      keptAt = await api.restoreBackup(restorePath);
    } catch (e) {
      if (!alive.current) return;
      setRestoring(false);
      setRestorePath(null);
      fail(e);
      return;
    }
    noteBackupRestored();
    onRestored(keptAt);
  };

  const verify = async () => {
    holdFocus();
    setError(null);
    try {
      const path = single(await api.desktop.openDialog({ title: "Check a backup file", multiple: false, directory: false, filters: [BACKUP_FILTER] }));
      if (!path) return;
      setBusy(true);
      const result = await api.verifyBackup(path);
      if (alive.current) setVerification(result);
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const printFamilySheet = async () => {
    holdFocus();
    setError(null);
    try {
      const path = await api.desktop.saveDialog({ title: "Save the sheet for your family", defaultPath: "If something happens to me.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] });
      if (!path) return;
      setBusy(true);
      const failure = await printer.print(
        <FamilySheetPrintView vaultFolder={dataDir} backupFolder={autoBackupDir} documentCount={null} lastBackupAt={lastBackupAt ?? null} appVersion={version ?? "—"} generatedAt={new Date()} />,
        path,
      );
      if (!alive.current) return;
      if (failure === null) setNotice(`Saved to ${displayPath(path)}`);
      else setError(failure);
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const chooseAutoFolder = async () => {
    setError(null);
    try {
      const dir = single(await api.desktop.openDialog({ title: "Choose a folder for automatic backups", directory: true, multiple: false }));
      if (!dir) return;
      await api.setAutoBackupDir(dir);
      if (alive.current) onAutoBackupDirChange(dir);
    } catch (e) {
      fail(e);
    }
  };

  const turnOffAuto = async () => {
    setError(null);
    try {
      await api.setAutoBackupDir(null);
      if (alive.current) onAutoBackupDirChange(null);
    } catch (e) {
      fail(e);
    }
  };

  const warning = lastBackupAt === undefined ? null : backupWarning(lastBackupAt);
  return (
    <Section title="Backup & restore">
      {warning && <WarnBox>{warning}</WarnBox>}
      <Note>
        A backup is a single encrypted <span className="font-mono">.larkspindle</span> file holding your whole vault. Copy it to an external drive or another safe place. Opening it still needs your master password.
      </Note>
      <div className="flex flex-wrap gap-2">
        <Button variant="primary" onClick={() => void backup()} disabled={busy}>
          {busy ? "Working…" : "Export encrypted backup"}
        </Button>
        <Button onClick={() => void chooseRestore()} disabled={busy}>
          Restore from backup…
        </Button>
        <Button onClick={() => void verify()} disabled={busy}>
          Check a backup file…
        </Button>
      </div>
      {notice && (
        <p role="status" className="break-all text-[var(--lk-ok)]">
          {notice}
        </p>
      )}
      {error && <ErrorBox>{error}</ErrorBox>}
      {verification &&
        (verification.ok ? (
          <OkBox>
            <p className="font-semibold">{verification.summary}</p>
            <p>
              {formatBackupSize(verification.fileBytes)}
              {verification.vaultCreatedAt && ` · vault created ${formatLocalDate(verification.vaultCreatedAt)}`}
            </p>
          </OkBox>
        ) : (
          <ErrorBox>{verification.summary}</ErrorBox>
        ))}
      <p data-testid="last-backup">Last backup: {lastBackupAt ? formatLocalDateTime(lastBackupAt) : "never"}</p>

      <div className="mt-2 flex flex-col gap-2 rounded-lg border border-[var(--lk-border)] p-3.5">
        <h4 className="font-semibold">A sheet for your family</h4>
        <Note>
          There is no password recovery: without you, nobody can open the vault. This one-page sheet tells your family where your records are and how to get help. It never holds your password, only a line to write down where you keep it.
        </Note>
        <div>
          <Button onClick={() => void printFamilySheet()} disabled={busy}>
            Print the sheet for my family
          </Button>
        </div>
      </div>

      <div className="mt-2 flex flex-col gap-2 rounded-lg border border-[var(--lk-border)] p-3.5">
        <h4 className="font-semibold">Automatic backups</h4>
        <Note>
          Whenever the vault locks or the app closes, an encrypted backup is written to this folder (the newest 5 are kept). Choose an external drive or a synced folder. A backup on the same disk as the vault won't survive that disk failing.
        </Note>
        {autoBackupDir ? (
          <>
            <p className="break-all font-mono text-xs" data-testid="auto-backup-dir">
              {autoBackupDir}
            </p>
            <div>
              <Button onClick={() => void turnOffAuto()}>Turn off</Button>
            </div>
            {autoBackupStatus &&
              (autoBackupStatus.ok ? (
                <p>Last automatic backup: {formatLocalDateTime(autoBackupStatus.at)} ✓</p>
              ) : (
                <p className="text-[var(--lk-danger)]">
                  Last automatic backup FAILED ({formatLocalDateTime(autoBackupStatus.at)}): {autoBackupStatus.message}
                </p>
              ))}
          </>
        ) : (
          <div>
            <Button onClick={() => void chooseAutoFolder()}>Choose folder &amp; turn on</Button>
          </div>
        )}
      </div>

      {printer.portal}
      {restorePath !== null && (
        <Modal
          title="Restore and replace this vault?"
          role="alertdialog"
          onClose={restoring ? undefined : () => setRestorePath(null)}
          footer={
            <>
              <Button onClick={() => setRestorePath(null)} disabled={restoring} data-autofocus>
                Cancel
              </Button>
              <Button variant="danger" onClick={() => void restore()} disabled={restoring}>
                {restoring ? "Restoring…" : "Restore"}
              </Button>
            </>
          }
        >
          <p className="text-sm">
            This replaces the current vault with the backup's contents. Your current vault is kept: it's set aside in a “pre-restore” folder, not deleted. You'll then unlock with the backup's master password.
          </p>
          <p className="mt-2 break-all font-mono text-xs">{restorePath}</p>
        </Modal>
      )}
    </Section>
  );
}
