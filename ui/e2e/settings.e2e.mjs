// Settings with the real native side: every setting changed through the
// panel and read back from the native side, the master password changed and
// the vault unlocked with the new one, and accessibility scans of Settings and
// the erase dialog in both themes at the window's minimum size. The file
// dialogs and the updater are the window's own; the test answers them.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { useLoopback } from "./harness.mjs";
import { answerFramework, chooseTheme, meanBrightness, MIN_WINDOW, seriousViolations, shot, shotsBoth } from "./shots.mjs";
import { eventually } from "./waits.mjs";

const lark = useLoopback({ serverArgs: ["--fake-signin"] });
const PASSWORD = "Correct-Horse-Battery-42";
const NEW_PASSWORD = "Another-Long-Passphrase-77";


async function openMain() {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  await answerFramework(page, "plugin:updater|check", () => null);
  await answerFramework(page, "plugin:webview|set_webview_zoom", () => null);
  // The maker's site has no newer rates pack (the pack itself is tested in rates.e2e.mjs).
  await page.route("https://updates.larkspindle.app/**", (route) => route.fulfill({ status: 404, body: "" }));
  await page.goto(`${lark.base}/`);
  await page.getByRole("heading", { name: "Dashboard" }).waitFor();
  return page;
}

async function openSettings(page) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const panel = page.getByRole("dialog", { name: "Settings" });
  await panel.getByText(/^Larkspindle 0\./).waitFor();
  return panel;
}

const value = async (cmd, args) => {
  const r = await lark.call(cmd, args);
  assert.equal(r.outcome, "ok", `${cmd}: ${JSON.stringify(r.value)}`);
  return r.value;
};

