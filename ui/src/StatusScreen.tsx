// The start screen shown until the sign-in and main screens are in place: what
// "app_status" says about the vault, or why the page couldn't reach it.
import { useCallback, useEffect, useRef, useState } from "react";
import { normalizeCommandError, type AppStatus, type Bridge } from "./bridge";

type View =
  | { state: "loading" }
  | { state: "ready"; status: AppStatus }
  | { state: "error"; message: string };

function Row({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="flex flex-col gap-1 py-3 sm:flex-row sm:items-baseline sm:justify-between">
      <dt className="text-sm font-medium text-[var(--lk-muted)]">{label}</dt>
      <dd className="break-all font-medium sm:text-right" data-testid={testId}>
        {value}
      </dd>
    </div>
  );
}

/** Reads "app_status" once on mount (and on Refresh) and shows the answer. */
export function StatusScreen({ api }: { api: Pick<Bridge, "appStatus"> }) {
  const [view, setView] = useState<View>({ state: "loading" });
  const alive = useRef(true);

  const load = useCallback(async () => {
    setView({ state: "loading" });
    try {
      const status = await api.appStatus();
      if (alive.current) setView({ state: "ready", status });
    } catch (e) {
      if (alive.current) setView({ state: "error", message: normalizeCommandError(e).message });
    }
  }, [api]);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  return (
    <main className="flex min-h-screen items-center justify-center p-6">
      <section
        aria-labelledby="status-title"
        aria-busy={view.state === "loading"}
        className="w-full max-w-md rounded-xl border border-[var(--lk-border)] bg-[var(--lk-card)] p-6 shadow-sm"
      >
        <h1 id="status-title" className="text-2xl font-semibold tracking-tight">
          Larkspindle
        </h1>
        <p className="mt-1 text-sm text-[var(--lk-muted)]">Your claim vault on this computer.</p>

        {view.state === "loading" && (
          <p className="mt-6" role="status">
            Loading…
          </p>
        )}

        {view.state === "error" && (
          <div role="alert" className="mt-6 rounded-lg border border-red-300 bg-red-50 p-4 text-red-900 dark:border-red-800 dark:bg-red-950 dark:text-red-100">
            <p className="font-semibold">Larkspindle couldn't start</p>
            <p className="mt-1 break-words" data-testid="start-error">
              {view.message}
            </p>
          </div>
        )}

        {view.state === "ready" && (
          <dl className="mt-4 divide-y divide-[var(--lk-border)]" aria-label="Vault status">
            <Row label="Vault set up" value={view.status.initialized ? "Yes" : "No"} testId="status-initialized" />
            <Row label="Vault open" value={view.status.unlocked ? "Yes" : "No"} testId="status-unlocked" />
            <Row label="Vault folder" value={view.status.dataDir ?? "Not chosen yet"} testId="status-data-dir" />
          </dl>
        )}

        <button
          type="button"
          onClick={() => void load()}
          disabled={view.state === "loading"}
          className="mt-6 rounded-lg bg-[var(--lk-accent)] px-4 py-2 font-medium text-white hover:opacity-90 focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--lk-accent)] focus-visible:ring-offset-2 disabled:opacity-50"
        >
          Refresh
        </button>
      </section>
    </main>
  );
}
