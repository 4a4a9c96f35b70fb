// The dashboard's "All documents" card: a sidebar of categories and tags, the
// sortable table of the vault's documents filtered by the header search, the
// selection with its bulk actions (tag, export copies, delete), dragging a row
// out of the window, and every way in for new files (the button, the header's
// Import files, files dropped on the window, files the desktop asked to open),
// which queue for the import dialog.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { DOCUMENT_CATEGORIES, normalizeCommandError, type CategoryCount, type Document, type DocumentSort, type TagCount } from "../bridge";
import { Button } from "../components/Button";
import { ErrorBox } from "../components/ErrorBox";
import { Field, TextInput } from "../components/Field";
import { PinIcon } from "../components/Icon";
import { ConfirmDialog, Modal, UnsavedDraft } from "../components/Modal";
import { TIMERS } from "../lib/storage";
import { useAlive } from "../lib/useAlive";
import { successorOf, usePendingFocus } from "../lib/usePendingFocus";
import { useApi } from "../shell/ApiContext";
import { capabilities } from "../transport";
import { addTagsToDocuments, deleteDocuments, deleteNames, deleteReport, deleteTitle, exportedNotice, splitTags } from "./bulk";
import { ImportDialog } from "./ImportDialog";
import { clickBox, clickRow, EMPTY_SELECTION, pruneSelection, selectAll, selectedInOrder, type Selection } from "./selection";
import type { PdfPageRenderer } from "./suggest";
import { useVirtualRows } from "./useVirtualRows";
import { keyName } from "../lib/keys";

export interface DocumentsTableProps {
  /** The header search text as typed. */
  searchText: string;
  /** Raised by the main window whenever stored data changed. */
  dataVersion: number;
  /** Raised by the header's and the palette's "Import files". */
  importSignal: number;
  /** Files the desktop asked to open, not yet queued. */
  openedFiles: readonly string[];
  onFilesTaken: (paths: string[]) => void;
  featuredIds: ReadonlySet<number>;
  onToggleFeatured: (id: number) => void;
  onOpenDocument: (doc: Document) => void;
  /** Lets the main window re-read its own lists after the table loaded. */
  onReload: () => void;
  /** Stored data changed here (import, tags, delete). */
  onChanged: () => void;
  /** Runs for every imported document (background text extraction). */
  onImported?: (doc: Document) => void;
  renderPdfPage?: PdfPageRenderer;
}

/** The bulk delete question: which documents go (the first few, then how many more). */
function DeleteQuestion({ titles }: { titles: readonly string[] }) {
  const { named, more } = deleteNames(titles);
  return (
    <div className="flex flex-col gap-2">
      <ul aria-label="Documents to delete" className="list-disc space-y-0.5 pl-5">
        {named.map((t, i) => (
          <li key={i} className="break-words font-medium">
            {t}
          </li>
        ))}
        {more > 0 && <li className="list-none text-[var(--lk-muted)]">and {more} more</li>}
      </ul>
      <p>They will be permanently removed from the vault. Copies you already exported and your backups are not affected.</p>
    </div>
  );
}

/** The height of one table row in pixels; rows are rendered on demand. */
export const ROW_HEIGHT = 44;

const DEFAULT_DESCENDING: Record<DocumentSort, boolean> = { addedAt: true, docDate: true, title: false };
const COLUMNS: readonly { sort: DocumentSort; label: string; wide: boolean }[] = [
  { sort: "title", label: "Title", wide: false },
  { sort: "docDate", label: "Doc date", wide: true },
  { sort: "addedAt", label: "Added", wide: true },
];

// The two date columns show only in a wide window.
const GRID = "grid grid-cols-[2rem_2rem_minmax(0,1fr)_9.5rem] min-[960px]:grid-cols-[2rem_2rem_minmax(0,1fr)_10rem_6.5rem_6rem] items-center gap-x-2";
const WIDE_ONLY = "hidden min-[960px]:block";

/** A tag this short keeps its whole chip; longer ones give way first. */
const SHORT_TAG = 8;

