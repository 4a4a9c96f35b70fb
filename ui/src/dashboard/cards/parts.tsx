// Pieces every dashboard card shares: its heading row with an optional action,
// its own red failure line, its quiet footer, the small buttons the cards use,
// and the frame of an add form.
import { useState, type ButtonHTMLAttributes, type FormEvent, type ReactNode } from "react";
import { normalizeCommandError } from "../../bridge";
import { Button } from "../../components/Button";
import { useAlive } from "../../lib/useAlive";

export function CardHeading({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="mb-2 flex flex-wrap items-center justify-between gap-2">
      <h2 className="text-base font-semibold">{title}</h2>
      {children && <div className="flex flex-wrap items-center gap-1.5">{children}</div>}
    </div>
  );
}

/** A card's own failure line; the other cards are unaffected. */
export function CardError({ children }: { children: ReactNode }) {
  return (
    <p role="alert" className="my-2 text-sm break-words text-[var(--lk-danger)]">
      {children}
    </p>
  );
}

export function CardFooter({ children }: { children: ReactNode }) {
  return <p className="mt-3 text-xs text-[var(--lk-muted)]">{children}</p>;
}

export function CardEmpty({ children }: { children: ReactNode }) {
  return <p className="my-2 text-sm text-[var(--lk-muted)]">{children}</p>;
}

/** A small bordered button for actions inside a card. */
export function SmallButton({ className = "", type = "button", ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type={type}
      className={`inline-flex items-center gap-1 rounded-md border border-[var(--lk-border)] bg-[var(--lk-quiet-bg)] px-2 py-1 text-xs font-medium text-[var(--lk-fg)] hover:brightness-95 disabled:cursor-not-allowed disabled:opacity-55 dark:hover:brightness-125 ${className}`}
      {...rest}
    />
  );
}

/** The "✕" of a row: removes it at once. */
export function RemoveButton({ className = "", type = "button", ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type={type} className={`shrink-0 rounded px-1.5 py-0.5 text-[var(--lk-muted)] hover:text-[var(--lk-danger)] disabled:opacity-55 ${className}`} {...rest}>
      <span aria-hidden="true">✕</span>
    </button>
  );
}

export const inputClass =
  "w-full rounded-md border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-2 py-1.5 text-sm font-normal text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)] disabled:opacity-60";

export interface CardFormProps {
  /** The form's accessible name. */
  label: string;
  submitLabel: string;
  /** The submit button's text while the call runs; the submit label when absent. */
  busyLabel?: string;
  /** Whether the fields allow submitting. */
  ready: boolean;
  /** The call the form makes. */
  send: () => Promise<unknown>;
  /** Runs after the call succeeded. */
  onDone: () => void;
  onCancel: () => void;
  children: ReactNode;
}

/** An add form: one call on submit (never two at once), its failure shown in the form. */
export function CardForm({ label, submitLabel, busyLabel, ready, send, onDone, onCancel, children }: CardFormProps) {
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    send().then(
      () => {
        if (!alive.current) return;
        setBusy(false);
        onDone();
      },
      (err) => {
        if (!alive.current) return;
        setBusy(false);
        setError(normalizeCommandError(err).message);
      },
    );
  };
  return (
    <form onSubmit={submit} aria-label={label} className="mb-3 flex flex-col gap-2 rounded-lg border border-[var(--lk-border)] p-3">
      {children}
      {error && <CardError>{error}</CardError>}
      <div className="flex gap-2">
        <Button type="submit" variant="primary" className="!px-3 !py-1.5 text-sm" disabled={!ready || busy}>
          {busy && busyLabel ? busyLabel : submitLabel}
        </Button>
        <Button className="!px-3 !py-1.5 text-sm" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}
