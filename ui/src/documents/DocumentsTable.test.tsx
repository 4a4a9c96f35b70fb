// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Document } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import { documentRecord, renderWith } from "../testSupport";
import { DocumentsTable, type DocumentsTableProps } from "./DocumentsTable";

const doc = documentRecord;

function backend(docs: Document[]) {
  return new FakeBackend()
    .answer("list_documents", docs)
    .answer("list_tags", [])
    .answer("category_counts", [])
    .answer("document_count", docs.length)
    .answer("list_conditions", []);
}

function props(over: Partial<DocumentsTableProps> = {}): DocumentsTableProps {
  return {
    searchText: "",
    dataVersion: 0,
    importSignal: 0,
    openedFiles: [],
    onFilesTaken: () => {},
    featuredIds: new Set(),
    onToggleFeatured: () => {},
    onOpenDocument: () => {},
    onReload: () => {},
    onChanged: () => {},
    ...over,
  };
}

const row = (title: string) => screen.getByRole("row", { name: new RegExp(title) });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("documents table", () => {
  it("lists with the filter, sorts, and filters by category", async () => {
    const fake = backend([doc(1, "Alpha"), doc(2, "Bravo")]).answer("category_counts", [{ category: "Financial", count: 2 }]);
    renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    expect(fake.callsOf("list_documents")).toEqual([{ filter: { sort: "addedAt", descending: true } }]);
    const titleSort = screen.getByRole("button", { name: "Title" });
    fireEvent.click(titleSort);
    await waitFor(() => expect(fake.callsOf("list_documents").at(-1)).toEqual({ filter: { sort: "title", descending: false } }));
    fireEvent.click(screen.getByRole("button", { name: /Title/ }));
    await waitFor(() => expect(fake.callsOf("list_documents").at(-1)).toEqual({ filter: { sort: "title", descending: true } }));
    fireEvent.click(screen.getByRole("button", { name: /^Financial/ }));
    await waitFor(() => expect(fake.callsOf("list_documents").at(-1)).toEqual({ filter: { category: "Financial", sort: "title", descending: true } }));
    expect(screen.getByRole("heading", { name: /Financial/ })).toBeTruthy();
  });

  it("a plain click opens, Ctrl and Shift select; the bar counts the selection", async () => {
    const opened: string[] = [];
    const fake = backend([doc(1, "Alpha"), doc(2, "Bravo"), doc(3, "Charlie")]);
    renderWith(fake, <DocumentsTable {...props({ onOpenDocument: (d) => opened.push(d.title) })} />);
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByText("Bravo"));
    expect(opened).toEqual(["Bravo"]);
    fireEvent.click(screen.getByText("Alpha"), { ctrlKey: true });
    fireEvent.click(screen.getByText("Charlie"), { shiftKey: true });
    expect(screen.getByText("3 selected")).toBeTruthy();
    expect(row("Bravo").getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByText(/selected$/)).toBeNull();
    fireEvent.keyDown(window, { key: "a", ctrlKey: true });
    expect(screen.getByText("3 selected")).toBeTruthy();
  });

  it("Delete in the header search field does not ask to delete", async () => {
    renderWith(backend([doc(1, "Alpha")]), (
      <>
        <input aria-label="Search documents" />
        <DocumentsTable {...props()} />
      </>
    ));
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Alpha" }));
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Search documents" }), { key: "Delete" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    // A check box takes no typing: Delete there asks.
    fireEvent.keyDown(screen.getByRole("checkbox", { name: "Select Alpha" }), { key: "Delete" });
    expect(await screen.findByRole("alertdialog", { name: "Delete 1 document?" })).toBeTruthy();
  });

  it("a reload drops rows no longer listed from the selection, so a bulk delete never reaches them", async () => {
    const fake = backend([doc(1, "Alpha"), doc(2, "Bravo"), doc(3, "Charlie")]).answer("delete_document", null);
    const view = renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Alpha" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Charlie" }));
    expect(screen.getByText("2 selected")).toBeTruthy();
    // The search now lists only Alpha and Bravo.
    fake.answer("list_documents", [doc(1, "Alpha"), doc(2, "Bravo")]);
    view.rerender(<DocumentsTable {...props({ dataVersion: 1 })} />);
    await waitFor(() => expect(screen.queryByText("Charlie")).toBeNull());
    expect(screen.getByText("1 selected")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("toolbar")).getByRole("button", { name: "Delete" }));
    const confirm = await screen.findByRole("alertdialog", { name: "Delete 1 document?" });
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
    await screen.findByText("Deleted 1 document");
    expect(fake.callsOf("delete_document")).toEqual([{ id: 1 }]);
  });

  it.each<[string, string, string[], string | null]>([
    ["the next row", "Bravo", ["Alpha", "Charlie"], "Charlie"],
    ["the row before when the last went", "Charlie", ["Alpha", "Bravo"], "Bravo"],
    ["the heading when none is left", "Alpha", [], null],
  ])("a row deleted from the drawer gives the keyboard's place to %s", async (_case, gone, left, focused) => {
    const all = [doc(1, "Alpha"), doc(2, "Bravo"), doc(3, "Charlie")];
    const fake = backend(all);
    const view = renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    // The drawer gave the focus back to the title that opened it; the list is then read again without it.
    screen.getByRole("button", { name: gone }).focus();
    fake.answer("list_documents", all.filter((d) => left.includes(d.title))).answer("document_count", left.length);
    view.rerender(<DocumentsTable {...props({ dataVersion: 1 })} />);
    await waitFor(() => expect(screen.queryByText(gone)).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(focused ? screen.getByRole("button", { name: focused }) : screen.getByRole("heading", { name: "All documents" })));
  });

  it("a reload that keeps the focused row, or finds the focus elsewhere, leaves the focus alone", async () => {
    const fake = backend([doc(1, "Alpha"), doc(2, "Bravo")]);
    const view = renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    screen.getByRole("button", { name: "Bravo" }).focus();
    fake.answer("list_documents", [doc(2, "Bravo")]);
    view.rerender(<DocumentsTable {...props({ dataVersion: 1 })} />);
    await waitFor(() => expect(screen.queryByText("Alpha")).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Bravo" }));
  });

  it("after a bulk delete the keyboard goes to the row after the first deleted one", async () => {
    const all = [doc(1, "Alpha"), doc(2, "Bravo"), doc(3, "Charlie"), doc(4, "Delta")];
    const fake = backend(all).answer("delete_document", null);
    function Reloading() {
      const [version, setVersion] = useState(0);
      return <DocumentsTable {...props({ dataVersion: version, onChanged: () => setVersion((v) => v + 1) })} />;
    }
    renderWith(fake, <Reloading />);
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Bravo" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Delta" }));
    const deleteButton = within(screen.getByRole("toolbar")).getByRole("button", { name: "Delete" });
    deleteButton.focus();
    fireEvent.click(deleteButton);
    fake.answer("list_documents", [all[0], all[2]]);
    fireEvent.click(within(await screen.findByRole("alertdialog", { name: "Delete 2 documents?" })).getByRole("button", { name: "Delete" }));
    await screen.findByText("Deleted 2 documents");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Charlie" })));
  });

  it("reports the deletions that failed", async () => {
    const fake = backend([doc(1, "Alpha"), doc(2, "Bravo")]).answer("delete_document", ({ id }) => {
      if (id === 2) throw { kind: "io", message: "busy" };
      return null;
    });
    renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    fireEvent.keyDown(window, { key: "a", ctrlKey: true });
    fireEvent.keyDown(window, { key: "Delete" });
    fireEvent.click(within(await screen.findByRole("alertdialog", { name: "Delete 2 documents?" })).getByRole("button", { name: "Delete" }));
    expect((await screen.findByRole("alert")).textContent).toBe("1 of 2 couldn't be deleted.");
  });

  it("bulk tagging shows the first failure and keeps the dialog", async () => {
    const fake = backend([doc(1, "Alpha"), doc(2, "Bravo")])
      .answer("get_document", ({ id }) => {
        if (id === 2) throw { kind: "validation", message: "Document not found." };
        return doc(1, "Alpha", { tags: ["old"] });
      })
      .answer("set_document_tags", null);
    renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    fireEvent.keyDown(window, { key: "a", ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Add tags" }));
    const dialog = await screen.findByRole("dialog", { name: "Add tags to 2 documents" });
    const add = within(dialog).getByRole("button", { name: "Add tags" }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Tags" }), { target: { value: "knee, appeal" } });
    fireEvent.click(add);
    expect((await within(dialog).findByRole("alert")).textContent).toBe("Document not found.");
    expect(fake.callsOf("set_document_tags")).toEqual([{ id: 1, tags: ["old", "knee", "appeal"] }]);
  });

  it("exports copies of the selection to a chosen folder", async () => {
    const fake = backend([doc(1, "Alpha"), doc(2, "Bravo"), doc(3, "Charlie")])
      .answer("plugin:dialog|open", "/home/v/Export")
      .answer("export_documents", ["/home/v/Export/Alpha.pdf", "/home/v/Export/Charlie.pdf"]);
    renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Charlie" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Alpha" }));
    fireEvent.click(screen.getByRole("button", { name: "Export copies" }));
    await screen.findByText("Exported 2 files");
    expect(fake.callsOf("plugin:dialog|open")).toEqual([{ options: { title: "Export to folder", directory: true } }]);
    expect(fake.callsOf("export_documents")).toEqual([{ ids: [1, 3], destDir: "/home/v/Export" }]);
    expect(screen.queryByText(/selected$/)).toBeNull();
  });

  it("says when the vault is empty and when filters hide everything", async () => {
    const fake = backend([]);
    const view = renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Your vault is empty");
    fake.answer("document_count", 4);
    view.rerender(<DocumentsTable {...props({ dataVersion: 1 })} />);
    await screen.findByText("Nothing matches these filters");
  });

  it("keeps the rows and shows the message when listing fails", async () => {
    const fake = backend([doc(1, "Alpha")]);
    const view = renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Alpha");
    fake.fail("list_tags", { kind: "database", message: "Database error: busy" });
    view.rerender(<DocumentsTable {...props({ dataVersion: 1 })} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Database error: busy");
    expect(screen.getByText("Alpha")).toBeTruthy();
  });

  it("renders only the rows in view of a long list", async () => {
    const many = Array.from({ length: 5000 }, (_, i) => doc(i + 1, `Doc ${i + 1}`));
    renderWith(backend(many), <DocumentsTable {...props()} />);
    await screen.findByText("Doc 1");
    expect(screen.getAllByRole("row").length).toBeLessThan(60);
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("5001");
  });
});

