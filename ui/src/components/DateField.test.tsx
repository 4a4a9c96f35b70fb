// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { todayLocalDate } from "../lib/dates";
import { DateField } from "./DateField";
import { Field } from "./Field";
import { SidePanel } from "./Modal";

afterEach(cleanup);

/** A field under the label "Sent on" whose stored value is shown beside it. */
function Form({ start = "", max }: { start?: string; max?: string }) {
  const [value, setValue] = useState(start);
  return (
    <>
      <Field label="Sent on">{(ids) => <DateField {...ids} value={value} max={max} onChange={setValue} />}</Field>
      <output data-testid="stored">{value}</output>
      <button type="button" onClick={() => setValue("2024-12-31")}>
        Set from outside
      </button>
      <button type="button" onClick={() => setValue("")}>
        Clear from outside
      </button>
    </>
  );
}

const field = () => screen.getByLabelText("Sent on") as HTMLInputElement;
const stored = () => screen.getByTestId("stored").textContent;
const calendarButton = () => screen.getByTitle("Choose date: Sent on");
const key = (k: string, init: { shiftKey?: boolean } = {}) => fireEvent.keyDown(document.activeElement!, { key: k, ...init });
const active = () => (document.activeElement as HTMLElement).getAttribute("data-date");

describe("DateField", () => {
  it.each([
    ["8/20/2025", "2025-08-20", "08/20/2025"],
    ["08/20/2025", "2025-08-20", "08/20/2025"],
    ["08202025", "2025-08-20", "08/20/2025"],
    [" 8-20-2025 ", "2025-08-20", "08/20/2025"],
    ["2/29/2024", "2024-02-29", "02/29/2024"],
    ["12/31/1999", "1999-12-31", "12/31/1999"],
  ])("%j typed is stored as %s and reads %s once left", (typed, value, shown) => {
    render(<Form />);
    fireEvent.change(field(), { target: { value: typed } });
    expect(stored()).toBe(value);
    fireEvent.blur(field());
    expect(field().value).toBe(shown);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(field().getAttribute("aria-invalid")).toBeNull();
  });

  it.each([
    ["2/29/2025", "There is no 02/29/2025 on the calendar."],
    ["13/01/2025", "There is no 13/01/2025 on the calendar."],
    ["04312025", "There is no 04/31/2025 on the calendar."],
    ["8/20/25", "Enter the date as mm/dd/yyyy, for example 08/20/2025."],
    ["2025-08-20", "Enter the date as mm/dd/yyyy, for example 08/20/2025."],
    ["Aug 20", "Enter the date as mm/dd/yyyy, for example 08/20/2025."],
  ])("%j is no date: nothing is stored and leaving the field says why", (typed, message) => {
    render(<Form start="2025-01-02" />);
    fireEvent.change(field(), { target: { value: typed } });
    expect(stored()).toBe("");
    // Not while typing: only once the field is left.
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.blur(field());
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe(message);
    expect(field().value).toBe(typed);
    expect(field().getAttribute("aria-invalid")).toBe("true");
    expect(field().getAttribute("aria-describedby")).toContain(alert.id);
    // Corrected: the sentence goes.
    fireEvent.change(field(), { target: { value: "1/2/2025" } });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(stored()).toBe("2025-01-02");
  });

  it("names its button, and describes it with the field's label", () => {
    render(<Form />);
    expect(screen.getByRole("button", { name: "Choose date", description: "Choose date: Sent on" })).toBe(calendarButton());
  });

  it("shows an empty field as empty, with the hint, and opens no calendar from the field", () => {
    render(<Form />);
    expect(field().value).toBe("");
    expect(field().placeholder).toBe("mm/dd/yyyy");
    expect(field().type).toBe("text");
    field().focus();
    fireEvent.click(field());
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(field().value).toBe("");
    expect(calendarButton().getAttribute("aria-expanded")).toBe("false");
  });

  it("shows a value set from outside, and clears with it", () => {
    render(<Form start="2025-08-20" />);
    expect(field().value).toBe("08/20/2025");
    fireEvent.click(screen.getByRole("button", { name: "Set from outside" }));
    expect(field().value).toBe("12/31/2024");
    fireEvent.click(screen.getByRole("button", { name: "Clear from outside" }));
    expect(field().value).toBe("");
  });

  it("picks a date by keyboard alone, and gives the keyboard back to its button", () => {
    render(<Form start="2025-08-20" />);
    calendarButton().focus();
    // Enter or Space on the button (a button's own click).
    fireEvent.click(calendarButton());
    screen.getByRole("dialog");
    expect(calendarButton().getAttribute("aria-expanded")).toBe("true");
    // The keyboard starts on the field's date.
    expect(active()).toBe("2025-08-20");
    expect(document.activeElement!.getAttribute("aria-selected")).toBe("true");
    const moves: [string, { shiftKey?: boolean }, string][] = [
      ["ArrowRight", {}, "2025-08-21"],
      ["ArrowDown", {}, "2025-08-28"],
      ["ArrowDown", {}, "2025-09-04"],
      ["ArrowLeft", {}, "2025-09-03"],
      ["ArrowUp", {}, "2025-08-27"],
      ["Home", {}, "2025-08-24"],
      ["End", {}, "2025-08-30"],
      ["PageDown", {}, "2025-09-30"],
      ["PageUp", {}, "2025-08-30"],
      ["PageUp", {}, "2025-07-30"],
      ["PageUp", { shiftKey: true }, "2024-07-30"],
      ["PageDown", { shiftKey: true }, "2025-07-30"],
    ];
    for (const [k, mods, to] of moves) {
      key(k, mods);
      expect([k, active()]).toEqual([k, to]);
    }
    expect(screen.getByLabelText<HTMLSelectElement>("Month").value).toBe("7");
    expect(screen.getByLabelText<HTMLSelectElement>("Year").value).toBe("2025");
    key("Enter");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(stored()).toBe("2025-07-30");
    expect(field().value).toBe("07/30/2025");
    expect(document.activeElement).toBe(calendarButton());
  });

  it("a month on from a day the next month lacks is that month's last day", () => {
    render(<Form start="2024-01-31" />);
    fireEvent.click(calendarButton());
    key("PageDown");
    expect(active()).toBe("2024-02-29");
    key("PageDown", { shiftKey: true });
    expect(active()).toBe("2025-02-28");
  });

  it("goes years back with the month and year lists, and picks with Space", () => {
    render(<Form />);
    fireEvent.click(calendarButton());
    // Empty: it opens on today.
    expect(active()).toBe(todayLocalDate());
    fireEvent.change(screen.getByLabelText("Year"), { target: { value: "2019" } });
    fireEvent.change(screen.getByLabelText("Month"), { target: { value: "2" } });
    expect(screen.getByRole("dialog").textContent).toContain("February 2019");
    const day = screen.getByRole("gridcell", { name: "Thursday, February 14, 2019" });
    day.focus();
    key(" ");
    expect(stored()).toBe("2019-02-14");
  });

  it("Escape closes the calendar only, keeps the date and returns to the button", () => {
    render(
      <SidePanel title="Panel" onClose={() => {}}>
        <Form start="2025-08-20" />
      </SidePanel>,
    );
    fireEvent.click(calendarButton());
    key("ArrowRight");
    key("Escape");
    expect(screen.queryByRole("grid")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Panel" })).toBeTruthy();
    expect(stored()).toBe("2025-08-20");
    expect(document.activeElement).toBe(calendarButton());
  });

  it("Tab stays in the open calendar", () => {
    render(<Form start="2025-08-20" />);
    fireEvent.click(calendarButton());
    const day = document.activeElement as HTMLElement;
    // The day is the calendar's last stop, "Previous month" its first.
    key("Tab");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Previous month" }));
    key("Tab", { shiftKey: true });
    expect(document.activeElement).toBe(day);
  });

  it("offers no day after the latest, and a press elsewhere closes it", () => {
    render(<Form max="2025-03-10" />);
    fireEvent.click(calendarButton());
    // Today is later than the latest day: it opens on the latest.
    expect(active()).toBe("2025-03-10");
    key("ArrowRight");
    expect(document.activeElement!.getAttribute("aria-disabled")).toBe("true");
    key("Enter");
    fireEvent.click(document.activeElement!);
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(stored()).toBe("");
    act(() => {
      fireEvent.mouseDown(document.body);
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(stored()).toBe("");
  });
});
