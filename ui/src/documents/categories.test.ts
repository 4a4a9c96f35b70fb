import { describe, expect, it } from "vitest";
import { normalizeCategories, pickCategory } from "./categories";

describe("category picks", () => {
  it.each([
    { name: "Other while three are chosen leaves only Other", from: ["Financial", "VA Medical Records", "Nexus Letters / DBQs"], pick: "Other", want: ["Other"] },
    { name: "removing the last chosen gives Other", from: ["Financial"], pick: "Financial", want: ["Other"] },
    { name: "another category replaces Other", from: ["Other"], pick: "Financial", want: ["Financial"] },
    { name: "picks stay in table order", from: ["Financial"], pick: "DD-214 / Separation Docs", want: ["DD-214 / Separation Docs", "Financial"] },
    { name: "an unknown name changes nothing", from: ["Financial"], pick: "Medical", want: ["Financial"] },
  ])("$name", ({ from, pick, want }) => expect(pickCategory(from, pick)).toEqual(want));

  it("a stored list keeps known categories in table order, or Other", () => {
    expect(normalizeCategories(["Financial", "Medical", "DD-214 / Separation Docs"])).toEqual(["DD-214 / Separation Docs", "Financial"]);
    expect(normalizeCategories(["Medical"])).toEqual(["Other"]);
  });
});
