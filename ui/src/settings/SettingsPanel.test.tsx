// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { renderWith } from "../testSupport";
import { backupWarning, RESTORED_WARNING } from "./BackupSection";
import { decodeBase64, fetchRatesPack, RATES_PATH } from "./ratesPack";
import { SettingsPanel } from "./SettingsPanel";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const RATES = { source: "builtin", effectiveLabel: "December 1, 2025", effectiveDate: "2025-12-01" };

/** What the panel reads on opening, with a fingerprint check on offer and nothing saved. */
function basics(fake = new FakeBackend()): FakeBackend {
  return fake
    .answer("plugin:app|version", "0.90.13")
    .answer("get_settings", { autoLockMinutes: 10, lastBackupAt: new Date().toISOString() })
    .answer("get_auto_backup_dir", null)
    .answer("get_auto_backup_status", null)
    .answer("get_rates_status", RATES)
    .answer("remember_status", false)
    .answer("get_remember_touchid", false)
    .answer("biometry_available", "fingerprint");
}

function mount(fake: FakeBackend, autoLockMinutes = 10) {
  const onAutoLock = vi.fn();
  renderWith(
    fake,
    <SettingsPanel dataDir="/home/vet/vault" autoLockMinutes={autoLockMinutes} onAutoLockMinutesChange={onAutoLock} onRestored={vi.fn()} onShowWelcome={vi.fn()} onOpenErase={vi.fn()} />,
  );
  return onAutoLock;
}

const radio = (name: RegExp) => screen.getByRole("radio", { name }) as HTMLInputElement;

describe("backup reminder", () => {
  const now = new Date(2026, 5, 15, 12, 0);
  it.each([
    [null, "You haven't backed up yet. Export an encrypted backup and keep it somewhere safe. There is no password recovery."],
    [new Date(2026, 4, 16, 12, 0).toISOString(), null],
    [new Date(2026, 4, 15, 11, 0).toISOString(), "Your last backup was 31 days ago. Consider making a fresh one."],
  ])("last backup %j", (last, text) => expect(backupWarning(last, now, false)).toBe(text));

  // After a restore the vault's record leaves out the archive it came from.
  it.each([
    [null, RESTORED_WARNING],
    [new Date(2026, 4, 16, 12, 0).toISOString(), null],
    [new Date(2026, 4, 15, 11, 0).toISOString(), RESTORED_WARNING],
  ])("after a restore, last backup %j", (last, text) => expect(backupWarning(last, now, true)).toBe(text));
});

describe("auto-lock", () => {
  it("stores the choice, tells the main window and says Saved; Never stores 0", async () => {
    const fake = basics().answer("set_auto_lock_minutes", null);
    const onAutoLock = mount(fake);
    const select = (await screen.findByRole("combobox", { name: "Lock after" })) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "0" } });
    await screen.findByText("Saved");
    expect(fake.callsOf("set_auto_lock_minutes")).toEqual([{ minutes: 0 }]);
    expect(onAutoLock).toHaveBeenCalledWith(0);
    expect(screen.getByText("Auto-lock is off. The vault stays unlocked until you lock it or close the app.")).toBeTruthy();
  });

  it("shows the stored value again when the change is refused", async () => {
    const fake = basics().fail("set_auto_lock_minutes", { kind: "database", message: "Database error: disk I/O error" });
    const onAutoLock = mount(fake, 15);
    const select = (await screen.findByRole("combobox", { name: "Lock after" })) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "60" } });
    expect(select.value).toBe("60");
    await waitFor(() => expect(select.value).toBe("10")); // what get_settings says is stored
    expect(onAutoLock).not.toHaveBeenCalled();
  });
});