/**
 * Shades at the top and bottom of a scrolling box while there is more to see
 * that way: the two covers scroll with the content and hide the shades once an
 * end is reached.
 */
const SCROLL_SHADES = {
  background: [
    "linear-gradient(var(--lk-card) 30%, transparent) center top / 100% 2rem no-repeat local",
    "linear-gradient(transparent, var(--lk-card) 70%) center bottom / 100% 2rem no-repeat local",
    "radial-gradient(farthest-side at 50% 0, color-mix(in srgb, var(--lk-fg) 35%, transparent), transparent) center top / 100% 0.75rem no-repeat scroll",
    "radial-gradient(farthest-side at 50% 100%, color-mix(in srgb, var(--lk-fg) 35%, transparent), transparent) center bottom / 100% 0.75rem no-repeat scroll",
  ].join(", "),
};

const NOT_TYPED = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"]);

/** True when a key press belongs to a field the user types in (a check box is not one). */
export function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.tagName === "TEXTAREA" || target.tagName === "SELECT") return true;
  return target instanceof HTMLInputElement && !NOT_TYPED.has(target.type);
}

const modalOpen = () => document.querySelector('[aria-modal="true"]') !== null;
const toggleKey = (e: { ctrlKey: boolean; metaKey: boolean }) => e.ctrlKey || e.metaKey;

function paths(payload: unknown): string[] {
  const list = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

function BulkTagDialog({ count, onCancel, onApply }: { count: number; onCancel: () => void; onApply: (tags: string[]) => Promise<string | null> }) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const tags = splitTags(text);
  const run = async () => {
    if (busy || tags.length === 0) return;
    setBusy(true);
    setError(null);
    const failure = await onApply(tags);
    setBusy(false);
    setError(failure);
  };
  return (
    <Modal
      title={`Add tags to ${count} documents`}
      onClose={busy ? undefined : onCancel}
      footer={
        <>
          <Button onClick={onCancel} disabled={busy}>
            Cancel
          </Button>
          <Button variant="primary" onClick={() => void run()} disabled={busy || tags.length === 0}>
            {busy ? "Tagging…" : "Add tags"}
          </Button>
        </>
      }
    >
      <UnsavedDraft unsaved={text.trim() !== ""} />
      <Field label="Tags" hint="Comma-separated. Each document keeps its own tags.">
        {(ids) => (
          <TextInput
            {...ids}
            data-autofocus
            placeholder="tag1, tag2"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (keyName(e) === "Enter") {
                e.preventDefault();
                void run();
              }
            }}
          />
        )}
      </Field>
      {error && <ErrorBox className="mt-3">{error}</ErrorBox>}
    </Modal>
  );
}

interface RowActions {
  click: (e: MouseEvent, doc: Document) => void;
  box: (e: MouseEvent, doc: Document) => void;
  star: (doc: Document) => void;
  dragStart: (e: DragEvent, doc: Document) => void;
}

interface DocumentRowProps {
  doc: Document;
  index: number;
  selected: boolean;
  featured: boolean;
  draggable: boolean;
  actions: RowActions;
}

