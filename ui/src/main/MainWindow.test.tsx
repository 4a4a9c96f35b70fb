// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { documentRecord, renderWith } from "../testSupport";
import { forgetBackupRestored, noteBackupRestored } from "../lib/restoredThisRun";
import { RESTORED_NUDGE } from "../banners/Banners";
import { MainWindow } from "./MainWindow";

const doc = (id: number, title: string) => documentRecord(id, title, { category: "Medical", categories: ["Medical"] });

function backend(docCount = 2) {
  return new FakeBackend()
    .answer("list_featured_documents", [])
    .answer("list_symptom_entries", [])
    .answer("document_count", docCount)
    .answer("get_settings", { autoLockMinutes: 10, lastBackupAt: "2999-01-01T00:00:00Z" })
    .answer("list_appointments", [])
    .answer("list_deadlines", [])
    .answer("list_conditions", [])
    .answer("list_documents", [])
    .answer("list_record_requests", [])
    .answer("list_tags", [])
    .answer("category_counts", [])
    .answer("set_dock_badge", null);
}

const props = { autoLockMinutes: 10, onAutoLockMinutesChange: () => {}, onRestored: () => {}, onErased: () => {}, openedFiles: [], onFilesTaken: () => {} };

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__LARK__;
});

describe("header search", () => {
  it("asks only for the query typed last, 180 ms after the last key, and opens the chosen document", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = backend().answer("list_documents", ({ filter }) => [doc(1, `Result for ${(filter as { search: string }).search}`)]).answer("get_document", doc(1, "x"));
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    const box = screen.getByRole("combobox", { name: "Search documents" });
    for (const text of ["d", "dd", "dd-214 "]) {
      fireEvent.change(box, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    // The timeline card, the documents table and the searchable-text offer list too; only the search's calls count here.
    const searches = () => fake.callsOf("list_documents").filter((a) => "search" in (a.filter as object));
    expect(searches()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(new Set(searches().map((a) => JSON.stringify(a)))).toEqual(new Set([JSON.stringify({ filter: { search: "dd-214", sort: "addedAt", descending: true } })]));
    await screen.findByRole("option", { name: /Result for dd-214/ });
    expect(screen.getByText("1 match.")).toBeTruthy();
    fireEvent.keyDown(box, { key: "Enter" });
    expect(await screen.findByRole("dialog", { name: "Result for dd-214" })).toBeTruthy();
  });

  it("a document deleted from the drawer with its file left behind is gone, and the note says so", async () => {
    const note = "The document was deleted, but its encrypted file couldn't be removed just now. It will be removed the next time you unlock the vault.";
    const fake = backend().answer("list_documents", [doc(1, "Knee MRI")]).answer("get_document", doc(1, "Knee MRI")).answer("delete_document", note);
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    const box = screen.getByRole("combobox", { name: "Search documents" });
    fireEvent.change(box, { target: { value: "knee" } });
    await screen.findByRole("option", { name: /Knee MRI/ });
    fireEvent.keyDown(box, { key: "Enter" });
    const drawer = await screen.findByRole("dialog", { name: "Knee MRI" });
    fireEvent.click(within(drawer).getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    expect((await screen.findByText(note)).getAttribute("role")).toBe("status");
    expect(screen.queryByRole("dialog", { name: "Knee MRI" })).toBeNull();
    expect(fake.callsOf("delete_document")).toEqual([{ id: 1 }]);
  });

  it("says when nothing matches, and shows 8 of many", async () => {
    const many = Array.from({ length: 12 }, (_, i) => doc(i + 1, `Letter ${i + 1}`));
    const fake = backend().answer("list_documents", ({ filter }) => ((filter as { search: string }).search === "zz" ? [] : many));
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    const box = screen.getByRole("combobox", { name: "Search documents" });
    fireEvent.change(box, { target: { value: "zz" } });
    expect(await screen.findByText("No documents match “zz”.")).toBeTruthy();
    fireEvent.change(box, { target: { value: "letter" } });
    expect(await screen.findByText("Showing 8 of 12. Keep typing to narrow it down.")).toBeTruthy();
    expect(screen.getAllByRole("option")).toHaveLength(8);
  });
});

describe("command palette", () => {
  it("opens with Ctrl+K, filters by keywords, and Enter runs the lock", async () => {
    const onLock = vi.fn();
    renderWith(backend(), <MainWindow dataDir="/v" onLock={onLock} {...props} />);
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const input = await screen.findByRole("combobox", { name: "Go to a section, or search your documents" });
    expect(screen.getAllByRole("option")).toHaveLength(8);
    fireEvent.change(input, { target: { value: "SECURE" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Lock vault"]);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onLock).toHaveBeenCalledOnce();
    expect(screen.queryByRole("dialog", { name: "Go to" })).toBeNull();
  });

  it.each([
    [{ key: "k", ctrlKey: true, altKey: true }],
    [{ key: "k", ctrlKey: true, metaKey: true }],
    [{ key: "k", metaKey: true }],
  ])("ignores %j on Linux", async (keys) => {
    renderWith(backend(), <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    fireEvent.keyDown(window, keys);
    expect(screen.queryByRole("dialog", { name: "Go to" })).toBeNull();
  });

  it("gives the focus a visible place when a panel it opened with nothing focused is discarded", async () => {
    // As right after an unlock: the focus is nowhere.
    renderWith(backend(), <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    expect(document.activeElement).toBe(document.body);
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    fireEvent.change(await screen.findByRole("combobox", { name: /Go to/ }), { target: { value: "journal" } });
    fireEvent.keyDown(screen.getByRole("combobox", { name: /Go to/ }), { key: "Enter" });
    const panel = await screen.findByRole("dialog", { name: "Symptom Journal" });
    fireEvent.click(await within(panel).findByRole("button", { name: "New entry" }));
    fireEvent.change(await within(panel).findByRole("textbox", { name: "Description" }), { target: { value: "Knee gave out" } });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(within(await screen.findByRole("alertdialog", { name: "Discard what you typed?" })).getByRole("button", { name: "Discard" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Symptom Journal" })).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Dashboard" }));
  });

  it("says when the document search failed", async () => {
    const fake = backend().fail("list_documents", { kind: "database", message: "busy" });
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    fireEvent.change(await screen.findByRole("combobox", { name: /Go to/ }), { target: { value: "qqq" } });
    expect(await screen.findByText("The document search didn't work just now. Type to try again.")).toBeTruthy();
  });
});

describe("menu events", () => {
  it("opens Settings on the menu's event where the window sends it", async () => {
    window.__LARK__ = { base: "", key: "", capabilities: { menuEvents: true } };
    const fake = backend();
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    await waitFor(() => expect(fake.listenerCount("menu://settings")).toBe(1));
    act(() => fake.emit("menu://settings"));
    expect(await screen.findByRole("dialog", { name: "Settings" })).toBeTruthy();
  });
});

describe("reminders and the launcher badge", () => {
  const soon = (title: string, days: number) => ({ id: days, title, dueDate: new Date(Date.now() + days * 86_400_000).toISOString().slice(0, 10), source: null, relatedConditionId: null, done: false, createdAt: "", kind: "due" });
  const five = ["A", "B", "C", "D", "E"].map((t, i) => soon(t, i + 2));

  it.each([
    ["on", "1", 5],
    ["off", "0", null],
  ])("five labels show two and +3 more; the badge with the preference %s", async (_l, pref, count) => {
    window.__LARK__ = { base: "", key: "", capabilities: { launcherBadge: true } };
    localStorage.setItem("tamrick.dockBadge", pref);
    const fake = backend().answer("list_deadlines", five);
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    expect(await screen.findByText(/\(\+3 more\)/)).toBeTruthy();
    await waitFor(() => expect(fake.callsOf("set_dock_badge").at(-1)).toEqual({ count }));
    expect(fake.callsOf("list_appointments")[0]).toEqual({ upcoming: null, relatedConditionId: null });
    fireEvent.click(screen.getByRole("button", { name: "Dismiss reminders until next unlock" }));
    expect(screen.queryByText(/Coming up/)).toBeNull();
  });

  it("leaves the badge alone where the desktop has none", async () => {
    const fake = backend().answer("list_deadlines", five);
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    await screen.findByText(/\(\+3 more\)/);
    expect(fake.callsOf("set_dock_badge")).toEqual([]);
  });
});

describe("welcome guide and getting started, per vault folder", () => {
  it("shows the guide for an empty vault until closed once for that folder", async () => {
    const first = renderWith(backend(0), <MainWindow dataDir="/a" onLock={() => {}} {...props} />);
    fireEvent.click(await screen.findByRole("button", { name: "Got it" }));
    expect(screen.queryByRole("heading", { name: "Welcome to Larkspindle" })).toBeNull();
    first.unmount();
    const again = renderWith(backend(0), <MainWindow dataDir="/a" onLock={() => {}} {...props} />);
    await screen.findByText(/Getting started/);
    expect(screen.queryByRole("heading", { name: "Welcome to Larkspindle" })).toBeNull();
    again.unmount();
    renderWith(backend(0), <MainWindow dataDir="/b" onLock={() => {}} {...props} />);
    expect(await screen.findByRole("heading", { name: "Welcome to Larkspindle" })).toBeTruthy();
  });

  it("hides the checklist for good for one folder only", async () => {
    const first = renderWith(backend(0), <MainWindow dataDir="/a" onLock={() => {}} {...props} />);
    expect(await screen.findByText(/next: Import your first document/)).toBeTruthy();
    fireEvent.click(screen.getByTitle("Hide this checklist permanently"));
    expect(screen.queryByText(/Getting started/)).toBeNull();
    first.unmount();
    renderWith(backend(0), <MainWindow dataDir="/b" onLock={() => {}} {...props} />);
    expect(await screen.findByText(/Getting started/)).toBeTruthy();
  });
});

describe("backup reminder", () => {
  it("backs up through the save dialog, shows where, and reloads", async () => {
    const fake = backend(3)
      .answer("get_settings", { autoLockMinutes: 10, lastBackupAt: null })
      .answer("plugin:dialog|save", "/home/u/b.larkspindle")
      .answer("create_backup", null);
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    expect(await screen.findByText("You haven't backed up your vault yet.")).toBeTruthy();
    // The documents table's first load also has the window re-read its lists.
    await waitFor(() => expect(fake.callsOf("get_settings").length).toBe(2));
    fireEvent.click(screen.getByRole("button", { name: "Back up now" }));
    expect(await screen.findByText("Backup saved to /home/u/b.larkspindle. Copy it somewhere safe.")).toBeTruthy();
    expect(fake.callsOf("create_backup")).toEqual([{ destPath: "/home/u/b.larkspindle" }]);
    expect((fake.callsOf("plugin:dialog|save")[0].options as { defaultPath: string }).defaultPath).toMatch(/^larkspindle-backup-\d{4}-\d\d-\d\d\.larkspindle$/);
    await waitFor(() => expect(fake.callsOf("get_settings").length).toBeGreaterThan(2));
  });

  it("after a restore does not say that no backup was ever made", async () => {
    noteBackupRestored();
    try {
      renderWith(backend(3).answer("get_settings", { autoLockMinutes: 10, lastBackupAt: null }), <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
      expect(await screen.findByText(RESTORED_NUDGE)).toBeTruthy();
      expect(screen.queryByText("You haven't backed up your vault yet.")).toBeNull();
    } finally {
      forgetBackupRestored();
    }
  });

  it("does nothing when the dialog is cancelled, and shows a failure", async () => {
    const fake = backend(3).answer("get_settings", { autoLockMinutes: 10, lastBackupAt: null }).answer("plugin:dialog|save", null);
    renderWith(fake, <MainWindow dataDir="/v" onLock={() => {}} {...props} />);
    fireEvent.click(await screen.findByRole("button", { name: "Back up now" }));
    await waitFor(() => expect(fake.callsOf("plugin:dialog|save")).toHaveLength(1));
    expect(fake.callsOf("create_backup")).toEqual([]);
    fake.answer("plugin:dialog|save", "/x.larkspindle").fail("create_backup", { kind: "io", message: "Disk full." });
    fireEvent.click(screen.getByRole("button", { name: "Back up now" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Disk full.");
  });
});
