// The header's document search: a combobox with a drop-down list of matches.
import { TIMERS } from "../lib/storage";
import { useEffect, useId, useRef, useState } from "react";
import type { Document } from "../bridge";
import { formatLocalDate } from "../lib/dates";
import { useDocumentSearch } from "./useDocumentSearch";
import { keyName } from "../lib/keys";

export const SEARCH_PLACEHOLDERS = [
  "Search documents: titles, tags, dates & inside the pages…",
  "Try “rating decision”",
  "Try “DD-214”",
  "Try “October 2024”",
  "Try “nexus letter”",
  "Try “back pain”",
  "Try “award letter”",
];

const SHOWN = 8;

export function documentLine(d: Document): string {
  return d.docDate ? `${d.category} · ${formatLocalDate(d.docDate)}` : d.category;
}

export function searchAnnouncement(query: string, resolved: boolean, shown: number, total: number): string {
  if (query === "") return "";
  if (!resolved) return "Searching.";
  if (total === 0) return `No documents match ${query}.`;
  if (total > shown) return `Showing ${shown} of ${total} matches.`;
  return `${total} ${total === 1 ? "match" : "matches"}.`;
}

export interface HeaderSearchProps {
  value: string;
  onChange: (text: string) => void;
  onOpenDocument: (doc: Document) => void;
}

export function HeaderSearch({ value, onChange, onOpenDocument }: HeaderSearchProps) {
  const search = useDocumentSearch(value);
  const [open, setOpen] = useState(false);
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [hint, setHint] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const listId = useId();
  const shown = search.results.slice(0, SHOWN);
  const total = search.results.length;

  // The highlight returns to the first row whenever a query resolves.
  useEffect(() => setHighlight(0), [search.query, search.resolved]);

  // The rotating placeholder while the box is empty and not focused.
  useEffect(() => {
    if (value !== "" || focused) return;
    const t = setInterval(() => setHint((h) => (h + 1) % SEARCH_PLACEHOLDERS.length), TIMERS.searchPlaceholderMs);
    return () => clearInterval(t);
  }, [value, focused]);

  // A mouse-down outside closes the list.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  useEffect(() => {
    document.getElementById(`${listId}-opt-${highlight}`)?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, listId]);

  const choose = (doc: Document) => {
    setOpen(false);
    onOpenDocument(doc);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    const key = keyName(e);
    if (key === "ArrowDown" || key === "ArrowUp") {
      e.preventDefault();
      if (!open) {
        setOpen(true);
        return;
      }
      const delta = key === "ArrowDown" ? 1 : -1;
      setHighlight((h) => Math.max(0, Math.min(shown.length - 1, h + delta)));
    } else if (key === "Enter") {
      if (open && search.resolved && shown[highlight]) {
        e.preventDefault();
        choose(shown[highlight]);
      }
    } else if (key === "Escape") {
      if (open) {
        e.preventDefault();
        setOpen(false);
      }
    }
  };

  const showList = open && search.query !== "";
  const announce = searchAnnouncement(search.query, search.resolved, shown.length, total);
  return (
    <div
      ref={box}
      className="relative min-w-[16rem] flex-1"
      onBlur={(e) => {
        if (!box.current?.contains(e.relatedTarget as Node)) setOpen(false);
      }}
    >
      <input
        type="search"
        role="combobox"
        aria-label="Search documents"
        aria-expanded={showList}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={showList && search.resolved && shown.length > 0 ? `${listId}-opt-${highlight}` : undefined}
        value={value}
        placeholder={SEARCH_PLACEHOLDERS[hint]}
        onChange={(e) => {
          onChange(e.target.value);
          setOpen(true);
        }}
        onFocus={() => {
          setFocused(true);
          setOpen(true);
        }}
        onBlurCapture={() => setFocused(false)}
        onClick={() => setOpen(true)}
        onKeyDown={onKeyDown}
        className="w-full rounded-lg border border-[var(--lk-input-border)] bg-[var(--lk-input)] px-3 py-1.5 text-sm text-[var(--lk-fg)] placeholder:text-[var(--lk-muted)]"
      />
      <p className="sr-only" role="status" aria-live="polite">
        {announce}
      </p>
      {showList && (
        <div className="absolute left-0 right-0 top-full z-40 mt-1 max-h-80 overflow-y-auto rounded-xl border border-[var(--lk-border)] bg-[var(--lk-card)] py-1 shadow-lg">
          {!search.resolved ? (
            <p className="px-3 py-2 text-sm text-[var(--lk-muted)]">Searching…</p>
          ) : total === 0 ? (
            <p className="px-3 py-2 text-sm text-[var(--lk-muted)]">No documents match “{search.query}”.</p>
          ) : null}
          {search.resolved && shown.length > 0 && (
          <ul role="listbox" id={listId} aria-label="Matching documents">
            {shown.map((d, i) => (
                <li
                  key={d.id}
                  id={`${listId}-opt-${i}`}
                  role="option"
                  aria-selected={i === highlight}
                  onMouseEnter={() => setHighlight(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(d)}
                  className={`cursor-pointer px-3 py-1.5 ${i === highlight ? "bg-[var(--lk-quiet-bg)]" : ""}`}
                >
                  <span className="block truncate text-sm font-medium">{d.title}</span>
                  <span className="block truncate text-xs text-[var(--lk-muted)]">{documentLine(d)}</span>
                </li>
              ))}
          </ul>
          )}
          {search.resolved && total > SHOWN && (
            <p className="border-t border-[var(--lk-border)] px-3 py-1.5 text-xs text-[var(--lk-muted)]">
              Showing {shown.length} of {total}. Keep typing to narrow it down.
            </p>
          )}
        </div>
      )}
    </div>
  );
}