describe("settings", () => {
  it("changes every setting", async () => {
    await value("setup", { password: PASSWORD });
    const page = await openMain();
    let openAnswer = null;
    let saveAnswer = null;
    await answerFramework(page, "plugin:dialog|open", () => openAnswer);
    await answerFramework(page, "plugin:dialog|save", () => saveAnswer);
    const panel = await openSettings(page);

    // Appearance
    await chooseTheme(page, "dark");
    await panel.getByRole("button", { name: "Large text (125%)" }).click();
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem("tamrick.theme"), localStorage.getItem("tamrick.zoom")]), ["dark", "125"]);
    await chooseTheme(page, "light");

    // Auto-lock: a choice is stored at once; "Never" stores 0.
    const autoLock = panel.getByRole("combobox", { name: "Lock after" });
    await autoLock.selectOption({ label: "5 minutes" });
    await panel.getByText("Saved", { exact: true }).waitFor();
    assert.equal((await value("get_settings")).autoLockMinutes, 5);
    await autoLock.selectOption({ label: "Never (until I lock)" });
    await panel.getByText("Auto-lock is off. The vault stays unlocked until you lock it or close the app.").waitFor();
    await eventually(async () => (await value("get_settings")).autoLockMinutes === 0, "auto-lock stored as 0");

    // Automatic backups into a chosen folder, and off again.
    const autoDir = join(lark.scratch, "auto backups");
    mkdirSync(autoDir);
    openAnswer = autoDir;
    await panel.getByRole("button", { name: "Choose folder & turn on" }).click();
    await panel.getByTestId("auto-backup-dir").getByText(autoDir).waitFor();
    assert.equal(await value("get_auto_backup_dir"), autoDir);

    // A manual backup, then a check of that file.
    const backup = join(lark.scratch, "settings backup.larkspindle");
    saveAnswer = backup;
    // By keyboard: the button keeps the focus once the backup is written, and Tab goes on from it.
    const exportButton = panel.getByRole("button", { name: "Export encrypted backup" });
    await exportButton.focus();
    await page.keyboard.press("Enter");
    await panel.getByText(`Backup saved to ${backup}`).waitFor();
    await eventually(() => exportButton.evaluate((el) => el === document.activeElement), "the export button has the focus again");
    await page.keyboard.press("Tab");
    assert.equal(await panel.getByRole("button", { name: "Restore from backup…" }).evaluate((el) => el === document.activeElement), true);
    assert.ok(existsSync(backup));
    await panel.getByTestId("last-backup").filter({ hasNotText: "never" }).waitFor();
    openAnswer = backup;
    await panel.getByRole("button", { name: "Check a backup file…" }).click();
    await panel.getByText(/ · vault created /).waitFor();
    await shot(page, "settings-backup-checked");

    // The saved sign-in: skip it, then the fingerprint check, then back to the password.
    await panel.getByRole("radio", { name: /Skip sign-in/ }).click();
    const dialog = page.getByRole("dialog", { name: "Skip sign-in on this device?" });
    await dialog.getByRole("checkbox", { name: /I understand my vault will open without the master password/ }).check();
    await dialog.getByLabel("Confirm your master password").fill(PASSWORD);
    await shot(page, "settings-skip-signin");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await value("remember_status"), true);
    assert.equal(await value("get_remember_touchid"), false);
    await panel.getByRole("radio", { name: /Fingerprint or system password/ }).click();
    await page.waitForFunction(() => document.querySelector('input[name="signin-mode"]:checked')?.closest("label")?.textContent?.startsWith("Fingerprint"));
    assert.equal(await value("get_remember_touchid"), true);
    await panel.getByRole("radio", { name: /Master password every time/ }).click();
    await page.waitForFunction(() => document.querySelector('input[name="signin-mode"]:checked')?.closest("label")?.textContent?.startsWith("Master password"));
    assert.equal(await value("remember_status"), false);

    await panel.getByRole("button", { name: "Turn off" }).click();
    await panel.getByRole("button", { name: "Choose folder & turn on" }).waitFor();
    assert.equal(await value("get_auto_backup_dir"), null);

    // Updates: the check answers that there is nothing newer.
    await panel.getByRole("button", { name: "Check for updates" }).click();
    await panel.getByText("You're on the latest version.").waitFor();
    await panel.getByText("VA pay rates effective December 1, 2025 (built-in).").waitFor();

    // The welcome guide comes back from Settings.
    await panel.getByRole("button", { name: "Show welcome guide" }).click();
    await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
    // The browser reports the rates pack's 404s; nothing else may go wrong.
    assert.deepEqual(page.problems.filter((p) => !/Failed to load resource.*404/.test(p)), []);
    await page.close();
  });

  it("is scanned in both themes, with the erase dialog too", async () => {
    const page = await openMain();
    for (const theme of ["light", "dark"]) {
      const panel = await openSettings(page);
      await chooseTheme(page, theme);
      assert.deepEqual(await seriousViolations(page), [], `settings, ${theme} theme`);
      await shot(page, `settings-${theme}`);
      await panel.getByRole("combobox", { name: "Lock after" }).scrollIntoViewIfNeeded();
      await shot(page, `settings-signin-${theme}`);
      await panel.getByRole("button", { name: "Change password" }).scrollIntoViewIfNeeded();
      await shot(page, `settings-password-${theme}`);
      await panel.getByRole("button", { name: "See what's stored on this computer…" }).scrollIntoViewIfNeeded();
      await shot(page, `settings-bottom-${theme}`);
      await panel.getByRole("button", { name: "See what's stored on this computer…" }).click();
      const erase = page.getByRole("dialog", { name: "Erase or remove Larkspindle" });
      await erase.getByText(/^Always removed \(/).waitFor();
      await erase.getByRole("radio", { name: /Erase everything and start over/ }).check();
      await erase.getByRole("textbox", { name: "Type ERASE to confirm" }).fill("erase");
      // The option buttons are the page's own (the toolkit draws a white disc in
      // either theme), and in the dark one an unselected one is never brighter than the selected one.
      const radios = erase.getByRole("radio");
      assert.deepEqual([...new Set(await radios.evaluateAll((rs) => rs.map((r) => getComputedStyle(r).appearance)))], ["none"], `${theme}: radios drawn by the page`);
      const selected = await meanBrightness(erase.getByRole("radio", { checked: true }));
      for (const r of theme === "dark" ? await erase.getByRole("radio", { checked: false }).all() : []) {
        const b = await meanBrightness(r);
        assert.ok(b <= selected, `${theme}: an unselected radio (${b.toFixed(0)}) is brighter than the selected one (${selected.toFixed(0)})`);
      }
      if (theme === "dark") await shotsBoth(page, "erase-radios");
      assert.deepEqual(await seriousViolations(page), [], `erase dialog, ${theme} theme`);
      await shot(page, `erase-${theme}`);
      await erase.getByRole("button", { name: "Erase everything" }).scrollIntoViewIfNeeded();
      await shot(page, `erase-bottom-${theme}`);
      // Closing before confirming changes nothing.
      await page.keyboard.press("Escape");
      await erase.waitFor({ state: "detached" });
    }
    // Back to the light theme (the erase dialog closed Settings on opening).
    await openSettings(page);
    await chooseTheme(page, "light");
    assert.equal(await value("app_status").then((s) => s.initialized), true);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it("changes the master password, and the vault unlocks with the new one", async () => {
    const page = await openMain();
    const panel = await openSettings(page);
    await panel.getByLabel("Current password").fill(PASSWORD);
    await panel.getByLabel("New password", { exact: true }).fill(NEW_PASSWORD);
    await panel.getByLabel("Confirm new password").fill(NEW_PASSWORD + "x");
    await panel.getByText("Passwords don't match.").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Change password" }).isDisabled(), true);
    await panel.getByLabel("Confirm new password").fill(NEW_PASSWORD);
    // By keyboard: once changed, the emptied form's button is disabled and the message has the focus.
    await panel.getByRole("button", { name: "Change password" }).focus();
    await page.keyboard.press("Enter");
    const changed = panel.getByText(/^Master password changed\. A safety backup \(openable with your OLD password\) was saved to /);
    await changed.waitFor();
    await eventually(() => changed.evaluate((el) => el === document.activeElement), "the message has the focus");
    await shotsBoth(page, "settings-password-changed");
    assert.equal(await panel.getByLabel("Current password").inputValue(), "");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Lock", exact: true }).click();
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    const field = page.getByLabel("Master password", { exact: true });
    await field.fill(PASSWORD);
    await page.keyboard.press("Enter");
    await page.getByText("Incorrect master password.").waitFor();
    await field.fill(NEW_PASSWORD);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.close();
  });
});
