// A red box for a failure the user must read; announced when it appears.
import { useEffect, useRef, type ReactNode } from "react";

/**
 * `reveal`: the box is brought into view when it appears (a panel's or a
 * form's box that an action further down may fill).
 */
export function ErrorBox({ children, title, className = "", id, reveal = false }: { children: ReactNode; title?: ReactNode; className?: string; id?: string; reveal?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (reveal) box.current?.scrollIntoView?.({ block: "nearest" });
    // Only when it appears: a box shown anew is mounted anew.
  }, []);
  return (
    <div ref={box} id={id} role="alert" className={`rounded-lg border border-[var(--lk-danger-border)] bg-[var(--lk-danger-bg)] px-3.5 py-3 text-[var(--lk-danger)] ${className}`}>
      {title && <p className="font-semibold">{title}</p>}
      <div className="break-words">{children}</div>
    </div>
  );
}

/** A panel's failure, when it has one: brought into view when it appears and again when it changes. */
export function PanelError({ message }: { message: string | null }) {
  return message ? (
    <ErrorBox key={message} reveal>
      {message}
    </ErrorBox>
  ) : null;
}

/** The sentence that refuses one field, shown under it; announced when it appears. */
export function FieldError({ id, children }: { id: string; children: ReactNode }) {
  return (
    <p id={id} role="alert" className="text-sm font-medium text-[var(--lk-danger)]">
      {children}
    </p>
  );
}
