// The "Coming up" line: the reminder labels, one button that opens the appointments.
import { reminderSummary } from "./reminders";

export function RemindersBanner({ labels, onOpen, onDismiss }: { labels: string[]; onOpen: () => void; onDismiss: () => void }) {
  if (labels.length === 0) return null;
  return (
    <div className="mb-3 flex items-center gap-2 rounded-xl border border-[var(--lk-warn-border)] bg-[var(--lk-warn-bg)] px-4 py-2 text-sm">
      <button type="button" title="Open appointments" onClick={onOpen} className="min-w-0 flex-1 text-left">
        <span aria-hidden="true">⏰ </span>
        <strong>Coming up: </strong>
        {reminderSummary(labels)}
      </button>
      <button type="button" aria-label="Dismiss reminders until next unlock" title="Dismiss until next unlock" onClick={onDismiss} className="rounded px-1.5 text-[var(--lk-muted)] hover:text-[var(--lk-fg)]">
        ✕
      </button>
    </div>
  );
}
