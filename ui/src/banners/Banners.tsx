// The one-line banners above the dashboard: the getting-started checklist, the
// backup reminder and the searchable-text offer. Each decides for itself
// whether to show, and none shows while what it needs is still unknown.
import { useEffect, useState, type ReactNode } from "react";
import { normalizeCommandError, type Condition } from "../bridge";
import { Button } from "../components/Button";
import { daysSinceDate } from "../lib/dates";
import { backupWasRestored } from "../lib/restoredThisRun";
import { useAlive } from "../lib/useAlive";
import { useApi } from "../shell/ApiContext";
import { perFolderKey, readFlag, STORAGE_KEYS, TIMERS, writeFlag } from "../lib/storage";
import { runManualBackup } from "./backup";

export function BannerLine({ children, tone = "info", title }: { children: ReactNode; tone?: "info" | "ok" | "warn"; title?: string }) {
  const colours = {
    info: "border-[var(--lk-border)] bg-[var(--lk-card)]",
    ok: "border-[var(--lk-ok)] bg-[var(--lk-ok-bg)]",
    warn: "border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)]",
  }[tone];
  return (
    <div title={title} className={`mb-3 flex flex-wrap items-center gap-x-3 gap-y-2 rounded-xl border px-4 py-2.5 text-sm ${colours}`}>
      {children}
    </div>
  );
}

/** Whether the backup reminder shows: a vault with documents and no backup, or none for more than 30 days. */
/** The reminder after a restore: the file restored from is a backup, though the restored vault does not count it. */
export const RESTORED_NUDGE = "Restored from a backup file. Back up again to include anything you add.";

export function backupIsDue(docCount: number | null, lastBackupAt: string | null | undefined, now: Date = new Date()): boolean {
  if (docCount === null || lastBackupAt === undefined || docCount < 1) return false;
  if (lastBackupAt === null) return true;
  const days = daysSinceDate(lastBackupAt, now);
  return days !== null && days > 30;
}

export interface GettingStartedStep {
  label: string;
  done: boolean;
  action: "conditions" | "journal" | "settings" | null;
  hint?: string;
}

export function gettingStartedSteps(docCount: number, conditions: Condition[], journalCount: number, lastBackupAt: string | null, restored: boolean = backupWasRestored()): GettingStartedStep[] {
  return [
    { label: "Import your first document", done: docCount > 0, action: null, hint: "Drag a file into this window, or use “Import files” below." },
    { label: "Add a claimed condition", done: conditions.length > 0, action: "conditions" },
    { label: "Log your first symptom-journal entry", done: journalCount > 0, action: "journal" },
    { label: "Enter your VA ratings (from your decision letters)", done: conditions.some((c) => c.vaRating !== null), action: "conditions" },
    { label: "Make your first encrypted backup", done: lastBackupAt !== null || restored, action: "settings" },
  ];
}

const ACTION_LABELS = { conditions: "Open Conditions", journal: "Open Journal", settings: "Open Settings" } as const;

export interface BannerInputs {
  dataDir: string | null;
  dataVersion: number;
  docCount: number | null;
  lastBackupAt: string | null | undefined;
}

