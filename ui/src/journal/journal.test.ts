import { describe, expect, it } from "vitest";
import type { SymptomEntry } from "../bridge";
import { buildMonthGrid } from "../lib/dates";
import { entryRecord, exportFilter, heatMap, initialFormValues, journalPdfName, listHeading, severityTone, severityTrend, stepMonth, type EntryFormValues } from "./journal";

function entry(id: number, entryDate: string, severity: number | null = null, over: Partial<SymptomEntry> = {}): SymptomEntry {
  return { id, entryDate, createdAt: `${entryDate}T10:00:00Z`, editedAt: null, condition: null, relatedConditionId: null, severity, description: "d", impact: null, durationHours: null, ...over };
}

const cells = (year: number, month: number, entries: SymptomEntry[]) =>
  new Map(
    heatMap(buildMonthGrid(year, month), entries)
      .flat()
      .filter((c) => c !== null)
      .map((c) => [c!.day, c!]),
  );

describe("heat map", () => {
  // The busiest day has 4 entries: 1 → 0.44, 2 → 0.63, 3 → 0.81 (strong), 4 → 1.
  const march = [
    ...[1, 2, 3, 4].map((i) => entry(i, "2025-03-10")),
    ...[5, 6, 7].map((i) => entry(i, "2025-03-11")),
    entry(8, "2025-03-12"),
    entry(9, "2025-03-12"),
    entry(10, "2025-03-13"),
    entry(11, "2025-02-28"),
    entry(12, "2025-04-01"),
  ];

  it.each([
    ["2025-03-10", 4, 1, true, "2025-03-10: 4 entries"],
    ["2025-03-11", 3, 0.81, true, "2025-03-11: 3 entries"],
    ["2025-03-12", 2, 0.63, false, "2025-03-12: 2 entries"],
    ["2025-03-13", 1, 0.44, false, "2025-03-13: 1 entry"],
    ["2025-03-14", 0, 0, false, "2025-03-14: 0 entries"],
  ])("%s: %i entries at opacity %f", (day, count, opacity, strong, title) => {
    const c = cells(2025, 3, march).get(day)!;
    expect([c.count, c.opacity, c.strong, c.title]).toEqual([count, opacity, strong, title]);
  });

  it("counts only the shown month's days, and a lone entry is at full strength", () => {
    const march1 = cells(2025, 3, [entry(1, "2025-03-31"), ...[2, 3, 4, 5, 6].map((i) => entry(i, "2025-04-02"))]);
    expect(march1.get("2025-03-31")).toMatchObject({ count: 1, opacity: 1, strong: true });
    expect(march1.has("2025-04-02")).toBe(false);
  });

  it("an entry without severity still counts", () => {
    expect(cells(2025, 3, [entry(1, "2025-03-05", null)]).get("2025-03-05")!.count).toBe(1);
  });

  it.each([
    [2025, 1, -1, 2024, 12],
    [2024, 12, 1, 2025, 1],
    [2025, 6, 1, 2025, 7],
    [2025, 6, -1, 2025, 5],
  ] as const)("%i-%i stepped by %i is %i-%i", (y, m, d, ey, em) => {
    expect(stepMonth(y, m, d)).toEqual({ year: ey, month: em });
  });
});

describe("severity trend", () => {
  it.each([
    [[], "No rated entries yet — add severity to journal entries to see a trend."],
    [[entry(1, "2025-03-01", null), entry(2, "2025-03-02", 4)], "Add at least two rated entries to see a trend."],
    [[entry(1, "not a date", 4), entry(2, "2025-03-02", 4)], "Add at least two rated entries to see a trend."],
  ])("too few points: %#", (entries, message) => {
    expect(severityTrend(entries).message).toBe(message);
  });

  it("places points by time and severity and sorts them", () => {
    const t = severityTrend([entry(1, "2025-03-11", 1), entry(2, "2025-03-01", 10), entry(3, "2025-03-06", 5), entry(4, "2025-03-07", null)]);
    expect(t.points.map((p) => [p.date, Math.round(p.x * 10) / 10, Math.round(p.y * 10) / 10])).toEqual([
      ["2025-03-01", 22, 8],
      ["2025-03-06", 247, 60.2],
      ["2025-03-11", 472, 102],
    ]);
    expect(t.caption).toBe("3 rated entries · avg 5.3/10 · trend ↓ (latest 1/10)");
  });

  it.each([
    [3, 7, "↑"],
    [7, 3, "↓"],
    [5, 5, "→"],
  ])("from %i to %i the arrow is %s", (a, z, arrow) => {
    expect(severityTrend([entry(1, "2025-03-01", a), entry(2, "2025-03-02", z)]).caption).toContain(`trend ${arrow} (latest ${z}/10)`);
  });

  it("two entries on one day stay apart from the axis without dividing by zero", () => {
    const t = severityTrend([entry(1, "2025-03-01", 2), entry(2, "2025-03-01", 8)]);
    expect(t.points.map((p) => p.x)).toEqual([22, 22]);
  });
});

