// The "Coming up" line: the reminder labels, one button that opens the appointments.
import { reminderSummary } from "./reminders";

export function RemindersBanner({ labels, onOpen, onDismiss }: { labels: string[]; onOpen: () => void; onDismiss: () => void }) {
  if (labels.length === 0) return null;
  return (
    <div className="mb-3 flex items-center gap-2 rounded-xl border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-4 py-2 text-sm">
      <button type="button" title="Open appointments" onClick={onOpen} className="min-w-0 flex-1 text-left">
        <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" aria-hidden="true" focusable="false" className="mr-1.5 inline-block align-[-3px]">
          <circle cx="12" cy="13" r="7.5" />
          <path d="M12 9.5V13l2.5 1.5M4.5 5.5l3-2.5M19.5 5.5l-3-2.5" />
        </svg>
        <strong>Coming up: </strong>
        {reminderSummary(labels)}
      </button>
      <button type="button" aria-label="Dismiss reminders until next unlock" title="Dismiss until next unlock" onClick={onDismiss} className="rounded px-1.5 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]">
        ✕
      </button>
    </div>
  );
}
