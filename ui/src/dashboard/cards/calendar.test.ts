// Run under two time zones with different daylight-saving dates (the page-unit
// suite sets TZ): every expectation below holds in any zone.
import { describe, expect, it } from "vitest";
import type { Appointment } from "../../bridge";
import { buildMonthGrid } from "../../lib/dates";
import { countByLocalDate, stepMonth, upcomingAppointments, weekDates, weekHeading } from "./calendar";

const localAt = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min, 0);
const appt = (id: number, scheduledAt: string): Appointment => ({ id, title: `A${id}`, apptType: null, location: null, scheduledAt, notesBefore: null, notesAfter: null, relatedConditionId: null });

/** Seven consecutive calendar dates, checked without the code under test. */
function expectConsecutive(days: string[], first: string) {
  expect(days).toHaveLength(7);
  const [y, m, d] = first.split("-").map(Number);
  days.forEach((day, i) => {
    const expected = new Date(Date.UTC(y, m - 1, d + i)).toISOString().slice(0, 10);
    expect(day).toBe(expected);
  });
}

describe("week strip across daylight-saving changes", () => {
  // Each week begins on the Sunday of a change: New York (Mar 9, Nov 2 2025) and Berlin (Mar 30, Oct 26 2025).
  const weeks: [string, number, number][] = [
    ["US spring", 3, 9],
    ["US autumn", 11, 2],
    ["EU spring", 3, 30],
    ["EU autumn", 10, 26],
  ];
  it.each(weeks)("%s: every hour of the week shows the same seven days", (_label, month, sunday) => {
    const first = `2025-${String(month).padStart(2, "0")}-${String(sunday).padStart(2, "0")}`;
    for (let day = 0; day < 7; day++) {
      for (const hour of [0, 1, 2, 3, 12, 23]) {
        const now = localAt(2025, month, sunday + day, hour, 30);
        expectConsecutive(weekDates(0, now), first);
      }
    }
  });

  it.each(weeks)("%s: stepping a week back and forth crosses the change by whole days", (_label, month, sunday) => {
    const now = localAt(2025, month, sunday + 3, 0, 15);
    const prev = weekDates(-1, now);
    const next = weekDates(1, now);
    expectConsecutive(prev, new Date(Date.UTC(2025, month - 1, sunday - 7)).toISOString().slice(0, 10));
    expectConsecutive(next, new Date(Date.UTC(2025, month - 1, sunday + 7)).toISOString().slice(0, 10));
    // Fifty-two weeks on is the same weekday, whatever changes lie between.
    expect(new Date(`${weekDates(52, now)[0]}T12:00:00Z`).getUTCDay()).toBe(0);
  });

  it.each([
    [["2025-12-28", "2026-01-03"], "December 28, 2025 – January 3, 2026"],
    [["2025-03-09", "2025-03-15"], "March 9–15, 2025"],
    [["2025-03-30", "2025-04-05"], "March 30 – April 5, 2025"],
  ])("heading of %j", ([a, b], heading) => {
    expect(weekHeading(a, b)).toBe(heading);
  });

  it("the week of New Year shows both years", () => {
    const days = weekDates(0, localAt(2026, 1, 1, 9));
    expect(weekHeading(days[0], days[6])).toBe("December 28, 2025 – January 3, 2026");
  });
});

describe("month grid and appointment days", () => {
  it.each([
    [2025, 3],
    [2025, 10],
    [2025, 11],
  ])("%i-%i: days in order, one cell each, weeks from Sunday", (year, month) => {
    const grid = buildMonthGrid(year, month);
    const days = grid.flat().filter((d): d is string => d !== null);
    expect(days[0]).toBe(`${year}-${String(month).padStart(2, "0")}-01`);
    expectConsecutive(days.slice(0, 7), days[0]);
    expect(new Set(days).size).toBe(days.length);
    const firstSunday = grid[0].indexOf(days[0]);
    expect(firstSunday).toBe(new Date(year, month - 1, 1, 12).getDay());
  });

  it("steps months across years", () => {
    expect(stepMonth({ year: 2025, month: 12 }, 1)).toEqual({ year: 2026, month: 1 });
    expect(stepMonth({ year: 2025, month: 1 }, -1)).toEqual({ year: 2024, month: 12 });
    expect(stepMonth({ year: 2025, month: 3 }, -15)).toEqual({ year: 2023, month: 12 });
  });

  it("counts an appointment on its local date: 23:30 on the last day of a month, and on change nights", () => {
    const list = [
      appt(1, localAt(2025, 10, 31, 23, 30).toISOString()),
      appt(2, localAt(2025, 3, 9, 0, 30).toISOString()),
      appt(3, localAt(2025, 3, 30, 23, 59).toISOString()),
      appt(4, localAt(2025, 10, 31, 8).toISOString()),
      appt(5, "not a time"),
    ];
    const counts = countByLocalDate(list);
    expect(Object.fromEntries(counts)).toEqual({ "2025-10-31": 2, "2025-03-09": 1, "2025-03-30": 1 });
  });

  it("upcoming: from now on, soonest first", () => {
    const now = localAt(2025, 3, 9, 12);
    const list = [appt(1, localAt(2025, 3, 10, 9).toISOString()), appt(2, localAt(2025, 3, 9, 11).toISOString()), appt(3, now.toISOString()), appt(4, localAt(2025, 3, 9, 13).toISOString())];
    expect(upcomingAppointments(list, now).map((a) => a.id)).toEqual([3, 4, 1]);
  });
});