describe("list texts", () => {
  it.each([
    [null, null, 1, "1 entry"],
    [null, null, 0, "0 entries"],
    [null, "Knee", 2, "Knee: 2 entries"],
    ["2025-03-04", "Knee", 2, /^Entries on /],
  ] as const)("heading %#", (day, condition, n, expected) => {
    expect(listHeading(day, condition, n)).toMatch(expected);
  });

  it.each([
    [10, "red"],
    [8, "red"],
    [7, "orange"],
    [5, "orange"],
    [4, "yellow"],
    [3, "yellow"],
    [2, "green"],
    [1, "green"],
  ] as const)("severity %i is %s", (s, tone) => expect(severityTone(s)).toBe(tone));
});

describe("entry form", () => {
  const base: EntryFormValues = { entryDate: "2025-03-01", condition: { kind: "none" }, rate: false, severity: 5, description: " Pain ", impact: " ", duration: "" };

  it.each([
    ["an empty description", { description: "  \n " }, "Please describe the symptoms.", "description"],
    ["a negative duration", { duration: "-1" }, "Duration must be a positive number of hours.", "duration"],
    ["a duration that is not a number", { duration: "four" }, "Duration must be a positive number of hours.", "duration"],
    ["a date after today", { entryDate: "2025-03-10" }, "The date of symptoms can't be later than today.", "entryDate"],
    ["no date", { entryDate: "" }, "Please pick the date of the symptoms.", "entryDate"],
  ])("refuses %s", (_, patch, message, field) => {
    expect(entryRecord({ ...base, ...patch }, "2025-03-09")).toEqual({ error: message, field });
  });

  it.each([
    ["switch off: no severity, trimmed texts", {}, { severity: null, description: "Pain", impact: null, durationHours: null, condition: null, relatedConditionId: null }],
    ["switch on", { rate: true, severity: 8 }, { severity: 8 }],
    ["half hours and zero", { duration: "0" }, { durationHours: 0 }],
    ["a duration", { duration: "2.5", impact: " Missed work " }, { durationHours: 2.5, impact: "Missed work" }],
    ["a condition", { condition: { kind: "id", id: 4 } }, { relatedConditionId: 4, condition: null }],
    ["the older free text kept", { condition: { kind: "legacy", text: "back ache" } }, { relatedConditionId: null, condition: "back ache" }],
  ] as const)("sends %s", (_, patch, expected) => {
    const out = entryRecord({ ...base, ...(patch as Partial<EntryFormValues>) }, "2025-03-01");
    expect("record" in out && out.record).toMatchObject({ entryDate: "2025-03-01", ...expected });
  });

  it("editing keeps the stored date, the older free text and the rating", () => {
    const v = initialFormValues(entry(1, "2019-01-02", 6, { condition: "back ache", durationHours: 1.5 }), "2025-03-09");
    expect(v).toMatchObject({ entryDate: "2019-01-02", condition: { kind: "legacy", text: "back ache" }, rate: true, severity: 6, duration: "1.5" });
    expect(initialFormValues(entry(1, "2019-01-02", null, { condition: "Knee", relatedConditionId: 3 }), "x")).toMatchObject({ condition: { kind: "id", id: 3 }, rate: false, severity: 5 });
    expect(initialFormValues(null, "2025-03-09")).toMatchObject({ entryDate: "2025-03-09", rate: false, severity: 5, condition: { kind: "none" } });
  });
});

describe("export", () => {
  it.each([
    [null, "2025-01-01", "", { from: "2025-01-01" }],
    [3, "", "", { relatedConditionId: 3 }],
    [null, "", "", {}],
    [2, "2025-01-01", "2025-02-01", { relatedConditionId: 2, from: "2025-01-01", to: "2025-02-01" }],
  ])("filter %#", (c, from, to, expected) => {
    expect(exportFilter(c, from, to)).toEqual(expected);
  });

  it.each([
    ["", "Symptom Journal.pdf"],
    ["  Jane Doe ", "Symptom Journal - Jane Doe.pdf"],
  ])("file name for %j", (name, file) => expect(journalPdfName(name)).toBe(file));
});