describe("sign-in on this device", () => {
  it("rolls the saved sign-in back when the fingerprint check can't be turned on", async () => {
    const fake = basics()
      .answer("set_remember_signin", null)
      .fail("set_remember_touchid", { kind: "io", message: "The system's authentication service is not available." });
    mount(fake);
    fireEvent.click(await screen.findByRole("radio", { name: /Fingerprint or system password/ }));
    const dialog = await screen.findByRole("dialog", { name: "Open with fingerprint or system password?" });
    const turnOn = within(dialog).getByRole("button", { name: "Turn on fingerprint or system password" }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByLabelText("Confirm your master password"), { target: { value: "hunter2hunter2" } });
    expect(turnOn.disabled).toBe(true); // not acknowledged yet
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.click(turnOn);
    await within(dialog).findByText("The system's authentication service is not available.");
    expect(fake.callsOf("set_remember_signin")).toEqual([
      { password: "hunter2hunter2", enabled: true },
      { password: "", enabled: false },
    ]);
    expect(radio(/Master password every time/).checked).toBe(true);
  });

  it("switches from skipping sign-in to the fingerprint check without asking for the password", async () => {
    const fake = basics().answer("remember_status", true).answer("get_remember_touchid", false).answer("set_remember_touchid", null);
    mount(fake);
    await waitFor(() => expect(radio(/Skip sign-in/).checked).toBe(true));
    fireEvent.click(radio(/Fingerprint or system password/));
    await waitFor(() => expect(radio(/Fingerprint or system password/).checked).toBe(true));
    expect(fake.callsOf("set_remember_touchid")).toEqual([{ on: true }]);
    expect(fake.callsOf("set_remember_signin")).toEqual([]);
    expect(screen.queryByRole("dialog", { name: /Open with/ })).toBeNull();
  });

  it("says that any program running as this user could read the keyring", async () => {
    mount(basics());
    expect(await screen.findByText(/no per-application access control: any program running as this user could read it/)).toBeTruthy();
  });
});

