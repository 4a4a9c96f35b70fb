// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "../fakeBackend";
import { renderWith } from "../testSupport";
import { RestoreBackupFlow } from "./RestoreBackupFlow";

afterEach(cleanup);

const PICK = "/home/me/Backups/vault 2025.larkspindle";

function mount(fake: FakeBackend) {
  const onRestored = vi.fn();
  renderWith(fake, <RestoreBackupFlow onRestored={onRestored} />);
  fireEvent.click(screen.getByRole("button", { name: "Restore from a backup file…" }));
  return onRestored;
}

describe("RestoreBackupFlow", () => {
  it("does nothing when the file dialog is cancelled", async () => {
    const fake = new FakeBackend().answer("plugin:dialog|open", null);
    const onRestored = mount(fake);
    await waitFor(() => expect(fake.names()).toEqual(["plugin:dialog|open"]));
    expect(fake.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { title: "Choose a Larkspindle backup", multiple: false, directory: false, filters: [{ name: "Larkspindle backup", extensions: ["larkspindle", "tamrick"] }] },
    });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onRestored).not.toHaveBeenCalled();
  });

  it("confirms, restores, and names the folder that kept the previous vault", async () => {
    const fake = new FakeBackend().answer("plugin:dialog|open", PICK).hold("restore_backup").answer("plugin:page|renew", true);
    const onRestored = mount(fake);
    const confirm = await screen.findByRole("alertdialog", { name: "Restore this backup?" });
    expect(confirm.textContent).toContain(PICK);
    fireEvent.click(screen.getByRole("button", { name: "Restore backup" }));
    expect(await screen.findByRole("dialog", { name: "Restoring…" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    fake.settle("restore_backup", { value: "/home/me/.local/share/app.tamrick.desktop/pre-restore-2025-06-01T12-00-00Z" });
    const done = await screen.findByRole("dialog", { name: "Backup restored" });
    expect(done.textContent).toContain("Your previous vault was kept at: /home/me/.local/share/app.tamrick.desktop/pre-restore-2025-06-01T12-00-00Z");
    expect(fake.callsOf("restore_backup")).toEqual([{ archivePath: PICK }]);
    // The window renews the page and holds the message for the new one.
    await waitFor(() =>
      expect(fake.callsOf("plugin:page|renew")).toEqual([
        { reason: "restore", message: { kind: "restored", keptAt: "/home/me/.local/share/app.tamrick.desktop/pre-restore-2025-06-01T12-00-00Z" } },
      ]),
    );
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(onRestored).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("says nothing of a kept folder when there was no vault", async () => {
    const fake = new FakeBackend().answer("plugin:dialog|open", PICK).answer("restore_backup", null);
    mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Restore backup" }));
    const done = await screen.findByRole("dialog", { name: "Backup restored" });
    expect(done.textContent).not.toContain("kept at");
  });

  it("shows a refused restore and leaves things as they were", async () => {
    const fake = new FakeBackend().answer("plugin:dialog|open", PICK).fail("restore_backup", { kind: "io", message: "Not a Larkspindle backup archive." });
    const onRestored = mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Restore backup" }));
    const box = await screen.findByRole("alertdialog", { name: "Couldn't restore" });
    expect(box.textContent).toContain("Not a Larkspindle backup archive.");
    expect(box.textContent).toContain("Nothing was changed if the backup file couldn't be read.");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onRestored).not.toHaveBeenCalled();
  });

  it("cancelling the confirmation restores nothing", async () => {
    const fake = new FakeBackend().answer("plugin:dialog|open", PICK);
    mount(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(fake.names()).not.toContain("restore_backup");
  });
});
