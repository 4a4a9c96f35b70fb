import { describe, expect, it } from "vitest";
import { isTabKey, keyName } from "./keys";

describe("keyName", () => {
  it.each([
    [{ key: "Tab", code: "Tab" }, "Tab"],
    [{ key: "Unidentified", code: "Tab" }, "Tab"],
    [{ key: "", code: "Tab" }, "Tab"],
    [{ key: "Unidentified", code: "NumpadEnter" }, "Enter"],
    [{ key: "Unidentified", code: "Escape" }, "Escape"],
    [{ key: "Unidentified", code: "Space" }, " "],
    // A letter's place is another letter on another layout: never taken for the name.
    [{ key: "Unidentified", code: "KeyA" }, "Unidentified"],
    [{ key: "q", code: "KeyA" }, "q"],
  ])("%o is %s", (e, name) => {
    expect(keyName(e)).toBe(name);
  });

  it("tells Tab from its name or its place", () => {
    expect(isTabKey({ key: "Unidentified", code: "Tab" })).toBe(true);
    expect(isTabKey({ key: "Tab", code: "" })).toBe(true);
    expect(isTabKey({ key: "Unidentified", code: "KeyT" })).toBe(false);
  });
});
