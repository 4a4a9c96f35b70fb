// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppStatus, BootReason, PageBoot } from "../bridge";
import { FakeBackend } from "../fakeBackend";
import { lockScreenBasics, renderWith } from "../testSupport";
import { AppRoot, removeTaken } from "./AppRoot";
import { textExtractor } from "../documents/extraction";

// The main window has its own tests; here a stand-in shows what AppRoot hands it.
vi.mock("../main/MainWindow", () => ({
  MainWindow: ({
    autoLockMinutes,
    openedFiles,
    onLock,
    onRestored,
    onErased,
  }: {
    autoLockMinutes: number;
    openedFiles: string[];
    onLock: () => void;
    onRestored: (keptAt: string | null) => void;
    onErased: () => void;
  }) => (
    <div>
      <h1>Dashboard</h1>
      <p>{autoLockMinutes > 0 ? `${autoLockMinutes} minute${autoLockMinutes === 1 ? "" : "s"} without activity` : "Never (auto-lock is off)"}</p>
      <p>{openedFiles.length}</p>
      <button onClick={onLock}>Lock</button>
      <button onClick={() => onRestored("/srv/vault/pre-restore-2026-12-15T10-00-00Z")}>Restored from Settings</button>
      <button onClick={onErased}>Erased</button>
    </div>
  ),
}));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__LARK__;
});

const LOCKED: AppStatus = { initialized: true, unlocked: false, dataDir: "/srv/vault" };
const OPEN: AppStatus = { initialized: true, unlocked: true, dataDir: "/srv/vault" };

function backend(status: AppStatus | (() => AppStatus), boot: PageBoot = { reason: "start", message: null }) {
  return lockScreenBasics(new FakeBackend())
    .answer("plugin:page|boot", boot)
    .answer("plugin:page|shown", null)
    .answer("app_status", typeof status === "function" ? status : () => status)
    .answer("get_settings", { autoLockMinutes: 10, lastBackupAt: null })
    .answer("take_pending_open_files", []);
}

