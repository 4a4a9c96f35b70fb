// The benefits panel's own arithmetic. Run under two time zones with different
// daylight-saving dates (the page-unit suite sets TZ): every expectation holds
// in any zone.
import { describe, expect, it } from "vitest";
import { findCoverageGaps, monthIndex, monthLabel } from "./coverage";
import { lookUpVreSubsistence, PAY_GRADES, prorateTermHousing } from "./housing";

describe("term housing prorated by calendar month", () => {
  it.each([
    // start, end, monthly cents → full, partial, total cents
    ["a fall term with two partial months", "2025-08-20", "2025-12-15", 300000, 3, 2, 116129 + 3 * 300000 + 145161],
    ["inside one 30-day month", "2025-06-03", "2025-06-17", 300000, 0, 1, 150000],
    ["a single day", "2025-02-10", "2025-02-10", 280000, 0, 1, 10000],
    ["one whole month", "2025-09-01", "2025-09-30", 300000, 1, 0, 300000],
    ["a leap February whole", "2024-02-01", "2024-02-29", 290000, 1, 0, 290000],
    ["a leap February short a day", "2024-02-01", "2024-02-28", 290000, 0, 1, 280000],
    ["across a year end", "2025-12-16", "2026-01-15", 310000, 0, 2, 160000 + 150000],
    // Months that hold a daylight-saving change in the US (Mar 9, Nov 2 2025) or
    // in Europe (Mar 30, Oct 26 2025): still whole, still the same day counts.
    ["March whole across the spring change", "2025-03-01", "2025-03-31", 310000, 1, 0, 310000],
    ["October and November whole across the autumn changes", "2025-10-01", "2025-11-30", 300000, 2, 0, 600000],
    ["half of March around both spring changes", "2025-03-08", "2025-03-31", 310000, 0, 1, 240000],
    ["the day after the US autumn change to month end", "2025-11-03", "2025-11-30", 300000, 0, 1, 280000],
    ["a zero rate", "2025-01-01", "2025-03-15", 0, 2, 1, 0],
  ])("%s", (_label, start, end, monthly, full, partial, total) => {
    expect(prorateTermHousing(start, end, monthly)).toEqual({ fullMonths: full, partialMonths: partial, totalCents: total });
  });

  it.each([
    ["start after end", "2025-12-15", "2025-08-20"],
    ["an empty date", "", "2025-08-20"],
    ["not a date", "2025-8-20", "2025-12-15"],
    ["no such day", "2025-02-30", "2025-03-15"],
  ])("gives no estimate for %s", (_label, start, end) => {
    expect(prorateTermHousing(start, end, 300000)).toBeNull();
  });
});

describe("VR&E subsistence", () => {
  it.each([
    ["full", 0, 81284],
    ["full", 1, 100824],
    ["full", 2, 118815],
    ["full", 4, 118815 + 2 * 8658],
    ["three", 0, 61076],
    ["three", 3, 88832 + 6660],
    ["half", 2, 59516],
    ["half", 6, 59516 + 4 * 4442],
    ["full", -1, 81284],
    ["unknown", 1, 100824],
  ])("%s-time with %i dependants is %i cents", (enrollment, dependants, cents) => {
    expect(lookUpVreSubsistence(enrollment, dependants)).toBe(cents);
  });
});

describe("coverage gaps", () => {
  const m = (text: string) => monthIndex(text)!;
  it.each([
    [
      "two gaps around two documents; a short start is none",
      [{ from: "2010-01-01", to: "2012-12-31" }],
      ["2010-03-15", "2011-02-01"],
      [
        ["2010-03", "2011-02"],
        ["2011-02", "2012-12"],
      ],
    ],
    ["no document: the whole period", [{ from: "2015-01-10", to: "2015-07-02" }], [], [["2015-01", "2015-07"]]],
    ["no document, five months: no gap", [{ from: "2015-01-10", to: "2015-06-30" }], [], []],
    ["end before start is skipped", [{ from: "2015-01-01", to: "2013-01-01" }], [], []],
    ["start and end in one month is skipped", [{ from: "2015-01-01", to: "2015-01-31" }], [], []],
    ["an end still being typed is skipped", [{ from: "2015-01-01", to: "" }], [], []],
    ["documents outside the period close no gap", [{ from: "2015-01-01", to: "2016-01-01" }], ["2014-12-31", "2016-02-01"], [["2015-01", "2016-01"]]],
    ["unsorted months are sorted", [{ from: "2015-01-01", to: "2016-01-01" }], ["2015-12-01", "2015-04-01", "2015-08-01"], []],
    [
      "periods in their own order",
      [
        { from: "2020-01-01", to: "2021-01-01" },
        { from: "2001-01-01", to: "2001-09-01" },
      ],
      ["2020-07-01"],
      [
        ["2020-01", "2020-07"],
        ["2020-07", "2021-01"],
        ["2001-01", "2001-09"],
      ],
    ],
  ])("%s", (_label, periods, docDates, expected) => {
    const gaps = findCoverageGaps(periods, docDates.map(m));
    expect(gaps).toEqual(expected.map(([from, to]) => ({ from: m(from), to: m(to) })));
  });

  it("reads month indexes from the leading year and month only", () => {
    expect(monthIndex("2011-02-28T23:30:00-05:00")).toBe(2011 * 12 + 1);
    expect(monthIndex("2011-13-01")).toBeNull();
    expect(monthIndex("Feb 2011")).toBeNull();
    expect(monthIndex(null)).toBeNull();
  });

  it("labels a month by its short name and year", () => {
    expect(monthLabel(m("2011-02-01"))).toBe(new Date(2011, 1, 1).toLocaleDateString(undefined, { year: "numeric", month: "short" }));
    expect(monthLabel(m("2011-02-01"))).toMatch(/2011/);
    expect(monthLabel(m("2010-12-01"))).not.toMatch(/\b1\b/);
  });
});

it("offers the 27 pay grades in order", () => {
  expect(PAY_GRADES.slice(0, 3)).toEqual(["E-1", "E-2", "E-3"]);
  expect(PAY_GRADES.slice(8, 17)).toEqual(["E-9", "W-1", "W-2", "W-3", "W-4", "W-5", "O-1E", "O-2E", "O-3E"]);
  expect(PAY_GRADES.at(-1)).toBe("O-10");
  expect(PAY_GRADES).toHaveLength(27);
});