const DocumentRow = memo(function DocumentRow({ doc, index, selected, featured, draggable, actions }: DocumentRowProps) {
  const extra = doc.categories.length - 1;
  return (
    <div
      role="row"
      data-doc-id={doc.id}
      aria-rowindex={index + 2}
      aria-selected={selected}
      draggable={draggable || undefined}
      onDragStart={draggable ? (e) => actions.dragStart(e, doc) : undefined}
      onMouseDown={(e) => {
        if (e.shiftKey) e.preventDefault(); // no page-text selection on Shift+click
      }}
      onClick={(e) => actions.click(e, doc)}
      style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT }}
      className={`${GRID} absolute inset-x-0 cursor-default [contain:size_layout] border-b border-[var(--lk-border)] text-sm ${selected ? "bg-[var(--lk-quiet-bg)]" : "hover:bg-[var(--lk-quiet-bg)]/60"}`}
    >
      <span role="cell" className="flex justify-center">
        <input
          type="checkbox"
          aria-label={`Select ${doc.title}`}
          checked={selected}
          onClick={(e) => {
            e.stopPropagation();
            actions.box(e, doc);
          }}
          onChange={() => {}}
          className="h-4 w-4"
        />
      </span>
      <span role="cell" className="flex justify-center">
        <button
          type="button"
          aria-pressed={featured}
          aria-label={`${featured ? "Unpin from dashboard" : "Feature on dashboard"}: ${doc.title}`}
          title={featured ? "Unpin from dashboard" : "Feature on dashboard"}
          onClick={(e) => {
            e.stopPropagation();
            actions.star(doc);
          }}
          className={`rounded px-1 text-base ${featured ? "text-[var(--lk-accent)]" : "text-[var(--lk-muted)] hover:text-[var(--lk-fg)]"}`}
        >
          <PinIcon filled={featured} width={16} height={16} className="inline-block align-[-2px]" />
        </button>
      </span>
      {/* The title has the cell's whole width; its tags sit on a line of their
          own below it, where each chip gives way (to an ellipsis) before the
          line grows. */}
      <span role="cell" className="flex min-w-0 flex-col justify-center">
        <button type="button" data-focus-key={`doc-${doc.id}`} className="max-w-full min-w-0 truncate text-left leading-5 font-medium hover:underline" title={doc.title}>
          {doc.isFavorite && (
            <span aria-label="Favorite" title="Favorite" className="mr-1 text-[var(--lk-accent)]">
              ★
            </span>
          )}
          {doc.title}
        </button>
        {doc.tags.length > 0 && (
          <span className="flex min-w-0 gap-1 overflow-hidden">
            {doc.tags.slice(0, 3).map((t) => (
              <span key={t} title={`#${t}`} className={`${t.length <= SHORT_TAG ? "shrink-0" : "min-w-[3rem]"} truncate rounded-full border border-[var(--lk-border)] px-1.5 text-xs leading-4 text-[var(--lk-muted)]`}>
                #{t}
              </span>
            ))}
          </span>
        )}
      </span>
      <span role="cell" className="truncate text-[var(--lk-muted)]" title={doc.categories.join(", ")}>
        {doc.category}
        {extra > 0 && ` +${extra}`}
      </span>
      <span role="cell" className={`${WIDE_ONLY} text-[var(--lk-muted)] tabular-nums`}>
        {doc.docDate ?? "—"}
      </span>
      <span role="cell" className={`${WIDE_ONLY} text-[var(--lk-muted)] tabular-nums`}>
        {doc.addedAt.slice(0, 10)}
      </span>
    </div>
  );
});

interface Lists {
  docs: Document[];
  tags: TagCount[];
  counts: CategoryCount[];
  total: number;
}

