// A restore started from the setup screen, with the real native side. The file
// dialog is the one thing the test server cannot show: the test answers it with
// the path of a backup file it made.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { useLoopback } from "./harness.mjs";
import { MIN_WINDOW, openMainWindow, shot, shotsBoth } from "./shots.mjs";

const lark = useLoopback();

async function restoreFromSetup(path) {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  await page.route("**/__invoke/plugin%3Adialog%7Copen", (route) =>
    route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(path) }),
  );
  await page.goto(`${lark.base}/`);
  await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
  await page.getByRole("button", { name: "Restore from a backup file…" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Restore this backup?" });
  await confirm.waitFor();
  assert.match(await confirm.textContent(), new RegExp(path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  await page.getByRole("button", { name: "Restore backup" }).click();
  return page;
}

const RESTORED_NUDGE = "Restored from a backup file. Back up again to include anything you add.";

describe("restore from the setup screen", () => {
  it("shows a refused restore, and the setup screen stays", async () => {
    const path = join(lark.scratch, "not a backup.larkspindle");
    writeFileSync(path, "just some text\n");
    const page = await restoreFromSetup(path);
    const failed = page.getByRole("alertdialog", { name: "Couldn't restore" });
    await failed.waitFor();
    assert.equal(await page.getByTestId("restore-error").textContent(), "Not a Larkspindle backup archive.");
    await shot(page, "restore-refused");
    await page.getByRole("button", { name: "Close" }).last().click();
    await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
    await page.close();
  });

  it("restores a real backup, lands on the lock screen and unlocks with the backup's password", async () => {
    // A vault in another folder, backed up, then forgotten by this computer.
    const password = "Backup-Password-2025";
    const elsewhere = join(lark.scratch, "old vault");
    assert.equal((await lark.call("setup", { password, dataDir: elsewhere })).outcome, "ok");
    const path = join(lark.scratch, "my vault.larkspindle");
    assert.deepEqual(await lark.call("create_backup", { destPath: path }), { status: 200, outcome: "ok", value: null });
    assert.equal((await lark.call("lock")).outcome, "ok");
    rmSync(join(lark.dataDir, "app.tamrick.desktop", "location.json"));

    const page = await restoreFromSetup(path);
    const done = page.getByRole("dialog", { name: "Backup restored" });
    await done.waitFor();
    assert.match(await done.textContent(), /Now unlock with the master password from when this backup was made\./);
    await shot(page, "restore-done");
    await page.getByRole("button", { name: "OK" }).click();
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    const field = page.getByLabel("Master password", { exact: true });
    await field.click();
    await field.pressSequentially(password);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor({ timeout: 60_000 });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it("restores from Settings, says so on the lock screen with the set-aside folder, and does not claim no backup was made", async () => {
    // The open vault from the test before: a document, and a backup of it
    // (which the archive itself does not count: the time is recorded after it is written).
    const password = "Backup-Password-2025";
    assert.equal((await lark.call("create_document", { new: { title: "Knee MRI", category: "VA Medical Records" } })).outcome, "ok");
    const path = join(lark.scratch, "from settings.larkspindle");
    assert.equal((await lark.call("create_backup", { destPath: path })).outcome, "ok");
    const page = await openMainWindow(lark);
    await page.route("**/__invoke/plugin%3Adialog%7Copen", (route) =>
      route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(path) }),
    );
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const panel = page.getByRole("dialog", { name: "Settings" });
    await panel.getByRole("button", { name: "Restore from backup…" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Restore and replace this vault?" });
    await confirm.getByRole("button", { name: "Restore" }).click();

    const done = page.getByRole("dialog", { name: "Backup restored" });
    await done.waitFor({ timeout: 60_000 });
    assert.match(await done.textContent(), /Now unlock with the master password from when this backup was made\./);
    assert.match(await done.textContent(), /Your previous vault was kept at: .*pre-restore-/);
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    await shotsBoth(page, "restore-from-settings-done");
    await done.getByRole("button", { name: "OK" }).click();
    await done.waitFor({ state: "detached" });

    const field = page.getByLabel("Master password", { exact: true });
    await field.fill(password);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor({ timeout: 60_000 });
    await page.getByText(RESTORED_NUDGE).waitFor();
    assert.equal(await page.getByText("You haven't backed up your vault yet.").count(), 0);
    await shotsBoth(page, "restore-from-settings-banner");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
