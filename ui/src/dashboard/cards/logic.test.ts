import { describe, expect, it } from "vitest";
import type { Condition, SymptomEntry } from "../../bridge";
import { parsePayProfile } from "../../benefits/payInputs";
import { housingLine, housingPins } from "./benefitsSummary";
import { describeDeadline } from "./deadlines";
import { requestStanding } from "./requests";
import { buildTimeline, groupByYear, resolveEntryCondition, sortTimeline } from "./timeline";
import { entriesOfSymptom, readClaimTracker, readSymptomTracker, STANDARD_CLAIM_STAGES, trackedNamed, withStandardStages } from "./trackers";

// Noon local time on 10 March 2025 (the day after the US spring change).
const NOW = new Date(2025, 2, 10, 12, 0, 0);
const inDays = (n: number) => {
  const d = new Date(2025, 2, 10 + n, 12);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

describe("claim date labels", () => {
  it.each([
    ["filed", false, 1, "filing date is in the future", "plain"],
    ["filed", false, 0, "Filed today", "emphasis"],
    ["filed", false, -1, "Filed 1 day ago", "emphasis"],
    ["filed", false, -45, "Filed 45 days ago", "emphasis"],
    ["filed", true, -45, "Decided", "plain"],
    ["due", false, -1, "overdue 1 day", "overdue"],
    ["due", false, -3, "overdue 3 days", "overdue"],
    ["due", false, 0, "due today", "overdue"],
    ["due", false, 1, "in 1 day", "soon"],
    ["due", false, 14, "in 14 days", "soon"],
    ["due", false, 15, "in 15 days", "plain"],
    ["due", true, -3, "handled", "plain"],
  ])("%s (done %s) %i days away: %s", (kind, done, days, text, tone) => {
    expect(describeDeadline({ kind, done, dueDate: inDays(days) }, NOW)).toEqual({ text, tone });
  });

  it("a date that can't be read has no label", () => {
    expect(describeDeadline({ kind: "due", done: false, dueDate: "soon" }, NOW)).toBeNull();
  });
});

describe("records request standing", () => {
  it.each([
    ["waiting", inDays(-1), "1 day"],
    ["waiting", inDays(-30), "30 days"],
    ["waiting", inDays(3), "0 days"],
    ["partial", inDays(-30), "Partly received"],
    ["denied", inDays(-30), "Denied"],
  ])("%s sent %s reads %s", (status, requestedOn, text) => {
    expect(requestStanding({ status, requestedOn }, NOW)).toBe(text);
  });
});

describe("claim tracker", () => {
  it("adds only the standard stages not already there, in order", () => {
    const held = [{ id: "a", label: "Complete", date: "2025-01-02", done: true }];
    let n = 0;
    const next = withStandardStages(held, () => `new${++n}`);
    expect(next[0]).toBe(held[0]);
    expect(next.slice(1).map((s) => s.label)).toEqual(STANDARD_CLAIM_STAGES.slice(0, 7));
    expect(next.slice(1).every((s) => s.date === "" && !s.done && s.id.startsWith("new"))).toBe(true);
    // Exact labels only: a different case is another stage.
    expect(withStandardStages([{ id: "b", label: "complete", date: "", done: false }])).toHaveLength(9);
    expect(withStandardStages(next)).toEqual(next);
  });

  it.each([
    [null, 0],
    ["", 0],
    ['{"stages":[]}', 0],
    ['{"stages":[{"id":"x1","label":"Initial review","date":"2025-02-01","done":true,"note":"kept"}]}', 1],
  ])("reads %j", (text, count) => {
    const read = readClaimTracker(text);
    expect(read.readable).toBe(true);
    if (read.readable) expect(read.items).toHaveLength(count);
  });

  it("keeps fields it doesn't know and fills the missing ones", () => {
    const read = readClaimTracker('{"stages":[{"label":"Initial review","note":"kept"}]}');
    expect(read.readable && read.items[0]).toMatchObject({ label: "Initial review", date: "", done: false, note: "kept" });
    expect(read.readable && read.items[0].id).toMatch(/^[0-9a-z]{7}$/);
  });

  it.each(["not json", "[]", '{"stages":{}}', '{"stages":[{"date":"2025-01-01"}]}', '{"stages":["Claim received"]}', '{"stages":[{"label":"x","done":"yes"}]}'])("%j is unreadable and kept as it is", (text) => {
    expect(readClaimTracker(text)).toEqual({ readable: false, text });
  });
});

describe("symptom tracker", () => {
  const entry = (id: number, condition: string | null, entryDate: string, createdAt: string): SymptomEntry => ({
    id,
    entryDate,
    createdAt,
    editedAt: null,
    condition,
    relatedConditionId: null,
    severity: null,
    description: "",
    impact: null,
    durationHours: null,
  });

  it("matches names trimmed and ignoring case", () => {
    const read = readSymptomTracker('{"symptoms":[{"id":"1","name":"Back pain","createdAt":"2025-01-01T00:00:00Z"}]}');
    expect(read.readable).toBe(true);
    if (!read.readable) return;
    expect(trackedNamed(read.items, "  BACK PAIN ")?.id).toBe("1");
    expect(trackedNamed(read.items, "Back")).toBeUndefined();
    expect(readSymptomTracker('{"symptoms":[{"id":"1"}]}').readable).toBe(false);
  });

  it("lists a symptom's entries newest first, equal dates by creation", () => {
    const list = [
      entry(1, "back pain", "2025-03-01", "2025-03-01T10:00:00Z"),
      entry(2, " Back Pain ", "2025-03-05", "2025-03-05T08:00:00Z"),
      entry(3, "Back pain", "2025-03-05", "2025-03-05T09:00:00Z"),
      entry(4, "Knee", "2025-03-06", "2025-03-06T09:00:00Z"),
      entry(5, null, "2025-03-07", "2025-03-07T09:00:00Z"),
    ];
    expect(entriesOfSymptom("Back pain", list).map((e) => e.id)).toEqual([3, 2, 1]);
  });
});

describe("benefits summary housing line", () => {
  const profile = { bah: { zip: "22201", grade: "E-6", withDependents: false }, giBill: { zip: "98101", start: "2025-08-25", end: "2025-12-12", pct: 60 }, vre: { monthlyCents: 100824 } };

  it("shows VR&E first, then the GI Bill, then BAH", () => {
    const all = housingPins(profile);
    expect(housingLine(all, 250000, 300000)).toEqual({ label: "VR&E subsistence", cents: 100824, sub: "Chapter 31 subsistence allowance" });
    const noVre = housingPins({ ...profile, vre: null });
    const gi = housingLine(noVre, 250000, 300001);
    expect(gi).toMatchObject({ label: "GI Bill housing", cents: 180001 });
    expect(gi?.sub).toMatch(/^School term .+ to .+ · 60% eligibility$/);
    expect(housingLine(housingPins({ bah: profile.bah }), 250000, null)).toEqual({ label: "BAH", cents: 250000, sub: "22201 · E-6 no deps" });
  });

  it("a failed lookup drops its line only; a missing percent is 100; a damaged pin is none", () => {
    expect(housingLine(housingPins({ ...profile, vre: null }), 250000, null)?.label).toBe("BAH");
    expect(housingLine(housingPins({ bah: profile.bah }), null, null)).toBeNull();
    expect(housingLine(housingPins(parsePayProfile('{"giBill":{"zip":"98101","start":"2025-08-25","end":"2025-12-12"}}')), null, 300000)?.cents).toBe(300000);
    expect(housingPins(parsePayProfile('{"bah":{"zip":""},"vre":{"monthlyCents":"lots"},"giBill":{"zip":"98101"}}'))).toEqual({ bah: null, giBill: null, vreCents: null });
  });
});

describe("timeline", () => {
  const cond = (id: number, name: string): Condition => ({ id, name, isServiceConnected: true, vaRating: null, bilateralLimb: null });
  const conditions = [cond(1, "Tinnitus"), cond(2, "Back Pain"), cond(3, "back pain"), cond(4, " Knee strain ")];

  it.each([
    [{ relatedConditionId: 9, condition: "Tinnitus" }, 9],
    [{ relatedConditionId: null, condition: " Tinnitus " }, 1],
    [{ relatedConditionId: null, condition: "tinnitus" }, 1],
    [{ relatedConditionId: null, condition: "knee strain" }, 4],
    [{ relatedConditionId: null, condition: "Back Pain" }, 2],
    [{ relatedConditionId: null, condition: "back pain" }, 3],
    [{ relatedConditionId: null, condition: "BACK PAIN" }, null],
    [{ relatedConditionId: null, condition: "Migraine" }, null],
    [{ relatedConditionId: null, condition: null }, null],
  ])("resolves %j to %s", (entry, id) => {
    expect(resolveEntryCondition(entry, conditions)).toBe(id);
  });

  it("builds dated items only, marks what is upcoming, and sorts and groups them", () => {
    const items = buildTimeline(
      {
        documents: [
          { id: 1, title: "DD-214", category: "DD-214 / Separation Docs", docDate: "2012-06-30", relatedConditionId: null } as never,
          { id: 2, title: "Undated", category: "Other", docDate: null, relatedConditionId: null } as never,
        ],
        entries: [{ id: 3, entryDate: "2025-03-01", createdAt: "", condition: null, relatedConditionId: null, severity: 6, description: "Flare-up" } as never],
        appointments: [{ id: 4, title: "C&P exam", apptType: "C&P", location: null, scheduledAt: new Date(2025, 2, 11, 9).toISOString(), relatedConditionId: 2 } as never],
        deadlines: [
          { id: 5, title: "Evidence", dueDate: inDays(0), kind: "due", source: "letter", done: false } as never,
          { id: 6, title: "Claim", dueDate: "2024-11-02", kind: "filed", source: null, done: false } as never,
        ],
        conditions,
      },
      NOW,
    );
    expect(items.map((i) => i.key).sort()).toEqual(["appt-4", "date-5", "date-6", "doc-1", "journal-3"]);
    const byKey = Object.fromEntries(items.map((i) => [i.key, i]));
    expect(byKey["journal-3"]).toMatchObject({ title: "Symptom note", subtitle: "6/10 · Flare-up", conditionId: null });
    expect(byKey["appt-4"]).toMatchObject({ dateISO: "2025-03-11", subtitle: "C&P", upcoming: true, conditionId: 2 });
    expect(byKey["date-5"]).toMatchObject({ subtitle: "Due · letter", upcoming: true, open: null });
    expect(byKey["date-6"]).toMatchObject({ subtitle: "Filed", upcoming: false });
    const newest = sortTimeline(items, false).map((i) => i.key);
    expect(newest).toEqual(["appt-4", "date-5", "journal-3", "date-6", "doc-1"]);
    expect(sortTimeline(items, true).map((i) => i.key)).toEqual([...newest].reverse());
    expect(groupByYear(sortTimeline(items, false)).map((g) => [g.year, g.items.length])).toEqual([
      ["2025", 3],
      ["2024", 1],
      ["2012", 1],
    ]);
  });
});
