// First run: create the master password (and optionally choose the vault
// folder), or restore a backup instead.
import { useState, type FormEvent } from "react";
import { normalizeCommandError } from "../bridge";
import { Button } from "../components/Button";
import { Card } from "../components/Card";
import { ErrorBox } from "../components/ErrorBox";
import { Field, TextInput } from "../components/Field";
import { FolderIcon, ShieldIcon } from "../components/Icon";
import { AppearanceControls } from "../components/Preferences";
import { ratePasswordStrength } from "../lib/passwordStrength";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { PasswordStrengthMeter } from "./PasswordStrengthMeter";
import { RestoreBackupFlow } from "./RestoreBackupFlow";
import { forgetBackupRestored } from "../lib/restoredThisRun";

/** Whether the form may be sent: long enough, confirmed, acknowledged, and not rated below "Weak". */
export function canCreateVault(f: { password: string; confirm: string; acknowledged: boolean; busy: boolean }): boolean {
  return !f.busy && f.password.length >= 8 && f.password === f.confirm && f.acknowledged && ratePasswordStrength(f.password).score >= 2;
}

export function SetupScreen({ onComplete }: { onComplete: () => void | Promise<void> }) {
  const api = useApi();
  const alive = useAlive();
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [dataDir, setDataDir] = useState("");
  const [acknowledged, setAcknowledged] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mismatch = confirm !== "" && confirm !== password;
  const ready = canCreateVault({ password, confirm, acknowledged, busy });

  const browse = async () => {
    try {
      const picked = await api.desktop.openDialog({ title: "Choose a folder for your vault", directory: true, multiple: false });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path && alive.current) setDataDir(path);
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    setError(null);
    setBusy(true);
    try {
      const folder = dataDir.trim();
      await api.setup(password, folder === "" ? null : folder);
      forgetBackupRestored();
    } catch (err) {
      if (alive.current) {
        setError(normalizeCommandError(err).message);
        setBusy(false);
      }
      return;
    }
    await onComplete();
  };

  return (
    // Sized so that the whole form, its button too, is in view at the window's
    // default size.
    <main className="flex min-h-screen flex-col items-center px-4 py-4">
      <Card aria-labelledby="setup-title" className="w-full max-w-2xl">
        <div className="flex items-center gap-3">
          <span className="rounded-xl bg-[var(--lk-quiet-bg)] p-2 text-[var(--lk-accent)]">
            <ShieldIcon width={28} height={28} />
          </span>
          <h1 id="setup-title" className="text-2xl font-semibold tracking-tight">
            Welcome to Larkspindle
          </h1>
        </div>
        <p className="mt-3 text-[var(--lk-muted)]">
          Your entire claims file, organized and encrypted, on your own computer. Everything stays on this machine. No cloud, no accounts, no tracking.
        </p>

        <form className="mt-5 flex flex-col gap-4" onSubmit={(e) => void submit(e)} noValidate>
          <Field label="Create a master password" hint="This single password encrypts everything. Choose something long and unique.">
            {(ids) => (
              <>
                <TextInput
                  {...ids}
                  aria-describedby={`${ids["aria-describedby"]} setup-strength`}
                  type="password"
                  autoComplete="new-password"
                  placeholder="Master password"
                  autoFocus
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
                <PasswordStrengthMeter password={password} id="setup-strength" />
              </>
            )}
          </Field>

          <Field label="Confirm master password">
            {(ids) => (
              <>
                <TextInput
                  {...ids}
                  aria-describedby={mismatch ? "setup-mismatch" : undefined}
                  aria-invalid={mismatch || undefined}
                  type="password"
                  autoComplete="new-password"
                  placeholder="Re-enter password"
                  value={confirm}
                  onChange={(e) => setConfirm(e.target.value)}
                />
                {/* The line is there before the message is, so nothing below it moves. */}
                <p id="setup-mismatch" className="min-h-5 text-sm font-medium text-[var(--lk-danger)]">
                  {mismatch && "Passwords don't match."}
                </p>
              </>
            )}
          </Field>

          <Field label="Data folder (optional)" hint="Leave blank to use the default app data location, or browse to a folder (e.g. on an external drive).">
            {(ids) => (
              <div className="flex gap-2">
                <TextInput {...ids} className="font-mono text-sm" placeholder="e.g. /media/you/USB/Larkspindle" spellCheck={false} value={dataDir} onChange={(e) => setDataDir(e.target.value)} />
                <Button onClick={() => void browse()} className="shrink-0">
                  <FolderIcon width={18} height={18} />
                  Browse…
                </Button>
              </div>
            )}
          </Field>

          <label className="flex items-start gap-3 rounded-lg border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] p-3 text-sm">
            <input type="checkbox" className="mt-0.5 h-4 w-4 shrink-0 accent-[var(--lk-accent-bg)]" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />
            <span>
              I understand that my master password <strong>cannot be recovered</strong>. If I forget it, my documents and journal are permanently unreadable. Larkspindle has no reset, backdoor or recovery.
            </span>
          </label>

          {error && <ErrorBox>{error}</ErrorBox>}

          <Button type="submit" variant="primary" wide disabled={!ready}>
            {busy ? "Creating vault…" : "Create encrypted vault"}
          </Button>
        </form>

        <div className="mt-6 flex flex-col items-start gap-2 border-t border-[var(--lk-border)] pt-5">
          <p className="text-sm text-[var(--lk-muted)]">Already have a backup from another computer?</p>
          <RestoreBackupFlow onRestored={() => void onComplete()} />
        </div>
      </Card>
      <AppearanceControls className="mt-4" />
    </main>
  );
}
