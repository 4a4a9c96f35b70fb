// Settings › Sign-in on this device: the master password every time (nothing
// stored), a sign-in saved on this computer behind the desktop's own check
// (fingerprint, else the login password, where polkit offers it), or a saved
// sign-in that opens the vault without asking. The native side stores the
// sign-in in the system keyring; the page only says what each choice means.
import { useState, type FormEvent } from "react";
import { normalizeCommandError } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { Field, TextInput } from "../components/Field";
import { Modal } from "../components/Modal";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { Note, Section, WarnBox } from "./parts";

export type SignInMode = "password" | "biometric" | "skip";

/** The mode the stored state describes. */
export function currentSignInMode(remembered: boolean, quickCheckOn: boolean): SignInMode {
  if (!remembered) return "password";
  return quickCheckOn ? "biometric" : "skip";
}

const ACCOUNT = "user account";

export interface SignInSectionProps {
  remembered: boolean;
  quickCheckOn: boolean;
  /** How the desktop's check is named ("fingerprint or system password"), or null when there is none. */
  label: string | null;
  onChanged: (state: { remembered: boolean; quickCheckOn: boolean }) => void;
  /** Re-reads "remember_status" (and the check's switch) after a failure. */
  onReread: () => void;
}

export function SignInSection({ remembered, quickCheckOn, label, onChanged, onReread }: SignInSectionProps) {
  const api = useApi();
  const alive = useAlive();
  const [dialog, setDialog] = useState<"biometric" | "skip" | null>(null);
  const [groupError, setGroupError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const mode = currentSignInMode(remembered, quickCheckOn);

  const choose = async (next: SignInMode) => {
    if (next === mode || working) return;
    setGroupError(null);
    if (next !== "password" && !remembered) {
      setDialog(next);
      return;
    }
    setWorking(true);
    try {
      if (next === "password") {
        await api.setRememberSignin("", false);
        if (alive.current) onChanged({ remembered: false, quickCheckOn: false });
      } else {
        await api.setRememberTouchid(next === "biometric");
        if (alive.current) onChanged({ remembered: true, quickCheckOn: next === "biometric" });
      }
    } catch (e) {
      if (alive.current) {
        setGroupError(normalizeCommandError(e).message);
        onReread();
      }
    } finally {
      if (alive.current) setWorking(false);
    }
  };

  const removeSaved = async () => {
    setGroupError(null);
    try {
      await api.setRememberSignin("", false);
      if (alive.current) onChanged({ remembered: false, quickCheckOn: false });
    } catch (e) {
      if (alive.current) setGroupError(normalizeCommandError(e).message);
    }
  };

  const options: { mode: SignInMode; title: string; text: string }[] = [
    { mode: "password", title: "Master password every time", text: "The default. Nothing is stored on this computer." },
    {
      mode: "biometric",
      title: label ? label[0].toUpperCase() + label.slice(1) : "",
      text: `Your fingerprint opens the vault, or your login password where no fingerprint is set up. Your master password always still works, and anyone with a fingerprint enrolled on this ${ACCOUNT}, or who knows its login password, could open it too.`,
    },
    { mode: "skip", title: "Skip sign-in", text: `Opens without asking anything. Anyone who can use this ${ACCOUNT} can open your vault.` },
  ];

  return (
    <Section title="Sign-in on this device">
      <Note>By default Larkspindle asks for your master password every time it starts. Skipping it opens the vault automatically as long as you are logged in to this {ACCOUNT}.</Note>
      {label ? (
        <fieldset className="flex flex-col gap-2" disabled={working}>
          <legend className="mb-1 font-semibold">How the vault opens</legend>
          {options.map((o) => (
            <label key={o.mode} className="flex cursor-pointer items-start gap-2.5 rounded-lg border border-[var(--lk-border)] p-2.5">
              <input type="radio" name="signin-mode" className="mt-1" checked={mode === o.mode} onChange={() => void choose(o.mode)} />
              <span>
                <span className="block font-medium">{o.title}</span>
                <span className="block text-[var(--lk-muted)]">{o.text}</span>
              </span>
            </label>
          ))}
        </fieldset>
      ) : remembered ? (
        <div className="flex flex-wrap items-center gap-3">
          <p className="font-medium">✓ Sign-in is skipped on this device</p>
          <Button onClick={() => void removeSaved()}>Turn back on the password</Button>
        </div>
      ) : (
        <div>
          <Button onClick={() => setDialog("skip")}>Skip sign-in on this device…</Button>
        </div>
      )}
      {groupError && <ErrorBox>{groupError}</ErrorBox>}
      <Note>
        Anyone who can use this {ACCOUNT} can open the vault without the master password. The saved sign-in stays on this computer, is kept in the system keyring and is never included in a backup. The system keyring has no per-application access control: any program
        running as this user could read it.
      </Note>
      {dialog && (
        <SignInDialog
          mode={dialog}
          label={label ?? "fingerprint or system password"}
          onCancel={() => setDialog(null)}
          onDone={(quickCheckOn) => {
            setDialog(null);
            onChanged({ remembered: true, quickCheckOn });
          }}
          onFailed={onReread}
        />
      )}
    </Section>
  );
}

function SignInDialog({ mode, label, onCancel, onDone, onFailed }: { mode: "biometric" | "skip"; label: string; onCancel: () => void; onDone: (quickCheckOn: boolean) => void; onFailed: () => void }) {
  const api = useApi();
  const alive = useAlive();
  const [ack, setAck] = useState(false);
  const [password, setPassword] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = ack && password !== "" && !saving;

  const confirm = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!ready) return;
    setError(null);
    setSaving(true);
    try {
      await api.setRememberSignin(password, true);
      if (mode === "biometric") {
        try {
          await api.setRememberTouchid(true);
        } catch (err) {
          // Without the check the saved sign-in would open the vault unasked: take it back.
          await api.setRememberSignin("", false).catch(() => {});
          throw err;
        }
        if (alive.current) onDone(true);
      } else {
        let on = false;
        try {
          on = await api.getRememberTouchid();
        } catch {
          /* read as off */
        }
        if (alive.current) onDone(on);
      }
    } catch (err) {
      if (!alive.current) return;
      setError(normalizeCommandError(err).message);
      setSaving(false);
      onFailed();
    }
  };

  const biometric = mode === "biometric";
  return (
    <Modal
      title={biometric ? `Open with ${label}?` : "Skip sign-in on this device?"}
      onClose={saving ? undefined : onCancel}
      footer={
        <>
          <Button onClick={onCancel} disabled={saving}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!ready} onClick={() => void confirm()}>
            {saving ? "Saving…" : biometric ? `Turn on ${label}` : "Skip sign-in on this device"}
          </Button>
        </>
      }
    >
      <form className="flex flex-col gap-3 text-sm" onSubmit={(e) => void confirm(e)}>
        <p>
          {biometric
            ? `Your master password is saved on this computer, in the system keyring, and the desktop asks for your fingerprint (or your login password where no fingerprint is set up) before the vault opens.`
            : "Your master password is saved on this computer, in the system keyring, and the vault opens at start without asking."}
        </p>
        <WarnBox>
          {biometric
            ? `Anyone with a fingerprint enrolled on this ${ACCOUNT}, or who knows its login password, can open your vault and read your documents. Any program running as this user could read the saved sign-in from the keyring.`
            : `Anyone who can use this ${ACCOUNT} can open your vault and read your documents. Any program running as this user could read the saved sign-in from the keyring.`}
        </WarnBox>
        <label className="flex items-start gap-2">
          <input type="checkbox" className="mt-1" checked={ack} onChange={(e) => setAck(e.target.checked)} />
          <span>{biometric ? "I understand my vault will open with a fingerprint instead of the master password on this device" : "I understand my vault will open without the master password on this device"}</span>
        </label>
        <Field label="Confirm your master password">
          {(ids) => <TextInput {...ids} type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} disabled={saving} />}
        </Field>
        {error && <ErrorBox>{error}</ErrorBox>}
        <button type="submit" hidden disabled={!ready} />
      </form>
    </Modal>
  );
}
