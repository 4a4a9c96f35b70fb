// The command palette ("Go to"): the main actions and a document search, opened
// with Ctrl+K.
import { useEffect, useId, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { Document } from "../bridge";
import { holdPageScroll } from "../lib/pageScroll";
import { capabilities } from "../transport";
import { documentLine } from "./HeaderSearch";
import { useDocumentSearch } from "./useDocumentSearch";
import { keyName } from "../lib/keys";

export type PaletteActionId = "import" | "export" | "handoff" | "journal" | "appointments" | "conditions" | "settings" | "lock";

export interface PaletteAction {
  id: PaletteActionId;
  label: string;
  hint: string | null;
  keywords: string;
}

export const PALETTE_ACTIONS: readonly PaletteAction[] = [
  { id: "import", label: "Import files", hint: "Documents", keywords: "add upload scan new document" },
  { id: "export", label: "Export files", hint: "Documents", keywords: "bundle copy save out backup share" },
  { id: "handoff", label: "VSO handoff packet", hint: "Documents", keywords: "vso representative packet accredited handoff" },
  { id: "journal", label: "Symptom Journal", hint: null, keywords: "symptoms log diary pain entry" },
  { id: "appointments", label: "Appointments", hint: null, keywords: "calendar visit exam c&p schedule" },
  { id: "conditions", label: "Benefits & conditions", hint: null, keywords: "rating pay bah disability percentage" },
  { id: "settings", label: "Settings", hint: null, keywords: "preferences backup about update touch id biometric fingerprint" },
  { id: "lock", label: "Lock vault", hint: null, keywords: "sign out close secure" },
];

export function filterActions(query: string): PaletteAction[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...PALETTE_ACTIONS];
  return PALETTE_ACTIONS.filter((a) => `${a.label} ${a.keywords}`.toLowerCase().includes(q));
}

/** Ctrl+K (Cmd+K on macOS) without Alt and without the other modifier. */
export function isPaletteKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">, mac: boolean): boolean {
  if (e.key.toLowerCase() !== "k" || e.altKey) return false;
  return mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
}

export const isMac = () => capabilities().platform === "macos";

export interface CommandPaletteProps {
  onClose: () => void;
  onAction: (id: PaletteActionId) => void;
  onOpenDocument: (doc: Document) => void;
}

type Row = { kind: "action"; action: PaletteAction } | { kind: "document"; doc: Document };

export function CommandPalette({ onClose, onAction, onOpenDocument }: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const search = useDocumentSearch(query, 6);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  const titleId = useId();

  const actions = filterActions(query);
  const docs = search.query !== "" && search.resolved ? search.results : [];
  const rows: Row[] = [...actions.map((action) => ({ kind: "action" as const, action })), ...docs.map((doc) => ({ kind: "document" as const, doc }))];
  const current = Math.min(highlight, Math.max(0, rows.length - 1));

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    input.current?.focus();
    const releaseScroll = holdPageScroll();
    return () => {
      releaseScroll();
      if (previous && document.contains(previous)) previous.focus();
    };
  }, []);

  useEffect(() => {
    document.getElementById(`${listId}-row-${current}`)?.scrollIntoView?.({ block: "nearest" });
  }, [current, listId]);

  const run = (row: Row | undefined) => {
    if (!row) return;
    onClose();
    if (row.kind === "action") onAction(row.action.id);
    else onOpenDocument(row.doc);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    const key = keyName(e);
    if (key === "ArrowDown" || key === "ArrowUp") {
      e.preventDefault();
      const delta = key === "ArrowDown" ? 1 : -1;
      setHighlight(Math.max(0, Math.min(rows.length - 1, current + delta)));
    } else if (key === "Enter") {
      e.preventDefault();
      run(rows[current]);
    } else if (key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (key === "Tab") {
      // The input is the dialog's one stop.
      e.preventDefault();
    }
  };

  const pending = search.query !== "" && !search.resolved;
  const message = pending
    ? "Searching your documents…"
    : rows.length === 0 && search.failed
      ? "The document search didn't work just now. Type to try again."
      : rows.length === 0
        ? `Nothing matches “${query.trim()}”.`
        : null;

  const rowClass = (i: number) => `flex cursor-pointer items-center justify-between gap-3 rounded-lg px-3 py-2 ${i === current ? "bg-[var(--lk-quiet-bg)]" : ""}`;

  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-start justify-center bg-[var(--lk-backdrop)] p-4 pt-[12vh]"
      onMouseDown={(e) => {
        if (!box.current?.contains(e.target as Node)) onClose();
      }}
    >
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby={titleId} className="flex max-h-[70vh] w-full max-w-lg flex-col rounded-2xl border border-[var(--lk-border)] bg-[var(--lk-card)] text-[var(--lk-fg)] shadow-xl">
        <h2 id={titleId} className="sr-only">
          Go to
        </h2>
        <input
          ref={input}
          role="combobox"
          aria-label="Go to a section, or search your documents"
          aria-expanded={rows.length > 0}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={rows.length > 0 ? `${listId}-row-${current}` : undefined}
          placeholder="Go to a section, or search your documents"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
          className="w-full rounded-t-2xl border-b border-[var(--lk-border)] bg-transparent px-4 py-3 text-base outline-none focus-visible:outline-none"
        />
        <div className="overflow-y-auto overscroll-contain p-2">
          {rows.length > 0 && (
            <div role="listbox" id={listId} aria-label="Go to">
              {actions.length > 0 && (
                <div role="group" aria-labelledby={`${listId}-goto`}>
                  <p id={`${listId}-goto`} className="px-3 pb-1 pt-1 text-xs font-semibold uppercase tracking-wide text-[var(--lk-muted)]">
                    Go to
                  </p>
                  {actions.map((a, i) => (
                    <div key={a.id} id={`${listId}-row-${i}`} role="option" aria-selected={i === current} onMouseEnter={() => setHighlight(i)} onClick={() => run(rows[i])} className={rowClass(i)}>
                      <span className="text-sm">{a.label}</span>
                      {a.hint && <span className="text-xs text-[var(--lk-muted)]">{a.hint}</span>}
                    </div>
                  ))}
                </div>
              )}
              {docs.length > 0 && (
                <div role="group" aria-labelledby={`${listId}-docs`}>
                  <p id={`${listId}-docs`} className="px-3 pb-1 pt-2 text-xs font-semibold uppercase tracking-wide text-[var(--lk-muted)]">
                    Documents
                  </p>
                  {docs.map((d, j) => {
                    const i = actions.length + j;
                    return (
                      <div key={d.id} id={`${listId}-row-${i}`} role="option" aria-selected={i === current} onMouseEnter={() => setHighlight(i)} onClick={() => run(rows[i])} className={rowClass(i)}>
                        <span className="min-w-0 truncate text-sm">{d.title}</span>
                        <span className="shrink-0 text-xs text-[var(--lk-muted)]">{documentLine(d)}</span>
                      </div>
                    );
                  })}
                </div>
              )}
            </div>
          )}
          {message && (
            <p role="status" className="px-3 py-2 text-sm text-[var(--lk-muted)]">
              {message}
            </p>
          )}
        </div>
        <div className="flex justify-between border-t border-[var(--lk-border)] px-4 py-2 text-xs text-[var(--lk-muted)]">
          <span>Arrow keys to move, Enter to open, Esc to close</span>
          <kbd>{isMac() ? "⌘K" : "Ctrl K"}</kbd>
        </div>
      </div>
    </div>,
    document.body,
  );
}