describe("AppRoot start", () => {
  it("shows Loading… until app_status answers", async () => {
    const fake = backend(OPEN).hold("app_status");
    renderWith(fake, <AppRoot />);
    expect(screen.getByRole("status").textContent).toBe("Loading…");
    await waitFor(() => expect(fake.names()).toContain("app_status"));
    fake.settle("app_status", { value: { initialized: false, unlocked: false, dataDir: null } });
    expect(await screen.findByRole("heading", { name: "Welcome to Larkspindle" })).toBeTruthy();
  });

  it.each([
    ["no vault", { initialized: false, unlocked: false, dataDir: null }, false, "Welcome to Larkspindle"],
    ["a locked vault", LOCKED, false, "Larkspindle is locked"],
    ["a vault left open (page reload)", OPEN, false, "Dashboard"],
  ])("%s", async (_label, status, _remembered, heading) => {
    renderWith(backend(status), <AppRoot />);
    expect(await screen.findByRole("heading", { name: heading })).toBeTruthy();
  });

  it("opens with the saved sign-in, then reads the settings and the status", async () => {
    let unlocked = false;
    const fake = backend(() => ({ ...LOCKED, unlocked }))
      .answer("remember_status", true)
      .answer("unlock_remembered", () => {
        unlocked = true;
        return null;
      })
      .answer("get_settings", { autoLockMinutes: 3, lastBackupAt: null });
    renderWith(fake, <AppRoot />);
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeTruthy();
    expect(screen.getByText("3 minutes without activity")).toBeTruthy();
    expect(fake.names().filter((n) => !n.startsWith("plugin:")).slice(0, 5)).toEqual(["app_status", "remember_status", "unlock_remembered", "get_settings", "app_status"]);
  });

  it.each<BootReason>(["lock", "restore", "erase", "crash", "reload"])(
    "a page booted after a %s never opens with the saved sign-in by itself; its button does",
    async (reason) => {
      let unlocked = false;
      const fake = backend(() => ({ ...LOCKED, unlocked }), { reason, message: null })
        .answer("remember_status", true)
        .answer("unlock_remembered", () => {
          unlocked = true;
          return null;
        });
      renderWith(fake, <AppRoot />);
      expect(await screen.findByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
      // Drawn and reported: the start is over, and it did not unlock.
      await waitFor(() => expect(fake.callsOf("plugin:page|shown")).toEqual([{ state: "locked" }]));
      expect(fake.names()).not.toContain("unlock_remembered");
      fireEvent.click(await screen.findByRole("button", { name: "Unlock this device" }));
      expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeTruthy();
      expect(fake.callsOf("plugin:page|shown")).toHaveLength(1);
    },
  );

  it("without the window's answer (a test server) the start is a program start", async () => {
    let unlocked = false;
    const fake = backend(() => ({ ...LOCKED, unlocked }))
      .fail("plugin:page|boot", "plugin:page|boot is not available in the test server")
      .answer("remember_status", true)
      .answer("unlock_remembered", () => {
        unlocked = true;
        return null;
      });
    renderWith(fake, <AppRoot />);
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeTruthy();
  });

  it("shows the restore's message the page before it left, with the keyboard on OK, and tells the window once it is closed", async () => {
    const fake = backend(LOCKED, { reason: "restore", message: { kind: "restored", keptAt: "/srv/vault/pre-restore-1" } }).answer(
      "plugin:page|message_seen",
      null,
    );
    renderWith(fake, <AppRoot />);
    const done = await screen.findByRole("dialog", { name: "Backup restored" });
    expect(done.textContent).toContain("Your previous vault was kept at: /srv/vault/pre-restore-1");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("OK"));
    expect(fake.names()).not.toContain("plugin:page|message_seen");
    fireEvent.click(within(done).getByRole("button", { name: "OK" }));
    await waitFor(() => expect(fake.names()).toContain("plugin:page|message_seen"));
    expect(screen.getByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
  });

  it("a saved sign-in that fails at start lands on the lock screen without a message", async () => {
    const fake = backend(LOCKED).answer("remember_status", true).fail("unlock_remembered", { kind: "internal", message: "The keyring is locked." });
    renderWith(fake, <AppRoot />);
    expect(await screen.findByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["an error object", { kind: "io", message: "File error: permission denied" }, "File error: permission denied"],
    ["plain text", "Command app_status not found", "Command app_status not found"],
  ])("a failing app_status shows only the start failure (%s)", async (_label, error, text) => {
    renderWith(new FakeBackend().fail("app_status", error), <AppRoot />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Larkspindle couldn't start");
    expect(screen.getByTestId("start-error").textContent).toBe(text);
  });

  it("falls back to 10 minutes when the settings can't be read", async () => {
    renderWith(backend(OPEN).fail("get_settings", { kind: "database", message: "Invalid auto-lock setting." }), <AppRoot />);
    expect(await screen.findByText("10 minutes without activity")).toBeTruthy();
  });
});

describe("locking", () => {
  it("shows the lock screen first, then calls lock; a failing lock follows app_status", async () => {
    const status = OPEN;
    const fake = backend(() => status).hold("lock");
    renderWith(fake, <AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: /Lock/ }));
    expect(await screen.findByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
    expect(fake.names()).toContain("lock");
    // The lock failed and the vault is in fact still open: the page follows the native side.
    fake.settle("lock", { error: { kind: "io", message: "Backup failed." } });
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeTruthy();
  });

  it("a lock drops the page's text extractions: the queue empties and a late answer stores nothing", async () => {
    const fake = backend(OPEN).answer("lock", null).hold("read_document_blob").answer("set_document_text", null);
    const unused = () => Promise.reject("not drawn in this test");
    const extractor = textExtractor(fake.api, () => ({ openPdf: unused, decodePicture: unused }));
    renderWith(fake, <AppRoot />);
    await screen.findByRole("heading", { name: "Dashboard" });
    const scan = { fileBlobPath: "a.trb", mimeType: "image/tiff" };
    extractor.enqueue({ id: 1, ...scan } as never);
    extractor.enqueue({ id: 2, ...scan } as never);
    expect(extractor.queued()).toEqual([2]);
    fireEvent.click(screen.getByRole("button", { name: "Lock" }));
    expect(await screen.findByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
    expect(extractor.queued()).toEqual([]);
    fake.settle("read_document_blob", { value: [1, 2, 3] });
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.names()).not.toContain("ocr_page");
    expect(fake.names()).not.toContain("set_document_text");
  });

  it("a restore from Settings has the window renew the page and hold its message; no lock call is needed", async () => {
    const fake = backend(OPEN).answer("plugin:page|renew", true).answer("lock", null);
    renderWith(fake, <AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Restored from Settings" }));
    await waitFor(() =>
      expect(fake.callsOf("plugin:page|renew")).toEqual([{ reason: "restore", message: { kind: "restored", keptAt: "/srv/vault/pre-restore-2026-12-15T10-00-00Z" } }]),
    );
    // The page as it goes (the window draws it until the new one shows) is the lock screen saying so.
    expect(screen.getByRole("dialog", { name: "Backup restored" })).toBeTruthy();
    expect(fake.names()).not.toContain("lock");
  });

  it("an erase ends on the setup screen in a new page", async () => {
    let initialized = true;
    const fake = backend(() => ({ ...OPEN, initialized, unlocked: initialized })).answer("plugin:page|renew", true);
    renderWith(fake, <AppRoot />);
    await screen.findByRole("heading", { name: "Dashboard" });
    initialized = false;
    fireEvent.click(screen.getByRole("button", { name: "Erased" }));
    await waitFor(() => expect(fake.callsOf("plugin:page|renew")).toEqual([{ reason: "erase", message: null }]));
    expect(screen.getByRole("heading", { name: "Welcome to Larkspindle" })).toBeTruthy();
  });

  it("a restore from Settings where the window keeps the page (a test run) ends on the lock screen saying so, with the set-aside folder, as the lock screen's own restore does", async () => {
    const fake = backend(OPEN).answer("lock", null).answer("plugin:page|renew", false);
    renderWith(fake, <AppRoot />);
    fireEvent.click(await screen.findByRole("button", { name: "Restored from Settings" }));
    expect(await screen.findByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
    const done = screen.getByRole("dialog", { name: "Backup restored" });
    expect(done.textContent).toContain("Now unlock with the master password from when this backup was made.");
    expect(done.textContent).toContain("Your previous vault was kept at: /srv/vault/pre-restore-2026-12-15T10-00-00Z");
    fireEvent.click(within(done).getByRole("button", { name: "OK" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Backup restored" })).toBeNull());
    expect(screen.getByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
  });

  it("leaves the erased vault's screen at once after an erase, and shows setup when the status answers", async () => {
    const fake = backend(OPEN);
    renderWith(fake, <AppRoot />);
    const erased = await screen.findByRole("button", { name: "Erased" });
    const asked = fake.callsOf("app_status").length;
    fake.hold("app_status");
    fireEvent.click(erased);
    await waitFor(() => expect(fake.callsOf("app_status")).toHaveLength(asked + 1));
    // The status has not answered yet: the dashboard is already gone.
    expect(screen.queryByRole("heading", { name: "Dashboard" })).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Loading…");
    fake.settle("app_status", { value: { initialized: false, unlocked: false, dataDir: null } });
    expect(await screen.findByRole("heading", { name: "Welcome to Larkspindle" })).toBeTruthy();
  });

  it("locks on the menu's Lock Vault only while open and only where the window sends it", async () => {
    window.__LARK__ = { base: "", key: "", capabilities: { menuEvents: true } };
    const fake = backend(OPEN).answer("lock", null);
    renderWith(fake, <AppRoot />);
    await screen.findByRole("heading", { name: "Dashboard" });
    await waitFor(() => expect(fake.listenerCount("menu://lock")).toBe(1));
    act(() => fake.emit("menu://lock"));
    expect(await screen.findByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
    expect(fake.listenerCount("menu://lock")).toBe(0);
    expect(fake.callsOf("lock")).toHaveLength(1);
  });

  it("registers no menu listener where the window has no menu events", async () => {
    const fake = backend(OPEN);
    renderWith(fake, <AppRoot />);
    await screen.findByRole("heading", { name: "Dashboard" });
    await waitFor(() => expect(fake.listenerCount("open://files")).toBe(1));
    expect(fake.listenerCount("menu://lock")).toBe(0);
  });

  it("locks at once on the first activity after waking past the idle deadline", async () => {
    const fake = backend(OPEN).answer("lock", null).answer("get_settings", { autoLockMinutes: 5, lastBackupAt: null });
    renderWith(fake, <AppRoot />);
    await screen.findByText("5 minutes without activity");
    const now = Date.now();
    vi.spyOn(Date, "now").mockReturnValue(now + 4 * 60_000);
    fireEvent.mouseMove(window);
    expect(screen.queryByRole("heading", { name: "Larkspindle is locked" })).toBeNull();
    vi.spyOn(Date, "now").mockReturnValue(now + 4 * 60_000 + 5 * 60_000 + 1);
    fireEvent.focus(window);
    expect(await screen.findByRole("heading", { name: "Larkspindle is locked" })).toBeTruthy();
  });

  it("auto-lock 0 never locks, whatever the clock says", async () => {
    const fake = backend(OPEN).answer("get_settings", { autoLockMinutes: 0, lastBackupAt: null });
    renderWith(fake, <AppRoot />);
    await screen.findByText("Never (auto-lock is off)");
    vi.spyOn(Date, "now").mockReturnValue(Date.now() + 48 * 3600_000);
    fireEvent.mouseMove(window);
    expect(fake.names()).not.toContain("lock");
  });
});

describe("opened files", () => {
  it("takes pending files on unlock and on every open://files, appending each batch", async () => {
    const batches = [["/home/u/a.pdf"], ["/home/u/b.pdf", "/home/u/a.pdf"], ["/home/u/c.pdf"]];
    const fake = backend(OPEN).answer("take_pending_open_files", () => batches.shift() ?? []);
    renderWith(fake, <AppRoot />);
    await screen.findByRole("heading", { name: "Dashboard" });
    await waitFor(() => expect(fake.listenerCount("open://files")).toBe(1));
    act(() => {
      fake.emit("open://files");
      fake.emit("open://files");
    });
    await waitFor(() => expect(screen.getByText("4")).toBeTruthy());
  });

  it.each([
    [["a", "b", "a", "c"], ["a"], ["b", "a", "c"]],
    [["a", "b"], ["x"], ["a", "b"]],
    [["a", "a"], ["a", "a"], []],
  ])("removeTaken(%j, %j) = %j", (list, taken, rest) => {
    expect(removeTaken(list, taken)).toEqual(rest);
  });
});
