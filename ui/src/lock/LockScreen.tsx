// The lock screen: unlock with the master password or with the sign-in saved on
// this computer; count down a lock-out the native side imposes; offer an update
// when the vault was written by a newer version; restore a backup; text size,
// theme and help. The native side counts failed attempts; the page never does.
import { TIMERS } from "../lib/storage";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { normalizeCommandError, type BiometryKind, type CommandError } from "../bridge";
import { Button } from "../components/Button";
import { Card } from "../components/Card";
import { ErrorBox } from "../components/ErrorBox";
import { TextInput } from "../components/Field";
import { LockIcon } from "../components/Icon";
import { dialogOpen } from "../components/Modal";
import { AppearanceControls } from "../components/Preferences";
import { SupportDialog } from "../components/SupportDialog";
import { useAlive } from "../lib/useAlive";
import { useUpdateCheck, type UpdateState } from "../lib/useUpdateCheck";
import { useApi } from "../shell/ApiContext";
import { BackupRestoredDialog, RestoreBackupFlow } from "../setup/RestoreBackupFlow";

/** How the quick unlock is named on this desktop, from "biometry_available"; null when there is none. */
export function biometricLabel(kind: BiometryKind | string | null | undefined): string | null {
  // The desktop asks for the fingerprint where one is enrolled, else the login password.
  return kind === "fingerprint" || kind === "touchId" || kind === "faceId" ? "fingerprint or system password" : null;
}

/** Whole seconds to wait for a refused unlock's `retryAfterMs`. */
export function countdownSeconds(retryAfterMs: number): number {
  return Math.ceil(retryAfterMs / 1000);
}

/** Whether an unlock failure says the vault needs a newer application. */
export function needsNewerApp(message: string): boolean {
  return /newer version|update the app/i.test(message);
}

function useCountdown() {
  const [seconds, setSeconds] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  const start = useCallback((retryAfterMs: number) => {
    stop();
    setSeconds(countdownSeconds(retryAfterMs));
    timer.current = setInterval(() => {
      setSeconds((s) => {
        if (s <= 1) {
          stop();
          return 0;
        }
        return s - 1;
      });
    }, TIMERS.lockoutTickMs);
  }, []);
  useEffect(() => stop, []);
  return [seconds, start] as const;
}

function NewerVaultBox({ update, onCheck, onInstall }: { update: UpdateState; onCheck: () => void; onInstall: () => void }) {
  let body;
  switch (update.kind) {
    case "available":
      body = (
        <Button variant="primary" onClick={onInstall}>
          Download &amp; install {update.update.version}
        </Button>
      );
      break;
    case "installing":
      body = <p role="status">{update.percent !== null ? `Downloading… ${update.percent}%` : "Downloading…"}</p>;
      break;
    case "checking":
      body = <p role="status">Checking for updates…</p>;
      break;
    case "none":
      body = <p>You're on the latest version. If this vault is from a newer test build, open it with that build.</p>;
      break;
    case "error":
      body = (
        <p>
          Couldn't reach the update server. Check your connection and try again.
          <span className="mt-1 block text-xs opacity-80">{update.message}</span>
        </p>
      );
      break;
    case "idle":
      body = <Button onClick={onCheck}>Check for updates</Button>;
      break;
  }
  return (
    <div className="flex flex-col gap-3 rounded-lg border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] p-3.5 text-sm" data-testid="newer-vault">
      <p>This vault was saved by a newer version of Larkspindle. Update to open it. Your data stays exactly where it is.</p>
      {body}
    </div>
  );
}

/** Under a refused unlock of a vault that a restore has just put in place: the password may be right and the backup damaged. */
function RestoredVaultNote({ previousVault }: { previousVault: string | null }) {
  return (
    <div role="note" className="rounded-lg border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] p-3.5 text-sm" data-testid="restored-note">
      <p>This vault was just restored from a backup and hasn't been opened since. If you're sure of the password, the backup may be damaged.</p>
      {previousVault && (
        <p className="mt-1">
          Your previous vault was set aside, unchanged, in <span className="break-all font-mono">{previousVault}</span>.
        </p>
      )}
    </div>
  );
}

