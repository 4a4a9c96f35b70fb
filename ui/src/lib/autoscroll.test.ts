// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { autoscrollStep, findScrollable, installMiddleClickAutoscroll } from "./autoscroll";

describe("middle-click autoscroll", () => {
  it.each([
    [0, 0],
    [12, 0],
    [-12, 0],
    [13, 0.14],
    [-13, -0.14],
    [112, 14],
  ])("moves %s px from the origin: %s px a frame", (d, step) => {
    expect(autoscrollStep(d)).toBeCloseTo(step, 10);
  });

  it("does nothing on a page with nothing to scroll", () => {
    document.body.innerHTML = '<div id="x" style="overflow:auto">short</div>';
    expect(findScrollable(document.getElementById("x"))).toBeNull();
    const remove = installMiddleClickAutoscroll();
    const down = new MouseEvent("mousedown", { button: 1, bubbles: true, cancelable: true });
    document.getElementById("x")!.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(false);
    expect(document.body.style.cursor).toBe("");
    remove();
  });

  it("starts over a scrollable element and stops on Escape", () => {
    document.body.innerHTML = '<div id="box" style="overflow-y:auto"><p id="in">text</p></div>';
    const box = document.getElementById("box")!;
    Object.defineProperty(box, "scrollHeight", { value: 500 });
    Object.defineProperty(box, "clientHeight", { value: 100 });
    expect(findScrollable(document.getElementById("in"))).toBe(box);
    const remove = installMiddleClickAutoscroll();
    const down = new MouseEvent("mousedown", { button: 1, bubbles: true, cancelable: true, clientX: 50, clientY: 50 });
    document.getElementById("in")!.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    expect(document.body.style.cursor).toBe("all-scroll");
    expect(document.body.lastElementChild?.getAttribute("style")).toContain("z-index: 2147483647");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(document.body.style.cursor).toBe("");
    expect(document.body.lastElementChild?.id).toBe("box");
    remove();
  });
});
