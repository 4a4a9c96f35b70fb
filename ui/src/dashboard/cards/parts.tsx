// Pieces every dashboard card shares: its heading row with an optional action,
// its own red failure line, its quiet footer, and the small round and text
// buttons the cards use.
import type { ButtonHTMLAttributes, ReactNode } from "react";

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
  "w-full rounded-md border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-2 py-1.5 text-sm text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)] disabled:opacity-60";
