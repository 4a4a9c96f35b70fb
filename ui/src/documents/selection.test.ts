import { describe, expect, it } from "vitest";
import { clickBox, clickRow, EMPTY_SELECTION, pruneSelection, selectAll, type Selection } from "./selection";

const ORDER = [10, 20, 30, 40, 50];
const sel = (ids: number[], anchor: number | null): Selection => ({ ids: new Set(ids), anchor });
const ids = (s: Selection) => [...s.ids].sort((a, b) => a - b);

describe("row clicks", () => {
  const cases: { name: string; start: Selection; id: number; shift: boolean; toggle: boolean; want: number[] | "open"; anchor?: number | null }[] = [
    { name: "a plain click opens the document and keeps the selection", start: sel([10], 10), id: 30, shift: false, toggle: false, want: "open" },
    { name: "Ctrl toggles a row on and makes it the anchor", start: sel([10], 10), id: 30, shift: false, toggle: true, want: [10, 30], anchor: 30 },
    { name: "Ctrl toggles a selected row off", start: sel([10, 30], 30), id: 10, shift: false, toggle: true, want: [30], anchor: 10 },
    { name: "Shift without an earlier toggle toggles only that row", start: EMPTY_SELECTION, id: 30, shift: true, toggle: false, want: [30], anchor: 30 },
    { name: "Shift replaces the selection with the range from the anchor", start: sel([10, 50], 20), id: 40, shift: true, toggle: false, want: [20, 30, 40], anchor: 20 },
    { name: "Shift selects upwards as well", start: sel([40], 40), id: 20, shift: true, toggle: false, want: [20, 30, 40], anchor: 40 },
    { name: "Shift+Ctrl adds the range to the selection", start: sel([10, 50], 20), id: 40, shift: true, toggle: true, want: [10, 20, 30, 40, 50], anchor: 20 },
    { name: "Shift with an anchor that left the list toggles", start: sel([30], 99), id: 40, shift: true, toggle: false, want: [30, 40], anchor: 40 },
  ];
  it.each(cases)("$name", ({ start, id, shift, toggle, want, anchor }) => {
    const out = clickRow(start, ORDER, id, { shift, toggle });
    if (want === "open") {
      expect(out).toEqual({ open: true });
      return;
    }
    expect(out.open).toBe(false);
    if (out.open) return;
    expect(ids(out.selection)).toEqual(want);
    expect(out.selection.anchor).toBe(anchor);
  });

  it("follows the rows' current order, not the ids", () => {
    const out = clickRow(sel([50], 50), [50, 10, 40, 20], 40, { shift: true, toggle: false });
    expect(!out.open && ids(out.selection)).toEqual([10, 40, 50]);
  });
});

describe("box clicks", () => {
  it.each([
    { name: "toggles on", start: EMPTY_SELECTION, id: 20, shift: false, want: [20], anchor: 20 },
    { name: "toggles off", start: sel([20, 30], 30), id: 20, shift: false, want: [30], anchor: 20 },
    { name: "with Shift adds the range", start: sel([50], 20), id: 40, shift: true, want: [20, 30, 40, 50], anchor: 20 },
    { name: "with Shift and no anchor toggles", start: EMPTY_SELECTION, id: 40, shift: true, want: [40], anchor: 40 },
  ])("$name", ({ start, id, shift, want, anchor }) => {
    const out = clickBox(start, ORDER, id, shift);
    expect(ids(out)).toEqual(want);
    expect(out.anchor).toBe(anchor);
  });
});

describe("after the list reloads", () => {
  it("keeps only the listed rows and drops an anchor that left", () => {
    const out = pruneSelection(sel([10, 30, 50], 50), [10, 20, 30]);
    expect(ids(out)).toEqual([10, 30]);
    expect(out.anchor).toBeNull();
  });

  it("gives the same selection back when every row is still listed", () => {
    const start = sel([10, 30], 30);
    expect(pruneSelection(start, ORDER)).toBe(start);
  });

  it("select all takes exactly the listed rows", () => {
    expect(ids(selectAll([20, 40], sel([10], 10)))).toEqual([20, 40]);
  });
});
