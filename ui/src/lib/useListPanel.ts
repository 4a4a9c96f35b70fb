// A side panel's list whose form takes the list's place (a new item, or an edit)
// and whose items go after a confirmation. The list is read when the panel
// appears, again whenever the way to read it changes (a filter), and after a
// save or a delete; a failed read shows its message. Where the keyboard focus
// goes afterwards: after a save, to the saved item once the list read again
// shows it, else to the "New" button; after a cancel, to the edited item's
// "Edit" or to "New"; after a delete, to "New".
import { useCallback, useEffect, useState } from "react";
import { normalizeCommandError } from "../bridge";
import { useAlive } from "./useAlive";
import { usePendingFocus } from "./usePendingFocus";

/** What the panel shows: the list, or the form for a new item or for an edit (with what the edit was opened for). */
export type ListPanelView<T, X> = { kind: "list" } | { kind: "new" } | { kind: "edit"; item: T; extra: X };

export interface ListPanelOptions<T, R> {
  /** Reads what the panel shows; a new function (keep it in useCallback) reads again. */
  read: () => Promise<R>;
  /** Shows what was read. */
  show: (read: R) => void;
  /** Called after every successful read. */
  onDataChanged: () => void;
  /** Deletes the item on the native side. */
  remove: (item: T) => Promise<unknown>;
  /**
   * Names the "data-focus-key"s: for "entry", "new-entry" on the "New" button,
   * "entry-ID" on an item and "edit-ID" on its "Edit".
   */
  focusName: string;
  startWithNew?: boolean;
}

export function useListPanel<T extends { id: number }, R, X = null>({ read, show, onDataChanged, remove, focusName, startWithNew = false }: ListPanelOptions<T, R>) {
  const alive = useAlive();
  const focus = usePendingFocus();
  const [view, setView] = useState<ListPanelView<T, X>>(startWithNew ? { kind: "new" } : { kind: "list" });
  const [pendingDelete, setPendingDelete] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const newKey = `new-${focusName}`;

  const load = useCallback(() => {
    return read().then(
      (r) => {
        if (!alive.current) return;
        show(r);
        setError(null);
        onDataChanged();
      },
      (e) => alive.current && setError(normalizeCommandError(e).message),
    );
    // show and onDataChanged may change on every render (onDataChanged is the
    // main window's).
  }, [read, alive]);

  useEffect(() => {
    void load();
  }, [load]);

  const confirmDelete = async () => {
    const item = pendingDelete;
    setPendingDelete(null);
    if (!item) return;
    try {
      await remove(item);
      if (alive.current) await load();
      if (alive.current) focus.focus(newKey);
    } catch (e) {
      if (alive.current) setError(normalizeCommandError(e).message);
    }
  };

  return {
    view,
    /** Holds the panel's keyed controls (its root element's ref); also for the panel's own focus moves. */
    focus,
    /** The panel's failure line: a read's, a delete's, or one the panel sets. */
    error,
    setError,
    openNew: () => setView({ kind: "new" }),
    edit: (item: T, extra: X) => setView({ kind: "edit", item, extra }),
    /** The form saved `saved`: the list comes back and is read again. */
    saved(saved: T) {
      setView({ kind: "list" });
      focus.focus(`${focusName}-${saved.id}`, newKey, false);
      void load().finally(focus.settle);
    },
    /** The form was cancelled. */
    cancelled() {
      setView({ kind: "list" });
      focus.focus(view.kind === "edit" ? `edit-${view.item.id}` : newKey, newKey);
    },
    /** The item whose delete waits for the user's confirmation. */
    pendingDelete,
    askDelete: (item: T) => setPendingDelete(item),
    cancelDelete: () => setPendingDelete(null),
    confirmDelete,
  };
}
