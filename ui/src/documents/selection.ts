// The documents table's selection: a set of document ids plus the anchor (the
// row toggled last), changed by clicks with Shift and Ctrl (Cmd on macOS) in
// the rows' current order. Pure functions: the table keeps the state and passes
// the listed ids, so a range never reaches a row that is not shown.

export interface Selection {
  readonly ids: ReadonlySet<number>;
  /** The row toggled last; null when nothing was toggled or it left the list. */
  readonly anchor: number | null;
}

export const EMPTY_SELECTION: Selection = { ids: new Set(), anchor: null };

export interface ClickKeys {
  shift: boolean;
  /** Ctrl, or Cmd on macOS. */
  toggle: boolean;
}

/** What a click on a row asks for: open the document, or the new selection. */
export type RowClickOutcome = { open: true } | { open: false; selection: Selection };

function toggled(sel: Selection, id: number): Selection {
  const ids = new Set(sel.ids);
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { ids, anchor: id };
}

/** The ids from the anchor to `id` in `order`, both included; null without a usable anchor. */
function range(order: readonly number[], anchor: number | null, id: number): number[] | null {
  if (anchor === null) return null;
  const a = order.indexOf(anchor);
  const b = order.indexOf(id);
  if (a < 0 || b < 0) return null;
  return order.slice(Math.min(a, b), Math.max(a, b) + 1);
}

/**
 * A click on a row (not on its box): a plain click opens the document; Ctrl
 * toggles the row; Shift selects the range from the anchor, added to the
 * selection when Ctrl is held too, else in its place. Shift without a usable
 * anchor toggles the row.
 */
export function clickRow(sel: Selection, order: readonly number[], id: number, keys: ClickKeys): RowClickOutcome {
  if (keys.shift) {
    const span = range(order, sel.anchor, id);
    if (!span) return { open: false, selection: toggled(sel, id) };
    const ids = keys.toggle ? new Set(sel.ids) : new Set<number>();
    for (const x of span) ids.add(x);
    return { open: false, selection: { ids, anchor: sel.anchor } };
  }
  if (keys.toggle) return { open: false, selection: toggled(sel, id) };
  return { open: true };
}

/** A click on a row's box: toggles it; with Shift the range from the anchor is added. */
export function clickBox(sel: Selection, order: readonly number[], id: number, shift: boolean): Selection {
  const span = shift ? range(order, sel.anchor, id) : null;
  if (!span) return toggled(sel, id);
  const ids = new Set(sel.ids);
  for (const x of span) ids.add(x);
  return { ids, anchor: sel.anchor };
}

/** Every listed row. */
export function selectAll(order: readonly number[], sel: Selection): Selection {
  return { ids: new Set(order), anchor: sel.anchor };
}

/**
 * The selection kept to the listed rows: run whenever the list reloads, so
 * that a bulk action never reaches a document that is no longer shown.
 * Returns `sel` itself when nothing changes.
 */
export function pruneSelection(sel: Selection, listed: readonly number[]): Selection {
  const shown = new Set(listed);
  const anchor = sel.anchor !== null && shown.has(sel.anchor) ? sel.anchor : null;
  let dropped = false;
  for (const id of sel.ids) if (!shown.has(id)) dropped = true;
  if (!dropped && anchor === sel.anchor) return sel;
  return { ids: new Set([...sel.ids].filter((id) => shown.has(id))), anchor };
}

/** The selected ids in the rows' order. */
export function selectedInOrder(sel: Selection, order: readonly number[]): number[] {
  return order.filter((id) => sel.ids.has(id));
}
