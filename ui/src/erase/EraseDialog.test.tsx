// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { recordSavedExport } from "../exports/savedExports";
import { backupWasRestored, noteBackupRestored } from "../lib/restoredThisRun";
import { setTheme } from "../lib/preferences";
import { STORAGE_KEYS } from "../lib/storage";
import { renderWith } from "../testSupport";
import { confirmsErase, EraseDialog } from "./EraseDialog";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const CORE = { id: "vault", kind: "core", label: "Your vault", note: "Records and documents.", path: "/home/vet/.local/share/app.tamrick.desktop", bytes: 2048 };
const AUTO = { id: "auto-backups", kind: "outside", label: "Automatic backups", note: "The folder you chose.", path: "/media/usb/backups", bytes: 4096 };
const REPORT = { deleted: ["/home/vet/.local/share/app.tamrick.desktop", "/media/usb/backups"], failed: [], uninstallerStarted: false, uninstallerMissing: false };

function mount(fake: FakeBackend) {
  const props = { onClose: vi.fn(), onBackupFirst: vi.fn(), onErased: vi.fn() };
  renderWith(fake, <EraseDialog {...props} />);
  return props;
}

async function chooseAndType(mode: RegExp, word: string) {
  fireEvent.click(await screen.findByRole("radio", { name: mode }));
  fireEvent.change(screen.getByRole("textbox", { name: "Type ERASE to confirm" }), { target: { value: word } });
}

describe("erase confirmation", () => {
  it.each([
    ["ERASE", true],
    [" erase ", true],
    ["Erase\n", true],
    ["ERASES", false],
    ["ERAS", false],
    ["", false],
  ])("%j confirms: %s", (typed, yes) => expect(confirmsErase(typed)).toBe(yes));
});

describe("EraseDialog", () => {
  it("lists the saved export folders, erases the ticked ones, clears the page's storage and the restored mark afterwards and applies the default theme", async () => {
    noteBackupRestored();
    setTheme("dark");
    recordSavedExport({ path: "/home/vet/Larkspindle Export 1", items: ["Documents"], fileCount: 2, pdfCount: 0 });
    const fake = new FakeBackend().answer("list_removable_items", [CORE, AUTO]).answer("erase_everything", () => {
      // Nothing is cleared before the native side has answered.
      expect(localStorage.getItem(STORAGE_KEYS.theme)).toBe("dark");
      expect(backupWasRestored()).toBe(true);
      return REPORT;
    });
    const props = mount(fake);
    await screen.findByText("Always removed (2.0 KB)");
    expect(fake.callsOf("list_removable_items")).toEqual([{ exportPaths: ["/home/vet/Larkspindle Export 1"] }]);
    fireEvent.click(screen.getByRole("checkbox", { name: /Automatic backups/ }));
    await chooseAndType(/Erase everything and start over/, "erase");
    fireEvent.click(screen.getByRole("button", { name: "Erase everything" }));
    await screen.findByText("2 folders removed.");
    expect(fake.callsOf("erase_everything")).toEqual([{ alsoDelete: ["auto-backups"], uninstall: false }]);
    expect(localStorage.length).toBe(0);
    expect(backupWasRestored()).toBe(false);
    // The page is in the default theme at once, not after a restart.
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(props.onErased).toHaveBeenCalled();
    expect(fake.callsOf("quit_app")).toEqual([]);
  });

  it("keeps the page's storage, the restored mark and the dialog when the erase fails", async () => {
    noteBackupRestored();
    recordSavedExport({ path: "/home/vet/Larkspindle Export 1", items: ["Documents"], fileCount: 2, pdfCount: 0 });
    const before = localStorage.getItem(STORAGE_KEYS.savedExports);
    const fake = new FakeBackend().answer("list_removable_items", [CORE]).fail("erase_everything", { kind: "io", message: "File error: Permission denied" });
    const props = mount(fake);
    await chooseAndType(/Erase everything and start over/, "ERASE");
    fireEvent.click(screen.getByRole("button", { name: "Erase everything" }));
    await screen.findByText("File error: Permission denied");
    expect(localStorage.getItem(STORAGE_KEYS.savedExports)).toBe(before);
    expect(backupWasRestored()).toBe(true);
    expect((screen.getByRole("button", { name: "Erase everything" }) as HTMLButtonElement).disabled).toBe(false);
    expect(props.onErased).not.toHaveBeenCalled();
  });

  it("has no outside section without chosen folders, and quits after a removal", async () => {
    const fake = new FakeBackend()
      .answer("list_removable_items", [CORE])
      .answer("erase_everything", { ...REPORT, deleted: [CORE.path], failed: [["/media/usb/x", "Permission denied"]] })
      .answer("quit_app", null);
    const props = mount(fake);
    await screen.findByText(/Always removed/);
    expect(screen.queryByText("Also on this computer")).toBeNull();
    await chooseAndType(/Remove Larkspindle from this computer/, "ERASEX");
    expect((screen.getByRole("button", { name: "Erase everything and remove" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "Type ERASE to confirm" }), { target: { value: "ERASE" } });
    fireEvent.click(screen.getByRole("button", { name: "Erase everything and remove" }));
    await screen.findByText("1 folder removed.");
    expect(screen.getByText("These could not be removed:")).toBeTruthy();
    expect(fake.callsOf("erase_everything")).toEqual([{ alsoDelete: [], uninstall: false }]);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(fake.callsOf("quit_app")).toEqual([{}]));
    expect(props.onErased).not.toHaveBeenCalled();
  });

  it("changes nothing when closed before confirming", async () => {
    localStorage.setItem(STORAGE_KEYS.zoom, "125");
    const fake = new FakeBackend().answer("list_removable_items", [CORE]);
    const props = mount(fake);
    await chooseAndType(/Erase everything and start over/, "ERASE");
    fireEvent.click(screen.getByRole("button", { name: "Close panel" }));
    expect(props.onClose).toHaveBeenCalled();
    expect(fake.names()).toEqual(["list_removable_items"]);
    expect(localStorage.getItem(STORAGE_KEYS.zoom)).toBe("125");
  });

  it("shows a failing list", async () => {
    mount(new FakeBackend().fail("list_removable_items", { kind: "io", message: "File error: No such file or directory" }));
    expect(await screen.findByText("File error: No such file or directory")).toBeTruthy();
  });
});
