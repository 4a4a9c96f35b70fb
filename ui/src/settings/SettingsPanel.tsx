// The Settings side panel: appearance, backups, auto-lock, the sign-in saved on
// this computer, the master-password change, the vault folder, the version with
// updates and the pay-rate pack, and the way into erasing everything. What it
// reads on opening may fail: that section then shows its empty state.
import { useCallback, useEffect, useState } from "react";
import type { AutoBackupStatus, RatesStatus } from "../bridge";
import { Button } from "../components/Button";
import { TextSizeControl, ThemeControl } from "../components/Preferences";
import { SupportDialog } from "../components/SupportDialog";
import { openLink, PRIVACY_URL, TERMS_URL } from "../lib/links";
import { readDockBadge, setDockBadge } from "../lib/preferences";
import { TIMERS } from "../lib/storage";
import { useAlive } from "../lib/useAlive";
import { useUpdateCheck, type UpdateState } from "../lib/useUpdateCheck";
import { biometricLabel } from "../lock/LockScreen";
import { useApi } from "../shell/ApiContext";
import { capabilities } from "../transport";
import { BackupSection } from "./BackupSection";
import { Note, Section, useTimedNotice } from "./parts";
import { PasswordSection } from "./PasswordSection";
import { fetchRatesPack } from "./ratesPack";
import { SignInSection } from "./SignInSection";

export const AUTO_LOCK_CHOICES: readonly { minutes: number; label: string }[] = [
  ...[1, 5, 10, 15, 30, 60].map((n) => ({ minutes: n, label: `${n} ${n === 1 ? "minute" : "minutes"}` })),
  { minutes: 0, label: "Never (until I lock)" },
];

export const RATES_REFUSED = "Couldn't verify the latest rates. Keeping current ones.";

export interface SettingsPanelProps {
  dataDir: string | null;
  autoLockMinutes: number;
  /** The auto-lock minutes were stored: the main window restarts its idle timer. */
  onAutoLockMinutesChange: (minutes: number) => void;
  /** A backup was restored: the vault is locked now (`keptAt`: where the previous vault was set aside). */
  onRestored: (keptAt: string | null) => void;
  onShowWelcome: () => void;
  onOpenErase: () => void;
  /** Something the main window shows changed (the last backup time). */
  onDataChanged?: () => void;
}

function updateStatus(update: UpdateState): string | null {
  switch (update.kind) {
    case "none":
      return "You're on the latest version.";
    case "available":
      return `Version ${update.update.version} is available.`;
    case "installing":
      return update.percent !== null ? `Downloading… ${update.percent}%` : "Downloading…";
    case "error":
      return "Couldn't check for updates. The update server may be unreachable.";
    default:
      return null;
  }
}

