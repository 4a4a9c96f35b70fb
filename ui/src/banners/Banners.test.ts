import { describe, expect, it } from "vitest";
import { backupIsDue, gettingStartedSteps } from "./Banners";

const NOW = new Date(2025, 2, 31, 12, 0, 0);
const ago = (days: number) => new Date(NOW.getTime() - days * 86_400_000 - 60_000).toISOString();

describe("the backup reminder", () => {
  it.each([
    ["no documents, never backed up", 0, null, false],
    ["no documents, an old backup", 0, ago(400), false],
    ["documents, never backed up", 3, null, true],
    ["documents, a backup 30 days old", 3, ago(30), false],
    ["documents, a backup 31 days old", 3, ago(31), true],
    ["documents, a backup today", 3, ago(0), false],
    ["the count unknown", null, null, false],
    ["the last backup unknown", 3, undefined, false],
  ] as const)("%s", (_l, count, last, shown) => {
    expect(backupIsDue(count, last, NOW)).toBe(shown);
  });
});

describe("the getting-started steps", () => {
  it("marks each step from the vault's state", () => {
    const cond = (vaRating: number | null) => ({ id: 1, name: "Tinnitus", isServiceConnected: true, vaRating, bilateralLimb: null });
    expect(gettingStartedSteps(0, [], 0, null).map((s) => s.done)).toEqual([false, false, false, false, false]);
    expect(gettingStartedSteps(2, [cond(null)], 1, null).map((s) => s.done)).toEqual([true, true, true, false, false]);
    expect(gettingStartedSteps(2, [cond(null), cond(10)], 1, "2025-01-01T00:00:00Z").every((s) => s.done)).toBe(true);
  });
});