function UpdateRow({ update, onCheck, onInstall }: { update: UpdateState; onCheck: () => void; onInstall: () => void }) {
  const status =
    update.kind === "none"
      ? "You're on the latest version."
      : update.kind === "installing"
        ? update.percent !== null
          ? `Downloading… ${update.percent}%`
          : "Starting the update…"
        : update.kind === "error"
          ? "Couldn't reach the update server. Try again in a moment."
          : null;
  return (
    <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-sm">
      {update.kind === "available" ? (
        <Button variant="link" onClick={onInstall}>
          Update to {update.update.version} now
        </Button>
      ) : (
        <Button variant="link" onClick={onCheck} disabled={update.kind === "checking" || update.kind === "installing"}>
          {update.kind === "checking" ? "Checking for updates…" : "Check for updates"}
        </Button>
      )}
      <span role="status" className="text-[var(--lk-muted)]">
        {status}
        {update.kind === "error" && <span className="block text-xs">{update.message}</span>}
      </span>
    </div>
  );
}

export interface LockScreenProps {
  onUnlocked: () => void | Promise<void>;
  /** A backup was just restored from Settings: said here as the restore from this screen says it. */
  restoredBackup?: { keptAt: string | null } | null;
  onRestoredSeen?: () => void;
}

export function LockScreen({ onUnlocked, restoredBackup = null, onRestoredSeen }: LockScreenProps) {
  const api = useApi();
  const alive = useAlive();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [restored, setRestored] = useState<CommandError["restored"] | null>(null);
  const [countdown, startCountdown] = useCountdown();
  const [version, setVersion] = useState<string | null>(null);
  const [remembered, setRemembered] = useState(false);
  const [touchIdOn, setTouchIdOn] = useState(false);
  const [label, setLabel] = useState<string | null>(null);
  const [showPasswordForm, setShowPasswordForm] = useState(false);
  const [useBiometric, setUseBiometric] = useState(false);
  const [newerVault, setNewerVault] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const { state: update, checkForUpdates, installUpdate } = useUpdateCheck(api);
  const passwordField = useRef<HTMLInputElement>(null);

  const readRemembered = useCallback(() => {
    api.rememberStatus().then(
      (v) => alive.current && setRemembered(v),
      () => {},
    );
  }, [api, alive]);

  useEffect(() => {
    const ignore = () => {};
    api.desktop.appVersion().then((v) => alive.current && setVersion(v), ignore);
    readRemembered();
    api.getRememberTouchid().then((v) => alive.current && setTouchIdOn(v), ignore);
    api.biometryAvailable().then((v) => alive.current && setLabel(biometricLabel(v)), ignore);
  }, [api, alive, readRemembered]);

  const showForm = !remembered || showPasswordForm;
  const waiting = countdown > 0;

  // Focus returns to the password field when a countdown ends or the form
  // appears, and when the message over the screen (a restore's) is closed;
  // never while a dialog holds the keyboard.
  const told = restoredBackup !== null;
  useEffect(() => {
    if (showForm && !waiting && !busy && !dialogOpen()) passwordField.current?.focus();
  }, [showForm, waiting, busy, told]);

  // With a saved sign-in its button takes the focus (so Enter unlocks), unless
  // the person has already put the focus somewhere else.
  useEffect(() => {
    if (showForm || waiting || busy || dialogOpen()) return;
    const held = document.activeElement;
    if (held === null || held === document.body) document.getElementById("unlock-remembered")?.focus();
  }, [showForm, waiting, busy, told]);

  /** What every failed unlock does; gives true when it was a version problem. */
  const failed = (err: CommandError): boolean => {
    setError(err.message);
    setRestored(err.restored ?? null);
    if ((err.retryAfterMs ?? 0) > 0) {
      startCountdown(err.retryAfterMs!);
      return false;
    }
    if (needsNewerApp(err.message)) {
      setNewerVault(true);
      void checkForUpdates();
      return true;
    }
    return false;
  };

  const unlockRemembered = async () => {
    if (busy || waiting) return;
    setError(null);
    setRestored(null);
    setBusy(true);
    try {
      await api.unlockRemembered();
    } catch (e) {
      if (!alive.current) return;
      const err = normalizeCommandError(e);
      const lockout = (err.retryAfterMs ?? 0) > 0;
      // The saved sign-in may have been withdrawn: read it again.
      if (!failed(err) && !lockout) readRemembered();
      setBusy(false);
      return;
    }
    await onUnlocked();
  };

  const unlockWithPassword = async (e: FormEvent) => {
    e.preventDefault();
    if (waiting || busy || password === "") return;
    setError(null);
    setRestored(null);
    setBusy(true);
    try {
      await api.unlock(password);
    } catch (err) {
      if (!alive.current) return;
      failed(normalizeCommandError(err));
      setBusy(false);
      return;
    }
    if (useBiometric && label && !remembered) {
      // Saving the sign-in never blocks the unlock; a half-saved one is removed.
      try {
        await api.setRememberSignin(password, true);
        await api.setRememberTouchid(true);
      } catch {
        await api.setRememberSignin("", false).catch(() => {});
      }
    }
    if (alive.current) setPassword("");
    await onUnlocked();
  };

  const line = remembered ? (touchIdOn && label ? `Your vault opens with ${label}.` : "This device is set to skip sign-in.") : "Enter your master password to open your vault.";
  const check = () => void checkForUpdates();
  const install = () => update.kind === "available" && void installUpdate(update.update);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center px-4 py-4">
      <Card aria-labelledby="lock-title" className="w-full max-w-md">
        <div className="flex flex-col items-center text-center">
          <span className="rounded-full bg-[var(--lk-quiet-bg)] p-2.5 text-[var(--lk-accent)]">
            <LockIcon width={30} height={30} />
          </span>
          <h1 id="lock-title" className="mt-2 text-2xl font-semibold tracking-tight">
            Larkspindle is locked
          </h1>
          <p className="mt-1 text-[var(--lk-muted)]">{line}</p>
        </div>

        <div className="mt-4 flex flex-col gap-3">
          {remembered && (
            <>
              <Button id="unlock-remembered" variant="primary" wide disabled={busy || waiting} onClick={() => void unlockRemembered()}>
                {waiting ? `Try again in ${countdown}s` : busy ? "Unlocking…" : touchIdOn && label ? `Unlock with ${label}` : "Unlock this device"}
              </Button>
              {!showPasswordForm && (
                <Button variant="link" className="self-center" onClick={() => setShowPasswordForm(true)}>
                  or enter your master password
                </Button>
              )}
            </>
          )}

          {showForm && (
            <form className="flex flex-col gap-3" onSubmit={(e) => void unlockWithPassword(e)} noValidate>
              <label htmlFor="lock-password" className="sr-only">
                Master password
              </label>
              <TextInput
                id="lock-password"
                ref={passwordField}
                type="password"
                autoComplete="current-password"
                placeholder="Master password"
                autoFocus
                disabled={waiting}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              {label && !remembered && (
                <label className="flex items-start gap-3 text-sm">
                  <input type="checkbox" className="mt-0.5 h-4 w-4 shrink-0 accent-[var(--lk-accent-bg)]" checked={useBiometric} onChange={(e) => setUseBiometric(e.target.checked)} />
                  <span>
                    <span className="font-medium">Use {label} from now on</span>
                    <span className="mt-0.5 block text-[var(--lk-muted)]">
                      Next time, your fingerprint (or your system password) opens the vault. Anyone who can sign in to this computer account could open it too. Your master password always still works.
                    </span>
                  </span>
                </label>
              )}
              {error && <ErrorBox>{error}</ErrorBox>}
              {restored && <RestoredVaultNote previousVault={restored.previousVault} />}
              <Button type="submit" variant="primary" wide disabled={busy || waiting || password === ""}>
                {waiting ? `Try again in ${countdown}s` : busy ? "Unlocking…" : "Unlock"}
              </Button>
            </form>
          )}
          {!showForm && error && <ErrorBox>{error}</ErrorBox>}
          {!showForm && restored && <RestoredVaultNote previousVault={restored.previousVault} />}

          {newerVault && <NewerVaultBox update={update} onCheck={check} onInstall={install} />}
        </div>

        <div className="mt-4 flex flex-col items-start gap-2 border-t border-[var(--lk-border)] pt-4">
          <RestoreBackupFlow
            onRestored={() => {
              setPassword("");
              setError(null);
              setRestored(null);
              readRemembered();
            }}
          />
          {!newerVault && <UpdateRow update={update} onCheck={check} onInstall={install} />}
        </div>
      </Card>

      <AppearanceControls className="mt-4" />
      <p className="mt-3 text-center text-sm text-[var(--lk-muted)]">
        Larkspindle {version ?? ""} · local-first &amp; encrypted · your data never leaves this computer ·{" "}
        <Button variant="link" onClick={() => setHelpOpen(true)}>
          need help?
        </Button>
      </p>
      {helpOpen && <SupportDialog onClose={() => setHelpOpen(false)} />}
      {restoredBackup && <BackupRestoredDialog keptAt={restoredBackup.keptAt} onClose={() => onRestoredSeen?.()} />}
    </main>
  );
}