export function DocumentsTable(props: DocumentsTableProps) {
  const { searchText, dataVersion, importSignal, openedFiles, onFilesTaken, featuredIds, onToggleFeatured, onOpenDocument } = props;
  const api = useApi();
  const alive = useAlive();
  const [lists, setLists] = useState<Lists>({ docs: [], tags: [], counts: [], total: 0 });
  const [loaded, setLoaded] = useState(false);
  const [category, setCategory] = useState<string | null>(null);
  const [tag, setTag] = useState<string | null>(null);
  const [sort, setSort] = useState<DocumentSort>("addedAt");
  const [descending, setDescending] = useState(true);
  const [search, setSearch] = useState(searchText.trim());
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [queue, setQueue] = useState<string[]>([]);
  const [dropping, setDropping] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [tagging, setTagging] = useState(false);
  const latest = useRef(props);
  latest.current = props;
  // When rows go (a delete here or from the drawer), the keyboard's place moves
  // to the row that took theirs, else to the table's heading; never to the page.
  const focus = usePendingFocus();
  const shownOrder = useRef<number[]>([]);
  const deletedFrom = useRef<number | null>(null);

  // The header text reaches the filter a moment after the last key press.
  useEffect(() => {
    const trimmed = searchText.trim();
    const t = setTimeout(() => setSearch(trimmed), trimmed === "" ? 0 : TIMERS.searchDebounceMs);
    return () => clearTimeout(t);
  }, [searchText]);

  // Loading: the four lists together; only the newest answer counts.
  useEffect(() => {
    let stale = false;
    const filter = {
      ...(category !== null ? { category } : {}),
      ...(tag !== null ? { tag } : {}),
      ...(search !== "" ? { search } : {}),
      sort,
      descending,
    };
    Promise.all([api.listDocuments(filter), api.listTags(), api.categoryCounts(), api.documentCount()]).then(
      ([docs, tags, counts, total]) => {
        if (stale) return;
        const listed = new Set(docs.map((d) => d.id));
        const focusedRow = Number((document.activeElement?.closest("[data-doc-id]") as HTMLElement | null)?.dataset.docId ?? NaN);
        const from = deletedFrom.current ?? (listed.has(focusedRow) ? -1 : shownOrder.current.indexOf(focusedRow));
        deletedFrom.current = null;
        if (from >= 0) {
          const next = successorOf(shownOrder.current, from, listed);
          focus.focus(next === null ? "heading" : `doc-${next}`, "heading");
        }
        shownOrder.current = docs.map((d) => d.id);
        setLists({ docs, tags, counts, total });
        setLoaded(true);
        // A bulk action must never reach a row that is no longer listed.
        setSelection((s) => pruneSelection(s, shownOrder.current));
        setError(null);
        latest.current.onReload();
      },
      (e) => {
        if (!stale) setError(normalizeCommandError(e).message);
      },
    );
    return () => {
      stale = true;
    };
  }, [api, category, tag, search, sort, descending, dataVersion]);

  useEffect(() => {
    if (notice === null) return;
    const t = setTimeout(() => setNotice(null), TIMERS.notice.table);
    return () => clearTimeout(t);
  }, [notice]);

  // ---- the import queue
  const enqueue = useCallback((more: readonly string[]) => {
    if (more.length === 0) return;
    setQueue((q) => {
      const next = [...q];
      for (const p of more) if (!next.includes(p)) next.push(p);
      return next.length === q.length ? q : next;
    });
  }, []);

  const dialogShowing = useRef(false);
  const chooseFiles = useCallback(async () => {
    if (dialogShowing.current) return;
    dialogShowing.current = true;
    try {
      const picked = await api.desktop.openDialog({ title: "Import documents", multiple: true });
      if (!alive.current || picked === null) return;
      enqueue(Array.isArray(picked) ? picked : [picked]);
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    } finally {
      dialogShowing.current = false;
    }
  }, [api, alive, enqueue]);

  const firstSignal = useRef(importSignal);
  useEffect(() => {
    if (importSignal === firstSignal.current) return;
    firstSignal.current = importSignal;
    void chooseFiles();
  }, [importSignal, chooseFiles]);

  useEffect(() => {
    if (openedFiles.length === 0) return;
    const taken = [...openedFiles];
    enqueue(taken);
    onFilesTaken(taken);
  }, [openedFiles, enqueue, onFilesTaken]);

  // Files dragged over the window: the desktop tells where they are.
  useEffect(() => {
    const stops: (() => void)[] = [];
    let gone = false;
    const on = (name: "drag://enter" | "drag://over" | "drag://leave" | "drag://drop", handler: (payload: unknown) => void) =>
      api.listen(name, handler).then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => {},
      );
    void on("drag://enter", () => setDropping(true));
    void on("drag://over", () => setDropping(true));
    void on("drag://leave", () => setDropping(false));
    void on("drag://drop", (payload) => {
      setDropping(false);
      enqueue(paths(payload));
    });
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [api, enqueue]);

  // ---- selection
  const order = useMemo(() => lists.docs.map((d) => d.id), [lists.docs]);
  const selectedCount = selection.ids.size;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typingTarget(e.target) || modalOpen()) return;
      if (toggleKey(e) && !e.altKey && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSelection((s) => selectAll(order, s));
      } else if (keyName(e) === "Escape" && selection.ids.size > 0) {
        setSelection(EMPTY_SELECTION);
      } else if (keyName(e) === "Delete" && selection.ids.size > 0) {
        e.preventDefault();
        setConfirmDelete(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [order, selection]);

  // The rows' handlers stay the same between renders (so a scroll re-renders
  // only the rows that came into view); they read the latest state here.
  const now = useRef({ selection, order, onOpenDocument, onToggleFeatured });
  now.current = { selection, order, onOpenDocument, onToggleFeatured };
  const rowActions = useMemo<RowActions>(
    () => ({
      click: (e, doc) => {
        const out = clickRow(now.current.selection, now.current.order, doc.id, { shift: e.shiftKey, toggle: toggleKey(e) });
        if (out.open) now.current.onOpenDocument(doc);
        else setSelection(out.selection);
      },
      box: (e, doc) => setSelection(clickBox(now.current.selection, now.current.order, doc.id, e.shiftKey)),
      star: (doc) => now.current.onToggleFeatured(doc.id),
      dragStart: (e, doc) => {
        const sel = window.getSelection();
        if (sel && !sel.isCollapsed && sel.anchorNode && (e.currentTarget as HTMLElement).contains(sel.anchorNode)) return; // a text drag
        e.preventDefault();
        api.dragDocumentOut(doc.id).catch(() => {});
      },
    }),
    [api],
  );

  // ---- bulk actions
  const runDelete = async () => {
    const ids = selectedInOrder(selection, order);
    const first = order.indexOf(ids[0]);
    setDeleting(true);
    const outcome = await deleteDocuments(api, ids);
    const { failed } = outcome;
    if (!alive.current) return;
    setDeleting(false);
    setConfirmDelete(false);
    setSelection(EMPTY_SELECTION);
    // The selection bar goes with the selection: the keyboard's place is taken up when the list is read again.
    if (failed < ids.length) deletedFrom.current = first;
    else focus.focus("heading");
    const report = deleteReport(ids.length, outcome);
    setError(report.error);
    setNotice(report.notice);
    props.onChanged();
  };

  const exportCopies = async () => {
    const ids = selectedInOrder(selection, order);
    try {
      const dir = await api.desktop.openDialog({ title: "Export to folder", directory: true });
      if (dir === null || !alive.current) return;
      const written = await api.exportDocuments(ids, Array.isArray(dir) ? dir[0] : dir);
      if (!alive.current) return;
      setNotice(exportedNotice(written.length));
      setSelection(EMPTY_SELECTION);
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    }
  };

  const applyTags = async (tags: string[]): Promise<string | null> => {
    const out = await addTagsToDocuments(api, selectedInOrder(selection, order), tags);
    if (!alive.current) return null;
    if (!out.ok) {
      if (out.done > 0) props.onChanged();
      return out.message;
    }
    setTagging(false);
    setSelection(EMPTY_SELECTION);
    props.onChanged();
    return null;
  };

  // ---- drag-out
  const dragOut = capabilities().dragOut;

  const sortBy = (column: DocumentSort) => {
    if (column === sort) setDescending((d) => !d);
    else {
      setSort(column);
      setDescending(DEFAULT_DESCENDING[column]);
    }
  };

  const sortHeader = (col: (typeof COLUMNS)[number]) => (
    <span key={col.sort} role="columnheader" aria-sort={sort === col.sort ? (descending ? "descending" : "ascending") : "none"} className={col.wide ? WIDE_ONLY : ""}>
      <button type="button" onClick={() => sortBy(col.sort)} className="rounded px-1 py-0.5 whitespace-nowrap hover:text-[var(--lk-fg)]">
        {col.label}
        {sort === col.sort && <span aria-hidden="true"> {descending ? "▾" : "▴"}</span>}
      </button>
    </span>
  );

  const countOf = (c: string) => lists.counts.find((x) => x.category === c)?.count ?? 0;
  const { ref: scrollRef, first, last, totalHeight } = useVirtualRows(lists.docs.length, ROW_HEIGHT);
  const filtered = category !== null || tag !== null;
  const allSelected = selectedCount > 0 && selectedCount === lists.docs.length;

  const sideButton = (on: boolean) =>
    `flex w-full items-start justify-between gap-2 rounded-md px-2 py-1 text-left text-sm ${on ? "bg-[var(--lk-accent-bg)] text-[var(--lk-accent-fg)]" : "hover:bg-[var(--lk-quiet-bg)]"}`;

  return (
    <div ref={focus.root} className="relative flex h-[520px] flex-col gap-2" data-testid="documents-table">
      {/* The selection bar lies over the heading row instead of pushing the rows down: a second
          tick must land on the row the pointer was aimed at. */}
      <div className="relative">
      <div className={`flex flex-wrap items-center gap-2 ${selectedCount > 0 ? "invisible" : ""}`}>
        <h2 tabIndex={-1} data-focus-key="heading" className="min-w-0 flex-1 truncate text-base font-semibold">
          {category ?? "All documents"}
          {tag !== null && <span className="font-normal"> · #{tag}</span>}
          {filtered && (
            <Button
              variant="link"
              className="ml-2 text-sm"
              onClick={() => {
                setCategory(null);
                setTag(null);
              }}
            >
              Clear
            </Button>
          )}
        </h2>
        <Button className="!px-3 !py-1.5 text-sm" onClick={() => void chooseFiles()}>
          Import files
        </Button>
      </div>

      {selectedCount > 0 && (
        <div role="toolbar" aria-label="Selected documents" data-testid="selection-bar" className="absolute inset-x-0 top-0 flex min-h-full items-center gap-1.5 overflow-x-auto rounded-lg bg-[var(--lk-quiet-bg)] px-2 py-1 text-sm whitespace-nowrap">
          <span className="mr-1 font-semibold" aria-live="polite">
            {selectedCount} selected
          </span>
          <Button className="!px-2.5 !py-1" onClick={() => setTagging(true)}>
            Add tags
          </Button>
          <Button className="!px-2.5 !py-1" onClick={() => void exportCopies()}>
            Export copies
          </Button>
          <Button className="!px-2.5 !py-1" onClick={() => setConfirmDelete(true)}>
            Delete
          </Button>
          {!allSelected && (
            <Button variant="link" onClick={() => setSelection((s) => selectAll(order, s))}>
              Select all {lists.docs.length}
            </Button>
          )}
          <Button
            variant="link"
            onClick={() => {
              setSelection(EMPTY_SELECTION);
              focus.focus("heading");
            }}
          >
            Clear
          </Button>
        </div>
      )}
      </div>
      {error && <ErrorBox className="!py-2 text-sm">{error}</ErrorBox>}
      {notice && (
        <p role="status" className="rounded-lg border border-[var(--lk-border)] bg-[var(--lk-ok-bg)] px-3 py-1.5 text-sm text-[var(--lk-ok)]">
          {notice}
        </p>
      )}

      <div className="flex min-h-0 flex-1 gap-3">
        <nav aria-label="Document filters" className="w-44 shrink-0 overflow-y-auto pr-1" style={SCROLL_SHADES}>
          <button type="button" aria-pressed={!filtered} className={sideButton(!filtered)} onClick={() => {
            setCategory(null);
            setTag(null);
          }}>
            <span className="min-w-0 break-words">All documents</span>
            {lists.total > 0 && <span className="shrink-0 text-xs leading-5">{lists.total}</span>}
          </button>
          <h3 className="mt-3 mb-1 px-2 text-xs font-semibold tracking-wide text-[var(--lk-muted)] uppercase">Categories</h3>
          <ul>
            {DOCUMENT_CATEGORIES.map((c) => (
              <li key={c}>
                <button type="button" aria-pressed={category === c} className={sideButton(category === c)} onClick={() => setCategory((now) => (now === c ? null : c))}>
                  <span className="min-w-0 break-words">{c}</span>
                  {countOf(c) > 0 && <span className="shrink-0 text-xs leading-5">{countOf(c)}</span>}
                </button>
              </li>
            ))}
          </ul>
          {lists.tags.length > 0 && (
            <>
              <h3 className="mt-3 mb-1 px-2 text-xs font-semibold tracking-wide text-[var(--lk-muted)] uppercase">Tags</h3>
              <ul className="flex flex-wrap gap-1 px-1">
                {lists.tags.map((t) => (
                  <li key={t.id}>
                    <button
                      type="button"
                      aria-pressed={tag === t.name}
                      onClick={() => setTag((now) => (now === t.name ? null : t.name))}
                      className={`rounded-full border px-2 py-0.5 text-xs ${tag === t.name ? "border-[var(--lk-accent-bg)] bg-[var(--lk-accent-bg)] text-[var(--lk-accent-fg)]" : "border-[var(--lk-border)]"}`}
                    >
                      #{t.name} <span className="opacity-80">{t.count}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </nav>

        <div role="table" aria-label="Documents" aria-rowcount={lists.docs.length + 1} className="flex min-w-0 flex-1 flex-col">
          <div role="rowgroup">
            <div role="row" aria-rowindex={1} className={`${GRID} border-b border-[var(--lk-border)] pb-1 text-xs font-semibold text-[var(--lk-muted)]`}>
              {/* Grid cells of their own: a hidden header must not leave the grid. */}
              <span role="columnheader">
                <span className="sr-only">Selected</span>
              </span>
              <span role="columnheader">
                <span className="sr-only">Featured on dashboard</span>
              </span>
              {sortHeader(COLUMNS[0])}
              <span role="columnheader" className="px-1">
                Category
              </span>
              {sortHeader(COLUMNS[1])}
              {sortHeader(COLUMNS[2])}
            </div>
          </div>
          {loaded && lists.docs.length === 0 ? (
            <div className="flex flex-1 flex-col items-center justify-center gap-1 px-4 text-center">
              {lists.total === 0 ? (
                <>
                  <p className="font-semibold">Your vault is empty</p>
                  <p className="max-w-sm text-sm text-[var(--lk-muted)]">Drag files anywhere into this window, or click Import files. Everything is encrypted the moment it enters the vault.</p>
                </>
              ) : (
                <>
                  <p className="font-semibold">Nothing matches these filters</p>
                  <p className="text-sm text-[var(--lk-muted)]">Try clearing the search or filters.</p>
                </>
              )}
            </div>
          ) : (
            <div ref={scrollRef} role="rowgroup" className="relative min-h-0 flex-1 overflow-y-auto [contain:strict]" data-testid="documents-scroll">
              <div style={{ height: totalHeight }} className="relative">
                {lists.docs.slice(first, last).map((doc, k) => (
                  <DocumentRow
                    key={doc.id}
                    doc={doc}
                    index={first + k}
                    selected={selection.ids.has(doc.id)}
                    featured={featuredIds.has(doc.id)}
                    draggable={dragOut && doc.fileBlobPath !== ""}
                    actions={rowActions}
                  />
                ))}
              </div>
            </div>
          )}
        </div>
      </div>

      {dropping && (
        <div aria-hidden="true" className="pointer-events-none fixed inset-0 z-40 flex items-center justify-center bg-[var(--lk-backdrop)]">
          <div className="rounded-2xl border-2 border-dashed border-[var(--lk-accent)] bg-[var(--lk-card)] px-10 py-8 text-center shadow-xl">
            <p className="text-lg font-semibold">Drop to import</p>
            <p className="text-sm text-[var(--lk-muted)]">Files are encrypted as they enter the vault</p>
          </div>
        </div>
      )}

      {queue.length > 0 && (
        <ImportDialog
          paths={queue}
          onClose={() => setQueue([])}
          onImported={(doc) => {
            props.onChanged();
            props.onImported?.(doc);
          }}
          renderPdfPage={props.renderPdfPage}
        />
      )}
      {confirmDelete && (
        <ConfirmDialog
          title={deleteTitle(selectedCount)}
          message={<DeleteQuestion titles={selectedInOrder(selection, order).map((id) => lists.docs.find((d) => d.id === id)?.title ?? "")} />}
          confirmLabel={deleting ? "Deleting…" : "Delete"}
          onCancel={() => !deleting && setConfirmDelete(false)}
          onConfirm={() => !deleting && void runDelete()}
        />
      )}
      {tagging && <BulkTagDialog count={selectedCount} onCancel={() => setTagging(false)} onApply={applyTags} />}
    </div>
  );
}
