// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createElement as h, useLayoutEffect, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { keepPlaceOfFocused, successorOf, usePendingFocus } from "./usePendingFocus";

describe("usePendingFocus", () => {
  afterEach(cleanup);

  // "Add" asks for the new item "b"; the list read again (with "b") comes back
  // while the page drawn just before it has still to run its effects, as a
  // fast answer can in the window.
  function List() {
    const focus = usePendingFocus();
    const [items, setItems] = useState(["a"]);
    const [asked, setAsked] = useState(false);
    useLayoutEffect(() => {
      if (!asked) return;
      setItems(["a", "b"]);
      focus.settle();
      // Once, when the request has been drawn.
    }, [asked]);
    return h(
      "div",
      { ref: focus.root },
      ...items.map((i) => h("button", { key: i, "data-focus-key": i }, i)),
      h(
        "button",
        {
          key: "add",
          "data-focus-key": "add",
          onClick: () => {
            focus.focus("b", "add", false);
            setAsked(true);
          },
        },
        "add",
      ),
    );
  }

  it("waits for the page that shows the settled list before giving way to the fallback", () => {
    render(h(List));
    fireEvent.click(screen.getByText("add"));
    expect(document.activeElement?.textContent).toBe("b");
  });
});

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
