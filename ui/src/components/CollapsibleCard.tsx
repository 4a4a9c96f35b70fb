// A card whose title row opens and closes it, with a headline on the right that
// shows either way. Whether it is open is remembered per card key in the web
// view's local storage ("1" open, "0" closed; closed when nothing is stored).
// The body stays mounted while closed, so a card keeps computing its headline.
import { useId, useState, type ReactNode } from "react";
import { cardStateKey, readFlag, writeFlag, type CardStateCard } from "../lib/storage";

export interface CollapsibleCardProps {
  /** The card whose open state is remembered. */
  cardKey: CardStateCard;
  title: string;
  headline?: ReactNode;
  children: ReactNode;
}

export function CollapsibleCard({ cardKey, title, headline, children }: CollapsibleCardProps) {
  const [open, setOpen] = useState(() => readFlag(cardStateKey(cardKey)));
  const bodyId = useId();
  const toggle = () => {
    writeFlag(cardStateKey(cardKey), !open);
    setOpen(!open);
  };
  return (
    <section className="rounded-xl border border-[var(--lk-border)] bg-[var(--lk-card)]" data-card-key={cardKey}>
      <h3 className="m-0">
        <button
          type="button"
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={toggle}
          className="flex w-full items-center justify-between gap-3 rounded-xl px-4 py-3 text-left"
        >
          <span className="flex items-center gap-2 text-sm font-semibold">
            <span aria-hidden="true" className="w-3 text-[var(--lk-muted)]">
              {open ? "▾" : "▸"}
            </span>
            {title}
          </span>
          {headline !== undefined && headline !== null && <span className="text-sm font-semibold tabular-nums">{headline}</span>}
        </button>
      </h3>
      <div id={bodyId} hidden={!open} className="border-t border-[var(--lk-border)] px-4 py-3 text-sm">
        {children}
      </div>
    </section>
  );
}
