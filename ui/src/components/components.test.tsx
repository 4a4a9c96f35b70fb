// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { renderWith } from "../testSupport";
import { TextInput } from "./Field";
import { ConfirmDialog, Modal, SidePanel, useDialogFocus, useUnsavedDraft } from "./Modal";
import { TextSizeControl, ThemeControl } from "./Preferences";

beforeEach(() => {
  localStorage.clear();
  window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
});
afterEach(cleanup);

describe("TextSizeControl", () => {
  it.each([
    ["95", "Normal text (100%)"],
    ["110", "Normal text (100%)"],
    ["175", "Extra large text (150%)"],
  ])("stored %s highlights %s", (stored, name) => {
    localStorage.setItem("tamrick.zoom", stored);
    renderWith(new FakeBackend(), <TextSizeControl />);
    const pressed = screen.getAllByRole("button").filter((b) => b.getAttribute("aria-pressed") === "true");
    expect(pressed.map((b) => b.getAttribute("aria-label"))).toEqual([name]);
  });

  it("applies a preset through the window's zoom and highlights it, even when the zoom fails", async () => {
    const fake = new FakeBackend().fail("plugin:webview|set_webview_zoom", "not allowed");
    renderWith(fake, <TextSizeControl />);
    const large = screen.getByRole("button", { name: "Large text (125%)" });
    expect(large.getAttribute("title")).toBe("Large (125%)");
    fireEvent.click(large);
    expect(large.getAttribute("aria-pressed")).toBe("true");
    await waitFor(() => expect(fake.callsOf("plugin:webview|set_webview_zoom")).toEqual([{ value: 1.25 }]));
    expect(localStorage.getItem("tamrick.zoom")).toBe("125");
  });
});

describe("ThemeControl", () => {
  it("stores and applies the choice", () => {
    renderWith(new FakeBackend(), <ThemeControl />);
    fireEvent.click(screen.getByRole("button", { name: "Dark" }));
    expect(localStorage.getItem("tamrick.theme")).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(screen.getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});

describe("time fields", () => {
  // What the stylesheet reads: an empty field's parts are hidden while it is
  // marked empty and not being typed in.
  const marks = (el: HTMLElement) => [el.hasAttribute("data-empty"), el.hasAttribute("data-editing")];

  function Controlled({ type, start, onKeyDown }: { type: "time"; start: string; onKeyDown?: () => void }) {
    const [value, setValue] = useState(start);
    return <TextInput aria-label="When" type={type} value={value} onChange={(e) => setValue(e.target.value)} onKeyDown={onKeyDown} />;
  }

  it.each([["time", "09:00"]] as const)("a %s field is marked empty in every state but while it is typed in", (type, date) => {
    const keys = vi.fn();
    render(<Controlled type={type} start="" onKeyDown={keys} />);
    const field = screen.getByLabelText("When");
    expect(marks(field)).toEqual([true, false]);
    // The keyboard passes through and leaves: nothing typed, but the field
    // draws its focus ring while it has the keyboard.
    expect(field.hasAttribute("data-focused")).toBe(false);
    fireEvent.focus(field);
    expect(field.hasAttribute("data-focused")).toBe(true);
    fireEvent.keyDown(field, { key: "Tab" });
    expect(marks(field)).toEqual([true, false]);
    fireEvent.blur(field);
    expect(field.hasAttribute("data-focused")).toBe(false);
    // Typed in: the parts show; a whole date shows, focused or not.
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key: "0" });
    expect(marks(field)).toEqual([true, true]);
    expect(keys).toHaveBeenCalledTimes(2);
    fireEvent.change(field, { target: { value: date } });
    expect(marks(field)).toEqual([false, true]);
    fireEvent.blur(field);
    expect(marks(field)).toEqual([false, false]);
    // Cleared with Backspace (the engine's value turns ""), then left.
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key: "Backspace" });
    fireEvent.change(field, { target: { value: "" } });
    expect(marks(field)).toEqual([true, true]);
    fireEvent.blur(field);
    expect(marks(field)).toEqual([true, false]);
    // Focused again (as a refused form does): still empty-looking.
    fireEvent.focus(field);
    expect(marks(field)).toEqual([true, false]);
  });

  it("a field whose value the caller does not hold follows what is entered", () => {
    render(<TextInput type="time" aria-label="At" defaultValue="" />);
    const field = screen.getByLabelText("At");
    expect(marks(field)).toEqual([true, false]);
    fireEvent.change(field, { target: { value: "09:00" } });
    expect(marks(field)).toEqual([false, false]);
  });

  it("other fields carry no marks", () => {
    render(<TextInput aria-label="Name" value="" onChange={() => {}} />);
    const field = screen.getByLabelText("Name");
    fireEvent.keyDown(field, { key: "a" });
    expect(marks(field)).toEqual([false, false]);
  });
});

