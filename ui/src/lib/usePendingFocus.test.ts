// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { keepPlaceOfFocused, successorOf } from "./usePendingFocus";

describe("successorOf", () => {
  it.each([
    ["the next one still listed", [1, 2, 3, 4], 1, [1, 3, 4], 3],
    ["past several that went", [1, 2, 3, 4], 1, [1, 4], 4],
    ["the one before when all after went", [1, 2, 3], 1, [1], 1],
    ["none when the list is empty", [1, 2], 0, [], null],
  ])("%s", (_name, old, from, left, expected) => {
    expect(successorOf(old, from, new Set(left))).toBe(expected);
  });
});

describe("keepPlaceOfFocused", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  const buttons = () => {
    document.body.innerHTML = "<div><button>A</button><button>B</button><button disabled>C</button><button>D</button></div>";
    return [...document.querySelectorAll("button")];
  };
  // The watch reads removals as they are reported, on the microtask queue.
  const settle = () => Promise.resolve();

  it("gives the focus to the next usable control when the focused one goes", async () => {
    const [, b] = buttons();
    b.focus();
    keepPlaceOfFocused("button:not([disabled])");
    b.remove();
    await settle();
    expect(document.activeElement?.textContent).toBe("D");
  });

  it("leaves the focus alone once it moved elsewhere, or after stop", async () => {
    const [a, b, , d] = buttons();
    b.focus();
    keepPlaceOfFocused("button");
    a.focus();
    b.remove();
    await settle();
    expect(document.activeElement).toBe(a);

    d.focus();
    const stop = keepPlaceOfFocused("button");
    stop();
    d.remove();
    await settle();
    expect(document.activeElement).toBe(document.body);
  });
});