describe("rates pack download", () => {
  const ok = (body: string) => new Response(body, { status: 200 });
  const sig = btoa(String.fromCharCode(1, 2, 3, 250));

  it("fetches the document and its signature uncached and hands the bytes over", async () => {
    const fake = new FakeBackend().answer("apply_rates_pack", { applied: true, effectiveLabel: "December 1, 2026", effectiveDate: "2026-12-01" });
    const seen: [string, RequestInit | undefined][] = [];
    const fetchFn = (async (url: string, init?: RequestInit) => {
      seen.push([url, init]);
      return url.endsWith(".sig") ? ok(`${sig}\n`) : ok("{}");
    }) as unknown as typeof fetch;
    const outcome = await fetchRatesPack(fake.api, fetchFn, "https://rates.example");
    expect(outcome?.applied).toBe(true);
    expect(seen.map(([u, i]) => [u, i?.cache])).toEqual([
      [`https://rates.example${RATES_PATH}`, "no-store"],
      [`https://rates.example${RATES_PATH}.sig`, "no-store"],
    ]);
    expect(fake.callsOf("apply_rates_pack")).toEqual([{ json: [123, 125], sig: [1, 2, 3, 250] }]);
  });

  it.each([
    ["a missing document", (url: string) => (url.endsWith(".sig") ? ok(sig) : new Response("", { status: 404 }))],
    ["a missing signature", (url: string) => (url.endsWith(".sig") ? new Response("", { status: 404 }) : ok("{}"))],
    ["a signature that is not base64", (url: string) => (url.endsWith(".sig") ? ok("not base64!") : ok("{}"))],
    ["a network failure", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("answers nothing for %s", async (_, answer) => {
    const fake = new FakeBackend();
    expect(await fetchRatesPack(fake.api, ((url: string) => Promise.resolve().then(() => answer(url))) as unknown as typeof fetch, "https://r")).toBeNull();
    expect(fake.names()).toEqual([]);
  });

  it("raises a refused signature", async () => {
    const fake = new FakeBackend().fail("apply_rates_pack", { kind: "validation", message: "Rate pack signature is invalid." });
    await expect(fetchRatesPack(fake.api, (async () => ok(sig)) as unknown as typeof fetch, "https://r")).rejects.toMatchObject({ message: "Rate pack signature is invalid." });
  });

  it("decodes base64 strictly", () => {
    expect([...decodeBase64(" AQID+g== ")]).toEqual([1, 2, 3, 250]);
    expect(() => decodeBase64("AQI")).toThrow();
  });

  it("shows a refused pack after the update check, and nothing for a pack that is not there", async () => {
    const fake = basics()
      .answer("plugin:updater|check", null)
      .fail("apply_rates_pack", { kind: "validation", message: "Rate pack signature is invalid." });
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (url: string) => (url.endsWith(".sig") ? ok(sig) : ok("{}"))) as unknown as typeof fetch;
    try {
      mount(fake);
      fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
      await screen.findByText("Couldn't verify the latest rates. Keeping current ones.");
      expect(screen.getByText("You're on the latest version.")).toBeTruthy();

      globalThis.fetch = (async () => new Response("", { status: 404 })) as unknown as typeof fetch;
      fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
      await waitFor(() => expect(screen.queryByText("Couldn't verify the latest rates. Keeping current ones.")).toBeNull());
      await waitFor(() => expect(fake.callsOf("get_rates_status").length).toBe(3));
      expect(fake.callsOf("apply_rates_pack").length).toBe(1);
    } finally {
      globalThis.fetch = realFetch;
    }
  });
});

describe("family sheet", () => {
  it("prints the sheet where the user chose and says where it went", async () => {
    const root = document.createElement("div");
    root.id = "print-root";
    document.body.appendChild(root);
    try {
      const printed: string[] = [];
      const fake = basics()
        .answer("plugin:dialog|save", "/home/vet/If something happens to me.pdf")
        .answer("export_journal_pdf", () => {
          printed.push(root.textContent ?? "");
          return null;
        });
      mount(fake);
      fireEvent.click(await screen.findByRole("button", { name: "Print the sheet for my family" }));
      await screen.findByText("Saved to /home/vet/If something happens to me.pdf");
      expect(fake.callsOf("plugin:dialog|save")).toEqual([
        { options: { title: "Save the sheet for your family", defaultPath: "If something happens to me.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } },
      ]);
      expect(fake.callsOf("export_journal_pdf")).toEqual([{ destPath: "/home/vet/If something happens to me.pdf" }]);
      expect(printed[0]).toContain("/home/vet/vault");
    } finally {
      root.remove();
    }
  });
});

describe("the keyboard after a finished task", () => {
  // WebKit drops the focus of a button disabled while its work runs (the
  // browser's own focus rules; the test's document keeps it, so it is dropped here).
  const dropFocus = () => (document.activeElement as HTMLElement | null)?.blur();

  it("an exported backup leaves the focus on its button", async () => {
    const fake = basics().answer("plugin:dialog|save", "/home/vet/backup.larkspindle").hold("create_backup");
    mount(fake);
    const button = await screen.findByRole("button", { name: "Export encrypted backup" });
    button.focus();
    fireEvent.click(button);
    await waitFor(() => expect(fake.callsOf("create_backup")).toHaveLength(1));
    dropFocus();
    fake.settle("create_backup", { value: null });
    await screen.findByText("Backup saved to /home/vet/backup.larkspindle");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Export encrypted backup" })));
  });

  it("a changed password leaves the focus on the message (the emptied form's button is disabled)", async () => {
    const fake = basics().hold("change_master_password");
    mount(fake);
    fireEvent.change(await screen.findByLabelText("Current password"), { target: { value: "old horse battery" } });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: "correct horse battery staple" } });
    fireEvent.change(screen.getByLabelText("Confirm new password"), { target: { value: "correct horse battery staple" } });
    const button = screen.getByRole("button", { name: "Change password" });
    button.focus();
    fireEvent.click(button);
    await waitFor(() => expect(fake.callsOf("change_master_password")).toHaveLength(1));
    dropFocus();
    fake.settle("change_master_password", { value: "/home/vet/vault/safety.larkspindle" });
    const message = await screen.findByText(/^Master password changed\./);
    await waitFor(() => expect(document.activeElement).toBe(message));
  });
});

describe("master password change", () => {
  it("stays busy, and says why other screens wait, until the change ends, also after the panel is left and opened again", async () => {
    const fake = basics().hold("change_master_password");
    mount(fake);
    fireEvent.change(await screen.findByLabelText("Current password"), { target: { value: "old password here" } });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: "Correct-Horse-Battery-9" } });
    fireEvent.change(screen.getByLabelText("Confirm new password"), { target: { value: "Correct-Horse-Battery-9" } });
    fireEvent.click(screen.getByRole("button", { name: "Change password" }));
    await screen.findByText(/other screens wait until it finishes/);
    // The panel is closed and opened again while the vault is re-encrypted.
    cleanup();
    mount(fake);
    const button = (await screen.findByRole("button", { name: "Re-encrypting vault…" })) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect((screen.getByLabelText("Current password") as HTMLInputElement).disabled).toBe(true);
    screen.getByText(/other screens wait until it finishes/);
    expect(fake.settle("change_master_password", { value: "/home/vet/vault/pre-password-change-x.tamrick" })).toBe(true);
    await waitFor(() => expect(screen.queryByText(/other screens wait until it finishes/)).toBeNull());
    expect((screen.getByLabelText("Current password") as HTMLInputElement).disabled).toBe(false);
  });
});
