import { describe, expect, it } from "vitest";
import { cardById, DASHBOARD_CARDS, defaultLayout, moveVisibleCard, parseDashboardLayout, setCardSize, setCardVisible, type DashboardLayoutEntry } from "./cards";

const ids = (l: DashboardLayoutEntry[]) => l.map((e) => e.id);
const entry = (l: DashboardLayoutEntry[], id: string) => l.find((e) => e.id === id)!;

describe("the card registry", () => {
  it("has eleven cards with unique identifiers; an unknown one gives the first", () => {
    expect(new Set(ids(defaultLayout())).size).toBe(11);
    expect(cardById("nope").id).toBe("featured");
    expect(DASHBOARD_CARDS.filter((c) => c.required).map((c) => c.id)).toEqual(["documents"]);
  });
});

describe("loading a stored layout", () => {
  it.each([
    ["nothing stored", null],
    ["unreadable text", "{not json"],
    ["a number", "42"],
    ["an object", '{"id":"featured"}'],
    ["null", "null"],
  ])("%s gives the defaults", (_l, text) => {
    expect(parseDashboardLayout(text)).toEqual(defaultLayout());
  });

  it("drops garbage, unknown and repeated entries, and appends what is missing", () => {
    const stored = [7, null, "documents", [], { id: 3 }, { id: "ghost", visible: true }, { id: "timeline", visible: true, size: "small" }, { id: "timeline", visible: false, size: "large" }];
    const l = parseDashboardLayout(JSON.stringify(stored));
    expect(ids(l)[0]).toBe("timeline");
    expect(entry(l, "timeline")).toEqual({ id: "timeline", visible: true, size: "small" });
    expect(new Set(ids(l)).size).toBe(11);
    expect(l).toHaveLength(11);
  });

  it("shows a required card the stored layout hides", () => {
    const l = parseDashboardLayout(JSON.stringify([{ id: "documents", visible: false, size: "small" }]));
    expect(entry(l, "documents")).toEqual({ id: "documents", visible: true, size: "small" });
  });

  it.each([
    [{ span: "half" }, "medium"],
    [{ span: "full" }, "large"],
    [{}, "medium"],
    [{ size: "huge", span: "full" }, "large"],
    [{ size: "small", span: "full" }, "small"],
  ])("an entry %j gets size %s", (extra, size) => {
    const l = parseDashboardLayout(JSON.stringify([{ id: "deadlines", visible: true, ...extra }]));
    expect(entry(l, "deadlines").size).toBe(size);
  });

  it("reads visibility as a boolean", () => {
    const l = parseDashboardLayout(JSON.stringify([{ id: "featured", visible: 1 }, { id: "deadlines" }]));
    expect(entry(l, "featured").visible).toBe(true);
    expect(entry(l, "deadlines").visible).toBe(false);
  });

  it("appends cards an older layout lacked: records requests visible, the timeline hidden", () => {
    const old = defaultLayout().filter((e) => e.id !== "recordRequests" && e.id !== "timeline");
    const l = parseDashboardLayout(JSON.stringify(old));
    expect(ids(l).slice(-2)).toEqual(["timeline", "recordRequests"]);
    expect(entry(l, "timeline").visible).toBe(false);
    expect(entry(l, "recordRequests")).toEqual({ id: "recordRequests", visible: true, size: "medium" });
  });
});

describe("editing the layout", () => {
  const L = (spec: string): DashboardLayoutEntry[] => spec.split(" ").map((t) => ({ id: t.replace("-", ""), visible: !t.startsWith("-"), size: "medium" }));
  const show = (l: DashboardLayoutEntry[]) => l.map((e) => (e.visible ? e.id : `-${e.id}`)).join(" ");

  it.each([
    ["third visible onto the first, a hidden card between", "a -h b c", "c", "a", "c -h a b"],
    ["first onto the last", "a b -h c", "a", "c", "b c -h a"],
    ["hidden cards at both ends keep their slots", "-x a b -y c -z", "c", "a", "-x c a -y b -z"],
    ["onto itself", "a b c", "b", "b", "a b c"],
    ["a hidden card is not moved", "a -h b", "h", "a", "a -h b"],
  ])("%s", (_l, start, active, over, end) => {
    expect(show(moveVisibleCard(L(start), active, over))).toBe(end);
  });

  it("resizes, shows and hides; a required card is never hidden", () => {
    let l = defaultLayout();
    l = setCardSize(l, "featured", "small");
    expect(entry(l, "featured").size).toBe("small");
    l = setCardVisible(l, "benefits", true);
    expect(entry(l, "benefits").visible).toBe(true);
    expect(setCardVisible(l, "documents", false)).toBe(l);
  });
});
