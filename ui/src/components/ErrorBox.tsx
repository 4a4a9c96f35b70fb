// A red box for a failure the user must read; announced when it appears.
import type { ReactNode } from "react";

export function ErrorBox({ children, title, className = "" }: { children: ReactNode; title?: ReactNode; className?: string }) {
  return (
    <div role="alert" className={`rounded-lg border border-[var(--lk-danger-border)] bg-[var(--lk-danger-bg)] px-3.5 py-3 text-[var(--lk-danger)] ${className}`}>
      {title && <p className="font-semibold">{title}</p>}
      <div className="break-words">{children}</div>
    </div>
  );
}
