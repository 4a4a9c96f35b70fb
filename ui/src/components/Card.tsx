// The white (dark: raised) card that holds a screen's or a section's content.
import type { HTMLAttributes } from "react";

export function Card({ className = "", ...rest }: HTMLAttributes<HTMLElement>) {
  return <section className={`rounded-2xl border border-[var(--lk-border)] bg-[var(--lk-card)] p-6 shadow-sm ${className}`} {...rest} />;
}
