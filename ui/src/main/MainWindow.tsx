// The screen of the open vault. This first version holds the window's frame
// (header with the lock button) and the contract with AppRoot; the dashboard
// and the other areas fill it in.
import { Button } from "../components/Button";
import { Card } from "../components/Card";
import { LockIcon, ShieldIcon } from "../components/Icon";

export interface MainWindowProps {
  /** The vault folder, or null when the native side did not report one. */
  dataDir: string | null;
  /** Idle minutes before the vault locks (0: never). */
  autoLockMinutes: number;
  /** Tells AppRoot that the auto-lock minutes were changed in Settings. */
  onAutoLockMinutesChange: (minutes: number) => void;
  /** Locks the vault (the header button, the command palette). */
  onLock: () => void;
  /** Runs after an erase: the page returns to setup. */
  onErased: () => void;
  /** Files the desktop asked the application to open, in arrival order, not yet taken for import. */
  openedFiles: string[];
  /** The documents table reports the paths it took; each is removed once. */
  onFilesTaken: (paths: string[]) => void;
}

export function MainWindow({ dataDir, autoLockMinutes, onLock, openedFiles }: MainWindowProps) {
  return (
    <div className="flex min-h-screen flex-col">
      <header className="flex items-center justify-between gap-4 border-b border-[var(--lk-border)] bg-[var(--lk-card)] py-3 pr-4" style={{ paddingLeft: "max(1rem, var(--lk-titlebar-inset))" }}>
        <p className="text-lg font-semibold tracking-tight">Larkspindle</p>
        <Button onClick={onLock} title="Lock the vault (Ctrl+L)">
          <LockIcon width={18} height={18} />
          Lock
        </Button>
      </header>
      <main className="flex flex-1 items-start justify-center p-6">
        <Card aria-labelledby="vault-open-title" className="w-full max-w-xl">
          <div className="flex items-center gap-3">
            <ShieldIcon className="text-[var(--lk-ok)]" width={28} height={28} />
            <h1 id="vault-open-title" className="text-xl font-semibold">
              Your vault is open
            </h1>
          </div>
          <dl className="mt-4 grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-sm">
            <dt className="text-[var(--lk-muted)]">Vault folder</dt>
            <dd className="break-all font-mono">{dataDir ?? "Unknown"}</dd>
            <dt className="text-[var(--lk-muted)]">Locks after</dt>
            <dd>{autoLockMinutes > 0 ? `${autoLockMinutes} minute${autoLockMinutes === 1 ? "" : "s"} without activity` : "Never (auto-lock is off)"}</dd>
            {openedFiles.length > 0 && (
              <>
                <dt className="text-[var(--lk-muted)]">Files to import</dt>
                <dd>{openedFiles.length}</dd>
              </>
            )}
          </dl>
        </Card>
      </main>
    </div>
  );
}
