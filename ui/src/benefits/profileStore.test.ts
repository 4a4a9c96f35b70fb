import { describe, expect, it } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { payInputFromProfile } from "./payInputs";
import { mergePayProfile, parseServicePeriods, saveServicePeriods } from "./profileStore";

describe("pay input from the stored profile", () => {
  const base = { combined: 70, spouse: false, spouseAa: false, childrenUnder18: 0, childrenSchool: 0, dependentParents: 0, smcLevel: null, smcK: 0 };
  it.each([
    ["nothing stored", null, base],
    ["unreadable text", "{not json", base],
    ["a list, not an object", "[1,2]", base],
    ["an empty SMC level", JSON.stringify({ smcLevel: "" }), base],
    ["an unknown SMC level", JSON.stringify({ smcLevel: "Z" }), base],
    [
      "a full profile, housing entries ignored",
      JSON.stringify({ spouse: true, spouseAa: true, childrenUnder18: 2, childrenSchool: 1, dependentParents: 1, smcLevel: "L 1/2", smcK: 2, bah: { zip: "92101" } }),
      { ...base, spouse: true, spouseAa: true, childrenUnder18: 2, childrenSchool: 1, dependentParents: 1, smcLevel: "L 1/2", smcK: 2 },
    ],
    ["counts of the wrong type", JSON.stringify({ childrenUnder18: "3", childrenSchool: -1, smcK: 1.5 }), base],
    ["A&A without a spouse", JSON.stringify({ spouseAa: true }), base],
  ])("%s", (_label, text, expected) => {
    expect(payInputFromProfile(text, 70)).toEqual(expected);
  });
});

/** A backend whose profile read and write behave like the vault's settings store. */
function storeBackend(initial: string | null) {
  const state = { stored: initial };
  const fake = new FakeBackend()
    .answer("get_pay_profile", () => state.stored)
    .answer("set_pay_profile", (a) => {
      state.stored = a.json as string;
      return null;
    });
  return { fake, state };
}

describe("merging into the stored profile", () => {
  it("replaces whole fields and keeps every other field, known or not", async () => {
    const { fake, state } = storeBackend(JSON.stringify({ spouse: true, bah: { zip: "92101", grade: "E-5", withDependents: true }, futureField: [1] }));
    await mergePayProfile(fake.api, { bah: null, childrenUnder18: 2 });
    expect(JSON.parse(state.stored!)).toEqual({ spouse: true, bah: null, futureField: [1], childrenUnder18: 2 });
  });

  it("starts from an empty profile when nothing or unreadable text is stored", async () => {
    for (const initial of [null, "garbage"]) {
      const { fake, state } = storeBackend(initial);
      await mergePayProfile(fake.api, { vre: { monthlyCents: 81284 } });
      expect(JSON.parse(state.stored!)).toEqual({ vre: { monthlyCents: 81284 } });
    }
  });

  it("writes nothing when the read fails", async () => {
    const fake = new FakeBackend().fail("get_pay_profile", { kind: "database", message: "Database error: disk I/O error" }).answer("set_pay_profile", null);
    await expect(mergePayProfile(fake.api, { spouse: true })).rejects.toMatchObject({ message: "Database error: disk I/O error" });
    expect(fake.callsOf("set_pay_profile")).toEqual([]);
  });

  it("loses neither of two saves started together", async () => {
    const { fake, state } = storeBackend(JSON.stringify({ keep: 1 }));
    await Promise.all([mergePayProfile(fake.api, { spouse: true }), mergePayProfile(fake.api, { bah: { zip: "10001", grade: "E-4", withDependents: false } })]);
    expect(JSON.parse(state.stored!)).toEqual({ keep: 1, spouse: true, bah: { zip: "10001", grade: "E-4", withDependents: false } });
  });

  it("goes on after a failed save", async () => {
    const { fake, state } = storeBackend(null);
    let writes = 0;
    fake.answer("set_pay_profile", (a) => {
      if (++writes === 1) throw { kind: "database", message: "Database error: full" };
      state.stored = a.json as string;
      return null;
    });
    const first = mergePayProfile(fake.api, { spouse: true });
    const second = mergePayProfile(fake.api, { smcK: 1 });
    await expect(first).rejects.toMatchObject({ message: "Database error: full" });
    await second;
    expect(JSON.parse(state.stored!)).toEqual({ smcK: 1 });
  });
});

describe("service periods", () => {
  it.each([
    [null, []],
    ["nope", []],
    ['{"from":"2010-01-01"}', []],
    ['[{"from":"2010-01-01","to":"2012-12-31"},{"from":"2014-03-01"},7]', [{ from: "2010-01-01", to: "2012-12-31" }, { from: "2014-03-01", to: "" }, { from: "", to: "" }]],
  ])("%s reads as %j", (text, expected) => {
    expect(parseServicePeriods(text)).toEqual(expected);
  });

  it("stores quick changes in the order they were made", async () => {
    const fake = new FakeBackend().hold("set_service_periods");
    const saves = [saveServicePeriods(fake.api, [{ from: "2010-01-01", to: "" }]), saveServicePeriods(fake.api, [{ from: "2010-01-01", to: "2012-12-31" }])];
    await new Promise((r) => setTimeout(r, 0));
    // The second write waits for the first to settle.
    expect(fake.callsOf("set_service_periods")).toHaveLength(1);
    fake.settle("set_service_periods", { value: null });
    await saves[0];
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf("set_service_periods").map((a) => JSON.parse(a.json as string))).toEqual([
      [{ from: "2010-01-01", to: "" }],
      [{ from: "2010-01-01", to: "2012-12-31" }],
    ]);
    fake.settle("set_service_periods", { value: null });
    await saves[1];
  });
});
