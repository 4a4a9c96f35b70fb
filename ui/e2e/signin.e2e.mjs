// The saved sign-in from the lock screen, with the real native side. The test
// server keeps the sign-in key in an in-memory keyring and confirms every
// fingerprint check (--fake-signin); everything else is the real thing.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useLoopback } from "./harness.mjs";
import { chooseTheme, MIN_WINDOW, seriousViolations, shot, shotsBoth } from "./shots.mjs";

const lark = useLoopback({ serverArgs: ["--fake-signin"] });
const PASSWORD = "Saved-Sign-In-Password-7";
const QUICK = "fingerprint or system password";
let builtYet = true;

async function lockScreen() {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  await page.goto(`${lark.base}/`);
  await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
  return page;
}

describe("saved sign-in", () => {
  it("is saved from the lock screen when the box is ticked", async (t) => {
    const probe = await lark.call("remember_status");
    if (probe.outcome === "error" && /not available/i.test(probe.value?.message ?? "")) {
      builtYet = false;
      t.skip("the saved sign-in is not registered in this build yet");
      return;
    }
    assert.equal((await lark.call("setup", { password: PASSWORD })).outcome, "ok");
    assert.equal((await lark.call("lock")).outcome, "ok");
    const page = await lockScreen();
    await page.getByRole("checkbox", { name: new RegExp(`Use ${QUICK} from now on`) }).click();
    const field = page.getByLabel("Master password", { exact: true });
    await field.click();
    await field.pressSequentially(PASSWORD);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    assert.equal((await lark.call("remember_status")).value, true);
    assert.equal((await lark.call("get_remember_touchid")).value, true);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it("opens the vault from the lock screen's one button", async (t) => {
    if (!builtYet) return t.skip("not built yet");
    assert.equal((await lark.call("lock")).outcome, "ok");
    // Locked now, but a fresh page start would use the saved sign-in at once:
    // reach the lock screen through the Lock button of an open page instead.
    const page = await lark.newPage();
    await page.setViewportSize(MIN_WINDOW);
    await page.goto(`${lark.base}/`);
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.getByRole("button", { name: "Lock" }).click();
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    await page.getByText(`Your vault opens with ${QUICK}.`).waitFor();
    // The one button has the keyboard: Enter opens the vault without a Tab first.
    const quick = page.getByRole("button", { name: `Unlock with ${QUICK}` });
    await page.waitForFunction(() => document.activeElement?.textContent?.startsWith("Unlock with"));
    await shotsBoth(page, "lock-saved-signin-focused");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.getByRole("button", { name: "Lock" }).click();
    await quick.waitFor();
    assert.equal(await page.getByLabel("Master password", { exact: true }).count(), 0, "no password form until asked for");
    for (const theme of ["light", "dark"]) {
      await chooseTheme(page, theme);
      assert.deepEqual(await seriousViolations(page), [], `lock screen with a saved sign-in, ${theme} theme`);
      await shot(page, `lock-saved-signin-${theme}`);
    }
    await chooseTheme(page, "light");
    await page.getByRole("button", { name: "or enter your master password" }).click();
    await page.getByLabel("Master password", { exact: true }).waitFor();
    assert.equal(await page.getByRole("checkbox").count(), 0, "no fingerprint box once a sign-in is saved");
    await page.getByRole("button", { name: `Unlock with ${QUICK}` }).click();
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it("opens the vault at page start without showing the lock screen", async (t) => {
    if (!builtYet) return t.skip("not built yet");
    assert.equal((await lark.call("lock")).outcome, "ok");
    const page = await lark.newPage();
    await page.goto(`${lark.base}/`);
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    assert.equal((await lark.call("app_status")).value.unlocked, true);
    await page.close();
  });
});
