// A restore started from the setup screen, with the real native side. The file
// dialog is the one thing the test server cannot show: the test answers it with
// the path of a backup file it made.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { useLoopback } from "./harness.mjs";
import { chooseTheme, MIN_WINDOW, openMainWindow, shot, shotsBoth } from "./shots.mjs";
import { eventually } from "./waits.mjs";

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
const RESTORED_WARNING = "This vault was restored from a backup file, which holds it as it was then. Export a new backup to include anything you add.";

/** The focused element as tag|name. */
const focusedText = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return `${el.tagName.toLowerCase()}|${el.getAttribute("aria-label") ?? el.textContent.trim().slice(0, 40)}`;
  });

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
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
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
    await done.waitFor();
    assert.match(await done.textContent(), /Now unlock with the master password from when this backup was made\./);
    assert.match(await done.textContent(), /Your previous vault was kept at: .*pre-restore-/);
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    // The message has the keyboard (not the password field hidden behind it):
    // Enter closes it, and the field has the keyboard then.
    await eventually(() => focusedText(page).then((t) => t === "button|OK"), "the message's OK has the focus");
    await shotsBoth(page, "restore-from-settings-done");
    await page.keyboard.press("Enter");
    await done.waitFor({ state: "detached" });

    const field = page.getByLabel("Master password", { exact: true });
    await eventually(() => field.evaluate((el) => el === document.activeElement), "the password field has the focus");
    await page.keyboard.type(password);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.getByText(RESTORED_NUDGE).waitFor();
    assert.equal(await page.getByText("You haven't backed up your vault yet.").count(), 0);
    await shotsBoth(page, "restore-from-settings-banner");

    // Erased and set up again in the same run: the new vault is not the restored one.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    // Erased in the dark theme: the setup screen comes in the default one.
    await chooseTheme(page, "dark");
    await settings.getByRole("button", { name: "See what's stored on this computer…" }).click();
    const erase = page.getByRole("dialog", { name: "Erase or remove Larkspindle" });
    await erase.getByText(/^Always removed \(/).waitFor();
    await erase.getByRole("radio", { name: /Erase everything and start over/ }).check();
    await erase.getByRole("textbox", { name: "Type ERASE to confirm" }).fill("ERASE");
    await erase.getByRole("button", { name: "Erase everything" }).click();
    const report = page.getByRole("dialog", { name: "Done" });
    await report.waitFor();
    await report.getByRole("button", { name: "Close", exact: true }).click();
    await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false, "the default theme after the erase");
    const fresh = "Fresh-Vault-Password-77";
    await page.getByLabel("Create a master password").fill(fresh);
    await page.getByLabel("Confirm master password").fill(fresh);
    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "Create encrypted vault" }).click();
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    // The first-backup step is not ticked (no document, condition or entry yet: 0 of 5).
    await page.getByText("Getting started · 0/5").waitFor();
    // With a document the reminder to back up shows (read on the next unlock).
    assert.equal((await lark.call("create_document", { new: { title: "DD-214", category: "DD-214 / Separation Docs" } })).outcome, "ok");
    await page.getByRole("button", { name: "Lock", exact: true }).click();
    await page.getByLabel("Master password", { exact: true }).fill(fresh);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.getByText("You haven't backed up your vault yet.").waitFor();
    assert.equal(await page.getByText(RESTORED_NUDGE).count(), 0);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await settings.getByText(/^You haven't backed up yet\./).waitFor();
    assert.equal(await settings.getByText(RESTORED_WARNING).count(), 0);
    await shotsBoth(page, "erased-after-restore-settings");
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