export function SettingsPanel({ dataDir, autoLockMinutes, onAutoLockMinutesChange, onRestored, onShowWelcome, onOpenErase, onDataChanged }: SettingsPanelProps) {
  const api = useApi();
  const alive = useAlive();
  const [dockBadge, setDockBadgeState] = useState(readDockBadge);
  const [autoLock, setAutoLock] = useState(autoLockMinutes);
  const [autoLockSaved, setAutoLockSaved] = useTimedNotice(TIMERS.notice.saved);
  const [lastBackupAt, setLastBackupAt] = useState<string | null | undefined>(undefined);
  const [autoBackupDir, setAutoBackupDir] = useState<string | null>(null);
  const [autoBackupStatus, setAutoBackupStatus] = useState<AutoBackupStatus | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [rates, setRates] = useState<RatesStatus | null>(null);
  const [ratesNotice, setRatesNotice] = useState<string | null>(null);
  const [remembered, setRemembered] = useState(false);
  const [quickCheckOn, setQuickCheckOn] = useState(false);
  const [label, setLabel] = useState<string | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const { state: update, checkForUpdates, installUpdate } = useUpdateCheck(api);

  useEffect(() => setAutoLock(autoLockMinutes), [autoLockMinutes]);

  const readLastBackup = useCallback(() => {
    api.getSettings().then(
      (s) => alive.current && setLastBackupAt(s.lastBackupAt),
      () => {},
    );
  }, [api, alive]);

  const readRates = useCallback(() => {
    api.getRatesStatus().then(
      (r) => alive.current && setRates(r),
      () => {},
    );
  }, [api, alive]);

  const readSignIn = useCallback(() => {
    api.rememberStatus().then(
      (v) => alive.current && setRemembered(v),
      () => {},
    );
    api.getRememberTouchid().then(
      (v) => alive.current && setQuickCheckOn(v),
      () => {},
    );
  }, [api, alive]);

  useEffect(() => {
    const ignore = () => {};
    readLastBackup();
    api.desktop.appVersion().then((v) => alive.current && setVersion(v), ignore);
    api.getAutoBackupDir().then((v) => alive.current && setAutoBackupDir(v), ignore);
    api.getAutoBackupStatus().then((v) => alive.current && setAutoBackupStatus(v), ignore);
    readRates();
    readSignIn();
    api.biometryAvailable().then((v) => alive.current && setLabel(biometricLabel(v)), ignore);
  }, [api, alive, readLastBackup, readRates, readSignIn]);

  const changeAutoLock = async (minutes: number) => {
    setAutoLock(minutes);
    try {
      await api.setAutoLockMinutes(minutes);
    } catch {
      // Show what is really stored.
      try {
        const stored = (await api.getSettings()).autoLockMinutes;
        if (alive.current) setAutoLock(stored);
      } catch {
        if (alive.current) setAutoLock(autoLockMinutes);
      }
      return;
    }
    onAutoLockMinutesChange(minutes);
    if (alive.current) setAutoLockSaved("Saved");
  };

  const backupMade = () => {
    readLastBackup();
    onDataChanged?.();
  };

  const checkUpdatesAndRates = async () => {
    setRatesNotice(null);
    await checkForUpdates();
    try {
      const outcome = await fetchRatesPack(api);
      if (outcome?.applied && alive.current) setRatesNotice(`Pay rates updated to ${outcome.effectiveLabel}.`);
    } catch {
      if (alive.current) setRatesNotice(RATES_REFUSED);
    }
    readRates();
  };

  const updating = update.kind === "checking" || update.kind === "installing";
  const status = updateStatus(update);
  return (
    <div>
      <Section title="Appearance">
        <div className="flex flex-wrap items-center gap-3">
          <span className="text-[var(--lk-muted)]">Theme</span>
          <ThemeControl />
        </div>
        <TextSizeControl />
        {capabilities().launcherBadge && (
          <label className="flex items-start gap-2">
            <input
              type="checkbox"
              className="mt-1"
              checked={dockBadge}
              onChange={(e) => {
                setDockBadge(e.target.checked);
                setDockBadgeState(e.target.checked);
              }}
            />
            <span>
              <span className="block font-medium">Show a count on the launcher icon</span>
              <span className="block text-[var(--lk-muted)]">Appointments in the next few days and anything overdue. A number only, never what it is about. It clears when you lock the vault.</span>
            </span>
          </label>
        )}
      </Section>

      <BackupSection
        dataDir={dataDir}
        version={version}
        lastBackupAt={lastBackupAt}
        autoBackupDir={autoBackupDir}
        autoBackupStatus={autoBackupStatus}
        onBackupMade={backupMade}
        onAutoBackupDirChange={(dir) => {
          setAutoBackupDir(dir);
          api.getAutoBackupStatus().then(
            (v) => alive.current && setAutoBackupStatus(v),
            () => {},
          );
        }}
        onRestored={onRestored}
      />

      <Section title="Auto-lock">
        <Note>{autoLock === 0 ? "Auto-lock is off. The vault stays unlocked until you lock it or close the app." : "Lock the vault automatically after inactivity."}</Note>
        <div className="flex items-center gap-3">
          <label htmlFor="auto-lock-minutes" className="sr-only">
            Lock after
          </label>
          <select
            id="auto-lock-minutes"
            value={autoLock}
            onChange={(e) => void changeAutoLock(Number(e.target.value))}
            className="rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-2 text-[var(--lk-fg)]"
          >
            {AUTO_LOCK_CHOICES.map((c) => (
              <option key={c.minutes} value={c.minutes}>
                {c.label}
              </option>
            ))}
          </select>
          <span role="status" className="text-[var(--lk-ok)]">
            {autoLockSaved}
          </span>
        </div>
      </Section>

      <SignInSection
        remembered={remembered}
        quickCheckOn={quickCheckOn}
        label={label}
        onChanged={(s) => {
          setRemembered(s.remembered);
          setQuickCheckOn(s.quickCheckOn);
        }}
        onReread={readSignIn}
      />

      <PasswordSection onChanged={backupMade} />

      <Section title="Data folder">
        <p className="break-all font-mono text-xs" data-testid="data-folder">
          {dataDir ?? "—"}
        </p>
      </Section>

      <Section title="About">
        <p>Larkspindle {version ?? "—"}, local-first and encrypted. Your data never leaves this computer. No cloud, no accounts, no tracking.</p>
        <div className="flex flex-wrap items-center gap-3">
          {update.kind === "available" ? (
            <Button variant="primary" onClick={() => void installUpdate(update.update)}>
              Download &amp; install {update.update.version}
            </Button>
          ) : (
            <Button onClick={() => void checkUpdatesAndRates()} disabled={updating}>
              {update.kind === "checking" ? "Checking…" : "Check for updates"}
            </Button>
          )}
          <span role="status">{status}</span>
        </div>
        <Note>Checks only when you press the button. Larkspindle never connects on its own. Installing an update closes and reopens the app; your vault stays encrypted and untouched.</Note>
        <p data-testid="rates-status">
          {rates ? `VA pay rates effective ${rates.effectiveLabel} ${rates.source === "pack" ? "(updated)" : "(built-in)"}.` : ""}
          {ratesNotice && <span role="status"> {ratesNotice}</span>}
        </p>
        <div className="flex flex-wrap gap-x-3 gap-y-1">
          <Button variant="link" onClick={() => setHelpOpen(true)}>
            Get help
          </Button>
          <Button variant="link" onClick={onShowWelcome}>
            Show welcome guide
          </Button>
          <Button variant="link" title="Opens in your browser" onClick={() => openLink(api, PRIVACY_URL)}>
            Privacy ↗
          </Button>
          <Button variant="link" title="Opens in your browser" onClick={() => openLink(api, TERMS_URL)}>
            Terms ↗
          </Button>
        </div>
      </Section>

      <Section title="Erase or remove Larkspindle">
        <Note>You can see every folder your records occupy on this computer, and erase or remove them. Nothing is deleted before you type a confirmation, and you are offered a backup first.</Note>
        <div>
          <Button onClick={onOpenErase}>See what's stored on this computer…</Button>
        </div>
      </Section>
      {helpOpen && <SupportDialog onClose={() => setHelpOpen(false)} />}
    </div>
  );
}

