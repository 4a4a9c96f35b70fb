// Settings › Change master password. The native side re-encrypts the whole
// vault after writing a safety backup that the old password still opens.
import { useRef, useState, type FormEvent } from "react";
import { normalizeCommandError } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { Field, TextInput } from "../components/Field";
import { trackPasswordChange, usePasswordChangeUnderWay } from "../lib/passwordChange";
import { ratePasswordStrength } from "../lib/passwordStrength";
import { useAlive } from "../lib/useAlive";
import { useKeepFocus } from "../lib/useKeepFocus";
import { PasswordStrengthMeter } from "../setup/PasswordStrengthMeter";
import { useApi } from "../shell/ApiContext";
import { Note, OkBox, Section } from "./parts";

export function PasswordSection({ onChanged }: { onChanged: () => void }) {
  const api = useApi();
  const alive = useAlive();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [sent, setSent] = useState(false);
  // Also while a change sent before this form was last opened still runs.
  const underWay = usePasswordChangeUnderWay();
  const busy = sent || underWay;
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  // The button is disabled once the fields are emptied: the focus goes to the message then.
  const doneLine = useRef<HTMLParagraphElement>(null);
  const holdFocus = useKeepFocus(busy, doneLine);

  const mismatch = confirm !== "" && next !== confirm;
  const ready = !busy && current !== "" && next.length >= 8 && next === confirm && ratePasswordStrength(next).score >= 2;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    setError(null);
    setDone(null);
    if (next.length < 8) return setError("New password must be at least 8 characters.");
    if (next !== confirm) return setError("New passwords don't match.");
    holdFocus();
    setSent(true);
    try {
      const safety = await trackPasswordChange(api.changeMasterPassword(current, next));
      if (!alive.current) return;
      setCurrent("");
      setNext("");
      setConfirm("");
      setDone(`Master password changed. A safety backup (openable with your OLD password) was saved to ${safety}. Delete it once you've confirmed everything works.`);
      onChanged();
    } catch (err) {
      if (alive.current) setError(normalizeCommandError(err).message);
    } finally {
      if (alive.current) setSent(false);
    }
  };

  return (
    <Section title="Change master password">
      <Note>This re-encrypts your whole vault, after an automatic safety backup. There is still no password recovery: keep the new password somewhere safe.</Note>
      <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)} noValidate>
        <Field label="Current password">{(ids) => <TextInput {...ids} type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} disabled={busy} />}</Field>
        <Field label="New password">
          {(ids) => (
            <>
              <TextInput {...ids} type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} disabled={busy} aria-describedby="new-password-strength" />
              <PasswordStrengthMeter password={next} id="new-password-strength" />
            </>
          )}
        </Field>
        <Field label="Confirm new password">
          {(ids) => (
            <>
              <TextInput {...ids} type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} disabled={busy} aria-invalid={mismatch} />
              {mismatch && <p className="text-[var(--lk-danger)]">Passwords don't match.</p>}
            </>
          )}
        </Field>
        <div>
          <Button type="submit" variant="primary" disabled={!ready}>
            {busy ? "Re-encrypting vault…" : "Change password"}
          </Button>
        </div>
        {busy && (
          <p role="status" className="text-sm">
            Re-encrypting your vault. This can take a few minutes for a large vault; other screens wait until it finishes. Keep Larkspindle open.
          </p>
        )}
        {error && <ErrorBox>{error}</ErrorBox>}
        {done && (
          <OkBox>
            <p ref={doneLine} tabIndex={-1} role="status" className="break-words">
              {done}
            </p>
          </OkBox>
        )}
      </form>
    </Section>
  );
}
