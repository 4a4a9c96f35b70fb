// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { RecordRequestsCard } from "../dashboard/cards/RecordsCards";
import { renderWith } from "../testSupport";
import { hiddenBelow, outOfSight, ScrollCueBox } from "./ScrollCueBox";

afterEach(cleanup);

const rect = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 100, width: 100, x: 0, y: top, toJSON() {} }) as DOMRect;

/**
 * Lays out a box `view` pixels high at the page's top, holding the items it
 * finds one under another (`heights` each), scrolled down by `scrollTop`
 * (jsdom lays out nothing of its own).
 */
function layOut(box: HTMLElement, selector: string, heights: number[], view: number, scrollTop = 0, spacing = 0) {
  const total = heights.reduce((a, b) => a + b, spacing);
  box.getBoundingClientRect = () => rect(0, view);
  Object.defineProperty(box, "clientHeight", { configurable: true, value: view });
  Object.defineProperty(box, "scrollHeight", { configurable: true, value: total });
  box.scrollTop = scrollTop;
  let y = -scrollTop;
  box.querySelectorAll<HTMLElement>(selector).forEach((item, i) => {
    const top = y;
    item.getBoundingClientRect = () => rect(top, heights[i]);
    y += heights[i];
  });
}

function list(count: number) {
  const box = document.createElement("div");
  box.innerHTML = Array.from({ length: count }, (_, i) => `<li>${i}</li>`).join("");
  return box;
}

describe("outOfSight", () => {
  it.each([
    ["a list that fits", [40, 40], 100, 0, { above: false, below: 0, more: false }],
    ["one item cut at the bottom, one wholly below", [40, 40, 40, 40], 100, 0, { above: false, below: 2, more: true }],
    ["scrolled to the end", [40, 40, 40, 40], 100, 60, { above: true, below: 0, more: false }],
    ["halfway: above and below", [40, 40, 40, 40, 40], 100, 40, { above: true, below: 2, more: true }],
    // A page taller than the box that fills it is the one being read.
    ["a page taller than the box, then two more", [300, 300, 300], 100, 0, { above: false, below: 2, more: true }],
    ["the rest of a single tall page", [300], 100, 0, { above: false, below: 0, more: true }],
    // A few pixels of spacing under the last item are not "more".
    ["only spacing below", [50, 45], 100, 0, { above: false, below: 0, more: false }, 10],
  ])("%s", (_name, heights, view, scrollTop, expected, spacing = 0) => {
    const box = list(heights.length);
    layOut(box, "li", heights, view, scrollTop, spacing);
    expect(outOfSight(box, "li")).toEqual(expected);
  });

  it("says one item or many", () => {
    expect(hiddenBelow(1, "request", "requests")).toBe("1 more request below. Scroll the list to see it.");
    expect(hiddenBelow(3, "page", "pages", "the previews")).toBe("3 more pages below. Scroll the previews to see them.");
  });
});

describe("ScrollCueBox", () => {
  const cue = (n: number) => (n > 0 ? hiddenBelow(n, "item", "items") : null);

  it("says what is below, as the box's description, until the box is scrolled to its end", () => {
    render(
      <ScrollCueBox label="Things" cue={cue}>
        <ul>
          {[1, 2, 3, 4].map((n) => (
            <li key={n}>Thing {n}</li>
          ))}
        </ul>
      </ScrollCueBox>,
    );
    const region = screen.getByRole("region", { name: "Things" });
    expect(region.tabIndex).toBe(0);
    expect(region.getAttribute("aria-describedby")).toBeNull();
    expect(screen.queryByTestId("scroll-shade-bottom")).toBeNull();

    layOut(region, "li", [40, 40, 40, 40], 100);
    fireEvent.scroll(region);
    const line = screen.getByText("2 more items below. Scroll the list to see them.");
    expect(region.getAttribute("aria-describedby")).toBe(line.id);
    expect(screen.getByTestId("scroll-shade-bottom")).toBeTruthy();
    expect(screen.queryByTestId("scroll-shade-top")).toBeNull();

    layOut(region, "li", [40, 40, 40, 40], 100, 60);
    fireEvent.scroll(region);
    expect(screen.queryByText(/below\. Scroll/)).toBeNull();
    expect(region.getAttribute("aria-describedby")).toBeNull();
    expect(screen.getByTestId("scroll-shade-top")).toBeTruthy();
    expect(screen.queryByTestId("scroll-shade-bottom")).toBeNull();
  });

  it("counts items not on the page yet as below, and measures again when its content changes", () => {
    const { rerender } = render(
      <ScrollCueBox label="Things" cue={cue} notShownYet={5}>
        <ul>
          <li>Thing 1</li>
        </ul>
      </ScrollCueBox>,
    );
    expect(screen.getByText("5 more items below. Scroll the list to see them.")).toBeTruthy();
    const region = screen.getByRole("region", { name: "Things" });
    // New content, laid out before the box renders it: the box reads it without a scroll.
    const proto = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      if (this === region) return rect(0, 100);
      if (this.tagName === "LI") return rect(Number(this.dataset.top), 40);
      return proto.call(this);
    };
    try {
      rerender(
        <ScrollCueBox label="Things" cue={cue}>
          <ul>
            {[0, 40, 80, 120].map((top) => (
              <li key={top} data-top={top}>
                Thing at {top}
              </li>
            ))}
          </ul>
        </ScrollCueBox>,
      );
      expect(screen.getByText("2 more items below. Scroll the list to see them.")).toBeTruthy();
    } finally {
      HTMLElement.prototype.getBoundingClientRect = proto;
    }
  });
});

describe("records requests list", () => {
  it("is a named box that counts the requests below it", async () => {
    const requests = [1, 2, 3, 4, 5].map((id) => ({ id, what: `Request ${id}`, source: "VA", requestedOn: "2025-01-02", reference: null, status: "waiting", receivedOn: null }));
    const fake = new FakeBackend().answer("list_record_requests", requests);
    renderWith(fake, <RecordRequestsCard dataVersion={0} onChanged={() => {}} now={() => new Date("2025-02-01T12:00:00")} />);
    const region = await screen.findByRole("region", { name: "Records requests" });
    await act(async () => {
      layOut(region, "li", [90, 90, 90, 90, 90], 400);
      fireEvent.scroll(region);
    });
    expect(screen.getByText("1 more request below. Scroll the list to see it.")).toBeTruthy();
  });
});
