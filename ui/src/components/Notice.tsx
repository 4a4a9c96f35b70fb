// A green line that says a step worked ("Saved …"), announced when it appears,
// and the text behind it that clears itself after a while.
import { useEffect, useState, type ReactNode } from "react";

export function Notice({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <p role="status" className={`break-words rounded-lg border border-[var(--lk-border)] bg-[var(--lk-ok-bg)] px-3 py-2 text-sm text-[var(--lk-ok)] ${className}`}>
      {children}
    </p>
  );
}

/** A text that clears itself after `ms`; setting a new one restarts the count. */
export function useTimedNotice(ms: number): [string | null, (text: string | null) => void] {
  const [notice, setNotice] = useState<string | null>(null);
  const [serial, setSerial] = useState(0);
  useEffect(() => {
    if (notice === null) return;
    const t = setTimeout(() => setNotice(null), ms);
    return () => clearTimeout(t);
  }, [notice, serial, ms]);
  return [
    notice,
    (text) => {
      setNotice(text);
      setSerial((n) => n + 1);
    },
  ];
}
