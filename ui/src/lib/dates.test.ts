// Run under two time zones with different daylight-saving dates (the page-unit
// suite sets TZ): every expectation below holds in any zone.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  buildMonthGrid,
  daysSinceDate,
  daysUntilDate,
  formatLocalDate,
  formatLocalDateTime,
  localDatetimeToUtcIso,
  todayLocalDate,
  toLocalDatetimeInput,
} from "./dates";

/** Local noon of a calendar date in whatever zone the suite runs in. */
const localNoon = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12, 0, 0);
const localAt = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min, 0);

afterEach(() => vi.useRealTimers());

describe("day counts across daylight-saving changes", () => {
  // Spring and autumn changes of 2025 in New York (Mar 9, Nov 2) and Berlin (Mar 30, Oct 26).
  const changes: [string, number, number][] = [
    ["US spring", 3, 9],
    ["US autumn", 11, 2],
    ["EU spring", 3, 30],
    ["EU autumn", 10, 26],
  ];
  it.each(changes)("%s: tomorrow is 1 day away, at any hour of today", (_label, month, day) => {
    const tomorrow = `2025-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
    for (const hour of [0, 1, 3, 12, 23]) {
      const now = localAt(2025, month, day - 1, hour, 30);
      expect(daysUntilDate(tomorrow, now)).toBe(1);
      expect(daysUntilDate(`${tomorrow}T09:00:00Z`, now)).toBe(1);
      expect(daysSinceDate(todayLocalDate(now), localAt(2025, month, day, hour, 30))).toBe(1);
    }
    expect(daysUntilDate(tomorrow, localNoon(2025, month, day + 7))).toBe(-7);
  });

  it("counts a week and a year across both changes", () => {
    expect(daysUntilDate("2025-03-31", localNoon(2025, 3, 1))).toBe(30);
    expect(daysUntilDate("2026-01-01", localNoon(2025, 1, 1))).toBe(365);
    expect(daysSinceDate("2025-01-01", localNoon(2026, 1, 1))).toBe(365);
  });

  it("days since a time counts whole 24-hour periods", () => {
    const now = new Date("2025-03-10T12:00:00Z");
    expect(daysSinceDate(new Date(now.getTime() - 30 * 3600_000).toISOString(), now)).toBe(1);
    expect(daysSinceDate(new Date(now.getTime() - 23 * 3600_000).toISOString(), now)).toBe(0);
  });

  it.each([
    ["", null, null],
    ["soon", null, null],
    ["2025-13", null, null],
  ])("%j has no date", (text, until, since) => {
    expect(daysUntilDate(text, localNoon(2025, 1, 1))).toBe(until);
    expect(daysSinceDate(text, localNoon(2025, 1, 1))).toBe(since);
  });

  it("uses the real clock by default", () => {
    vi.useFakeTimers();
    vi.setSystemTime(localAt(2025, 3, 8, 23, 59));
    expect(todayLocalDate()).toBe("2025-03-08");
    expect(daysUntilDate("2025-03-09")).toBe(1);
  });
});

describe("date and time texts", () => {
  it("pads the local date", () => {
    expect(todayLocalDate(localAt(2025, 1, 5, 0, 0))).toBe("2025-01-05");
    expect(todayLocalDate(localAt(2025, 12, 31, 23, 59))).toBe("2025-12-31");
  });

  it("formats a date prefix as that calendar day and leaves other text alone", () => {
    expect(formatLocalDate("2025-03-09")).toBe(localNoon(2025, 3, 9).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }));
    expect(formatLocalDate("2025-03-09T23:59:00Z")).toContain("9");
    expect(formatLocalDate("next week")).toBe("next week");
    expect(formatLocalDateTime("not a time")).toBe("not a time");
    expect(formatLocalDateTime("2025-03-09T15:04:00Z")).not.toBe("2025-03-09T15:04:00Z");
  });

  it.each([
    [2025, 3, 9, 2, 30],
    [2025, 3, 30, 3, 15],
    [2025, 11, 2, 1, 30],
    [2025, 10, 26, 2, 45],
    [2025, 7, 4, 23, 59],
  ])("a date-time input round-trips through UTC (%i-%i-%i %i:%i)", (y, m, d, h, min) => {
    const iso = localAt(y, m, d, h, min).toISOString();
    const input = toLocalDatetimeInput(iso);
    expect(input).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/);
    expect(localDatetimeToUtcIso(input)).toBe(iso);
    expect(localDatetimeToUtcIso(input)).toMatch(/\.000Z$/);
  });

  it("refuses unparseable input values", () => {
    expect(toLocalDatetimeInput("")).toBe("");
    expect(toLocalDatetimeInput("garbage")).toBe("");
    expect(localDatetimeToUtcIso("2025-03-09")).toBe("");
  });
});

describe("buildMonthGrid", () => {
  it("lays out months from Sunday with padding", () => {
    const feb = buildMonthGrid(2025, 2); // starts on a Saturday, 28 days
    expect(feb.length).toBe(5);
    expect(feb[0]).toEqual([null, null, null, null, null, null, "2025-02-01"]);
    expect(feb[4]).toEqual(["2025-02-23", "2025-02-24", "2025-02-25", "2025-02-26", "2025-02-27", "2025-02-28", null]);
    const leap = buildMonthGrid(2024, 2).flat().filter(Boolean);
    expect(leap.at(-1)).toBe("2024-02-29");
    const march = buildMonthGrid(2025, 3).flat(); // the month of both spring changes
    expect(march.filter(Boolean).length).toBe(31);
    expect(march.length % 7).toBe(0);
  });
});