/** A bare dialog box: its controls only, no Close button before them. */
function BareBox({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box, () => {});
  return (
    <div ref={box} role="dialog">
      {children}
    </div>
  );
}

describe("an option group at a dialog's end", () => {
  // Tab leaves an option group from whichever button has the focus, so the
  // trap takes any button of a group at either end for that end.
  it("Tab wraps from any button of a group that ends the dialog; a group in the middle lets Tab on", () => {
    render(
      <Modal title="Choose" onClose={() => {}}>
        <label>
          <input type="radio" name="front" aria-label="front one" />
        </label>
        <label>
          <input type="radio" name="front" aria-label="front two" />
        </label>
        <button>middle</button>
        <label>
          <input type="radio" name="mode" aria-label="erase" />
        </label>
        <label>
          <input type="radio" name="mode" aria-label="remove" />
        </label>
      </Modal>,
    );
    const close = screen.getByRole("button", { name: "Close" });
    for (const name of ["erase", "remove"]) {
      screen.getByLabelText(name).focus();
      fireEvent.keyDown(document, { key: "Tab" });
      expect(document.activeElement).toBe(close);
    }
    // The first control is the Close button; a group in the middle moves on as usual.
    screen.getByLabelText("front two").focus();
    const tab = fireEvent.keyDown(document, { key: "Tab" });
    expect(tab).toBe(true);
    expect(document.activeElement).toBe(screen.getByLabelText("front two"));
  });

  it("Shift+Tab wraps from any button of a group that opens the dialog", () => {
    render(
      <BareBox>
        <input type="radio" name="kind" aria-label="one" />
        <input type="radio" name="kind" aria-label="two" />
        <button>done</button>
      </BareBox>,
    );
    screen.getByLabelText("two").focus();
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "done" }));
  });
});