export function GettingStartedBanner({ dataDir, dataVersion, docCount, lastBackupAt, onOpen }: BannerInputs & { onOpen: (panel: "conditions" | "journal" | "settings") => void }) {
  const api = useApi();
  const alive = useAlive();
  const key = perFolderKey(STORAGE_KEYS.gettingStartedDismissed, dataDir);
  const [dismissed, setDismissed] = useState(() => readFlag(key));
  const [conditions, setConditions] = useState<Condition[] | null>(null);
  const [journalCount, setJournalCount] = useState<number | null>(null);
  const [expanded, setExpanded] = useState(false);

  useEffect(() => setDismissed(readFlag(key)), [key]);
  useEffect(() => {
    if (dismissed) return;
    Promise.all([api.listConditions(), api.listSymptomEntries({})]).then(
      ([c, j]) => {
        if (!alive.current) return;
        setConditions(c);
        setJournalCount(j.length);
      },
      () => {},
    );
  }, [api, alive, dataVersion, dismissed]);

  if (dismissed || docCount === null || lastBackupAt === undefined || conditions === null || journalCount === null) return null;
  const steps = gettingStartedSteps(docCount, conditions, journalCount, lastBackupAt);
  const done = steps.filter((s) => s.done).length;
  const hide = () => {
    writeFlag(key, true);
    setDismissed(true);
  };
  const hideButton = (
    <Button variant="link" onClick={hide} title="Hide this checklist permanently">
      Hide
    </Button>
  );
  if (done === steps.length) {
    return (
      <BannerLine tone="ok">
        <span className="flex-1 text-[var(--lk-ok)]">You're fully set up: documents, conditions, journal, ratings, and a backup.</span>
        {hideButton}
      </BannerLine>
    );
  }
  const next = steps.find((s) => !s.done)!;
  if (!expanded) {
    return (
      <BannerLine>
        <span className="flex-1">
          <strong>Getting started · {done}/5</strong> · next: {next.label}
        </span>
        <Button variant="link" aria-expanded={false} onClick={() => setExpanded(true)}>
          Show steps
        </Button>
        {hideButton}
      </BannerLine>
    );
  }
  return (
    <section aria-labelledby="getting-started-title" className="mb-3 rounded-xl border border-[var(--lk-border)] bg-[var(--lk-card)] px-4 py-3 text-sm">
      <div className="flex flex-wrap items-center gap-3">
        <h2 id="getting-started-title" className="flex-1 font-semibold">
          Getting started · {done}/5
        </h2>
        <Button variant="link" aria-expanded={true} onClick={() => setExpanded(false)}>
          Collapse
        </Button>
        {hideButton}
      </div>
      <ul className="mt-2 space-y-1.5">
        {steps.map((s) => (
          <li key={s.label} className="flex flex-wrap items-center gap-2">
            <span aria-hidden="true">{s.done ? "☑" : "☐"}</span>
            <span className={s.done ? "text-[var(--lk-muted)] line-through" : ""}>
              {s.label}
              <span className="sr-only">{s.done ? " (done)" : " (to do)"}</span>
            </span>
            {!s.done && s.action && (
              <Button variant="link" onClick={() => onOpen(s.action!)}>
                {ACTION_LABELS[s.action]}
              </Button>
            )}
            {!s.done && !s.action && s.hint && <span className="text-[var(--lk-muted)]">{s.hint}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function BackupNudge({ docCount, lastBackupAt, onBackedUp }: Pick<BannerInputs, "docCount" | "lastBackupAt"> & { onBackedUp: () => void }) {
  const api = useApi();
  const alive = useAlive();
  const [later, setLater] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [savedTo, setSavedTo] = useState<string | null>(null);

  useEffect(() => {
    if (savedTo === null) return;
    const t = setTimeout(() => setSavedTo(null), TIMERS.notice.backupBanner);
    return () => clearTimeout(t);
  }, [savedTo]);

  if (savedTo !== null) {
    return (
      <BannerLine tone="ok">
        <span role="status" className="text-[var(--lk-ok)]">
          Backup saved to {savedTo}. Copy it somewhere safe.
        </span>
      </BannerLine>
    );
  }
  if (later || !backupIsDue(docCount, lastBackupAt)) return null;
  const days = lastBackupAt ? daysSinceDate(lastBackupAt) : null;
  const backUp = async () => {
    setBusy(true);
    setError(null);
    try {
      const path = await runManualBackup(api);
      if (!alive.current) return;
      if (path !== null) {
        setSavedTo(path);
        onBackedUp();
      }
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  return (
    <BannerLine tone="warn" title="One encrypted file protects everything. There is no password recovery, and right now this computer holds the only copy.">
      <span className="flex-1">
        {backupWasRestored() ? RESTORED_NUDGE : lastBackupAt === null ? "You haven't backed up your vault yet." : `Last backup: ${days} days ago.`}
        {error && (
          <span role="alert" className="ml-2 text-[var(--lk-danger)]">
            {error}
          </span>
        )}
      </span>
      <Button variant="primary" className="!px-3 !py-1.5" disabled={busy} onClick={() => void backUp()}>
        {busy ? "Backing up…" : "Back up now"}
      </Button>
      <Button variant="link" onClick={() => setLater(true)}>
        Later
      </Button>
    </BannerLine>
  );
}
