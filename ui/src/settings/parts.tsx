// Small pieces the settings sections share: a titled section, a notice that
// clears itself, and the green/red/yellow boxes.
import { useId, type ReactNode } from "react";

export function Section({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section aria-labelledby={id} className="border-b border-[var(--lk-border)] py-5 first:pt-0 last:border-b-0">
      <h3 id={id} className="mb-3 text-base font-semibold">
        {title}
      </h3>
      <div className="flex flex-col gap-3 text-sm">{children}</div>
    </section>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="text-sm text-[var(--lk-muted)]">{children}</p>;
}

export function WarnBox({ children }: { children: ReactNode }) {
  return <div className="rounded-lg border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-3.5 py-2.5 text-sm">{children}</div>;
}

export function OkBox({ children }: { children: ReactNode }) {
  return <div className="rounded-lg border border-[var(--lk-ok)] bg-[var(--lk-ok-bg)] px-3.5 py-2.5 text-sm">{children}</div>;
}

export { useTimedNotice } from "../components/Notice";