describe("dialogs", () => {
  function Harness({ kind }: { kind: "modal" | "panel" | "fixed" }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Open</button>
        {open && kind === "modal" && (
          <Modal title="Box" onClose={() => setOpen(false)}>
            <input aria-label="first" />
            <button>last</button>
          </Modal>
        )}
        {open && kind === "panel" && (
          <SidePanel title="Panel" onClose={() => setOpen(false)}>
            <p>content</p>
          </SidePanel>
        )}
        {open && kind === "fixed" && (
          <Modal title="Busy">
            <p>working</p>
          </Modal>
        )}
      </>
    );
  }

  it("a modal takes the focus, keeps Tab inside, closes on Escape and gives the focus back", () => {
    renderWith(new FakeBackend(), <Harness kind="modal" />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Box" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    screen.getByRole("button", { name: "last" }).focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "last" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("the backdrop closes a modal and a side panel; a modal without onClose stays", () => {
    const { unmount } = renderWith(new FakeBackend(), <Harness kind="panel" />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(screen.getByRole("button", { name: "Close panel" })).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole("dialog", { name: "Panel" }).parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
    unmount();
    renderWith(new FakeBackend(), <Harness kind="fixed" />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(screen.getByRole("dialog", { name: "Busy" }).parentElement!);
    expect(screen.getByRole("dialog", { name: "Busy" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });

  it("a confirmation whose opener went away gives the focus to the panel beneath", () => {
    function PanelWithConfirm() {
      const [items, setItems] = useState(["A", "B"]);
      const [asking, setAsking] = useState<string | null>(null);
      return (
        <SidePanel title="Panel" onClose={() => {}}>
          {items.map((i) => (
            <button key={i} onClick={() => setAsking(i)}>{`Delete ${i}`}</button>
          ))}
          {asking && (
            <ConfirmDialog
              title="Delete?"
              message="Gone."
              onCancel={() => setAsking(null)}
              onConfirm={() => {
                setItems((l) => l.filter((x) => x !== asking));
                setAsking(null);
              }}
            />
          )}
        </SidePanel>
      );
    }
    renderWith(new FakeBackend(), <PanelWithConfirm />);
    const deleteA = screen.getByRole("button", { name: "Delete A" });
    deleteA.focus();
    fireEvent.click(deleteA);
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    expect(screen.queryByRole("button", { name: "Delete A" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("dialog", { name: "Panel" }));
  });

  it("holds the page's scrolling while any dialog is open, also after a confirmation over a panel closes", () => {
    function PanelWithConfirm() {
      const [panel, setPanel] = useState(true);
      const [asking, setAsking] = useState(false);
      return panel ? (
        <SidePanel title="Panel" onClose={() => setPanel(false)}>
          <button onClick={() => setAsking(true)}>Ask</button>
          {asking && <ConfirmDialog title="Sure?" message="Really." onCancel={() => setAsking(false)} onConfirm={() => setAsking(false)} />}
        </SidePanel>
      ) : null;
    }
    const page = document.documentElement;
    page.style.overflow = "";
    renderWith(new FakeBackend(), <PanelWithConfirm />);
    expect(page.style.overflow).toBe("hidden");
    fireEvent.click(screen.getByRole("button", { name: "Ask" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(page.style.overflow).toBe("hidden");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(page.style.overflow).toBe("");
  });

  // WebKitGTK names Tab (and Shift+Tab, ISO_Left_Tab) "Unidentified"; only its place says Tab.
  const TAB_EVENTS = [
    ["named", { key: "Tab", code: "Tab" }],
    ["unidentified", { key: "Unidentified", code: "Tab" }],
  ] as const;
  const TRAPS = [
    ["modal", "dialog", "Box"],
    ["side panel", "dialog", "Panel"],
    ["confirmation over a panel", "alertdialog", "Sure?"],
  ] as const;
  describe.each(TRAPS)("the %s keeps Tab inside both ways", (kind, role, name) => {
    function Trap() {
      // A confirmation opens over a panel already open.
      const [asking, setAsking] = useState(false);
      useEffect(() => setAsking(kind === "confirmation over a panel"), []);
      if (kind === "modal") {
        return (
          <Modal title="Box" onClose={() => {}}>
            <button>inside</button>
          </Modal>
        );
      }
      return (
        <>
          <button>behind</button>
          <SidePanel title="Panel" onClose={() => {}}>
            <button>inside</button>
            {asking && <ConfirmDialog title="Sure?" message="Really." onCancel={() => {}} onConfirm={() => {}} />}
          </SidePanel>
        </>
      );
    }
    it.each(TAB_EVENTS)("with Tab %s", (_, tab) => {
      renderWith(new FakeBackend(), <Trap />);
      const box = screen.getByRole(role, { name });
      const stops = [...box.querySelectorAll<HTMLElement>("button:not([disabled])")];
      const [first, last] = [stops[0], stops[stops.length - 1]];
      first.focus();
      fireEvent.keyDown(document.activeElement!, { ...tab, shiftKey: true });
      expect(document.activeElement).toBe(last);
      fireEvent.keyDown(document.activeElement!, { ...tab });
      expect(document.activeElement).toBe(first);
    });
  });

  describe("a panel holding unsaved input", () => {
    function Draft({ initial = "" }: { initial?: string }) {
      const [text, setText] = useState(initial);
      useUnsavedDraft(text !== initial);
      return <input aria-label="Entry" value={text} onChange={(e) => setText(e.target.value)} />;
    }
    function Host({ kind }: { kind: "panel" | "modal" }) {
      const [open, setOpen] = useState(true);
      if (!open) return <p>closed</p>;
      return kind === "panel" ? (
        <SidePanel title="Panel" onClose={() => setOpen(false)}>
          <Draft />
        </SidePanel>
      ) : (
        <Modal title="Box" onClose={() => setOpen(false)}>
          <Draft />
        </Modal>
      );
    }

    it.each(["panel", "modal"] as const)("in a %s: Escape asks with Keep editing focused; keeping keeps the text, discarding closes", (kind) => {
      renderWith(new FakeBackend(), <Host kind={kind} />);
      const entry = screen.getByRole("textbox", { name: "Entry" });
      fireEvent.change(entry, { target: { value: "knee hurt after the walk" } });
      entry.focus();
      fireEvent.keyDown(entry, { key: "Escape" });
      const ask = screen.getByRole("alertdialog", { name: "Discard what you typed?" });
      expect(document.activeElement).toBe(within(ask).getByRole("button", { name: "Keep editing" }));
      // Escape on the question is "keep editing" too; the text and the focus are back.
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect((screen.getByRole("textbox", { name: "Entry" }) as HTMLInputElement).value).toBe("knee hurt after the walk");
      expect(document.activeElement).toBe(entry);
      // The ✕ asks as well; Discard closes.
      fireEvent.click(screen.getByRole("button", { name: kind === "panel" ? "Close panel" : "Close" }));
      fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Discard" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(screen.getByText("closed")).toBeTruthy();
    });

    it("closes at once when nothing was typed, or what was typed is taken back", () => {
      renderWith(new FakeBackend(), <Host kind="panel" />);
      const entry = screen.getByRole("textbox", { name: "Entry" });
      fireEvent.change(entry, { target: { value: "x" } });
      fireEvent.change(entry, { target: { value: "" } });
      fireEvent.keyDown(entry, { key: "Escape" });
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(screen.getByText("closed")).toBeTruthy();
    });
  });

  it("a confirm dialog defaults to a red Delete and focuses Cancel", () => {
    const onConfirm = vi.fn();
    renderWith(new FakeBackend(), <ConfirmDialog title="Delete this?" message="Gone for good." onConfirm={onConfirm} onCancel={() => {}} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});