describe("import queue", () => {
  it("queues dropped files once each, and files the desktop opened, then imports them in turn", async () => {
    const taken: string[][] = [];
    const fake = backend([]).answer("import_document", ({ srcPath }) => doc(9, String(srcPath)));
    const view = renderWith(fake, <DocumentsTable {...props({ onFilesTaken: (p) => taken.push(p) })} />);
    await screen.findByText("Your vault is empty");
    await waitFor(() => expect(fake.listenerCount("drag://drop")).toBe(1));
    act(() => fake.emit("drag://enter", { paths: [] }));
    expect(screen.getByText("Drop to import")).toBeTruthy();
    act(() => fake.emit("drag://drop", { paths: ["/scans/a.heic", "/scans/a.heic"] }));
    expect(screen.queryByText("Drop to import")).toBeNull();
    act(() => fake.emit("drag://drop", { paths: ["/scans/a.heic"] }));
    view.rerender(<DocumentsTable {...props({ openedFiles: ["/scans/b.docx"], onFilesTaken: (p) => taken.push(p) })} />);
    expect(taken).toEqual([["/scans/b.docx"]]);
    const dialog = await screen.findByRole("dialog", { name: "Import file 1 of 2" });
    expect(within(dialog).getByText("a.heic")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Import & next" }));
    await screen.findByRole("dialog", { name: "Import file 2 of 2" });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.callsOf("import_document").map((a) => a.srcPath)).toEqual(["/scans/a.heic", "/scans/b.docx"]);
  });

  it("opens one file dialog on the header's signal and queues what was chosen", async () => {
    const fake = backend([]).hold("plugin:dialog|open");
    const view = renderWith(fake, <DocumentsTable {...props()} />);
    await screen.findByText("Your vault is empty");
    view.rerender(<DocumentsTable {...props({ importSignal: 1 })} />);
    view.rerender(<DocumentsTable {...props({ importSignal: 2 })} />);
    fireEvent.click(screen.getByRole("button", { name: "Import files" }));
    await waitFor(() => expect(fake.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(fake.callsOf("plugin:dialog|open")[0]).toEqual({ options: { title: "Import documents", multiple: true } });
    act(() => void fake.settle("plugin:dialog|open", { value: ["/x/one.pdf"] }));
    await screen.findByRole("dialog", { name: "Import document" });
  });
});
