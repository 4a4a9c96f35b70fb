// The welcome guide of an empty vault (and on request from Settings).
import { Button } from "../components/Button";
import { PinIcon } from "../components/Icon";
import { perFolderKey, readFlag, STORAGE_KEYS, writeFlag } from "../lib/storage";

export function welcomeDismissed(dataDir: string | null): boolean {
  return readFlag(perFolderKey(STORAGE_KEYS.welcomeDismissed, dataDir));
}

export function dismissWelcome(dataDir: string | null): void {
  writeFlag(perFolderKey(STORAGE_KEYS.welcomeDismissed, dataDir), true);
}

export function WelcomeGuide({ onClose }: { onClose: () => void }) {
  return (
    <section aria-labelledby="welcome-guide-title" className="relative mb-4 rounded-2xl border border-[var(--lk-accent)] bg-[var(--lk-card)] p-5 shadow-sm">
      <button type="button" aria-label="Close welcome guide" title="Close welcome guide" onClick={onClose} className="absolute right-3 top-3 rounded px-1.5 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]">
        ✕
      </button>
      <h2 id="welcome-guide-title" className="pr-8 text-lg font-semibold">
        Welcome to Larkspindle
      </h2>
      <p className="mt-2 text-sm">
        Start by importing your key documents: your DD-214, VA decision letters and medical records. Pin the most important ones with <PinIcon role="img" aria-label="the pin" aria-hidden={false} width={14} height={14} className="inline-block align-[-2px]" /> so they stay at the top. Log symptoms in the
        Journal as they happen, and keep track of your appointments.
      </p>
      <p className="mt-2 text-sm text-[var(--lk-muted)]">
        Tip: drag files into this window or use “Import files”. Export a backup from Settings. You can reopen this guide from Settings.
      </p>
      <div className="mt-3">
        <Button variant="primary" onClick={onClose}>
          Got it
        </Button>
      </div>
    </section>
  );
}
