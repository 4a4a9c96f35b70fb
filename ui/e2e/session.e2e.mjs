// The whole way through with the real native side: first-run setup, the main
// window, locking, the lock-out countdown after wrong passwords, unlocking;
// preferences that survive a reload; accessibility scans of the setup and lock
// screens in both themes at the window's minimum size. Real clicks and typing.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { useLoopback } from "./harness.mjs";
import { chooseTheme, DEFAULT_WINDOW, MIN_WINDOW, seriousViolations, shot } from "./shots.mjs";
import { eventually } from "./waits.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";

async function openPage() {
  const page = await lark.newPage();
  await page.setViewportSize(MIN_WINDOW);
  await page.goto(`${lark.base}/`);
  return page;
}


async function typeInto(locator, text) {
  await locator.click();
  await locator.pressSequentially(text);
}

describe("setup, lock and unlock", () => {
  it("creates the vault from the setup screen (after scanning it in both themes)", async () => {
    const page = await openPage();
    await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
    for (const theme of ["light", "dark"]) {
      await chooseTheme(page, theme);
      assert.deepEqual(await seriousViolations(page), [], `setup screen, ${theme} theme`);
      await shot(page, `setup-${theme}`);
    }
    await chooseTheme(page, "light");

    // At the window's default size the whole form, its button too, is in view;
    // the message under a confirmation that differs moves nothing below it.
    await page.setViewportSize(DEFAULT_WINDOW);
    await page.evaluate(() => window.scrollTo(0, 0));
    const create = page.getByRole("button", { name: "Create encrypted vault" });
    const createBox = await create.boundingBox();
    assert.ok(createBox.y + createBox.height <= DEFAULT_WINDOW.height, `the button is above the fold (${createBox.y + createBox.height} px)`);
    await shot(page, "setup-default-size", { fullPage: false });
    const tick = page.getByRole("checkbox");
    const tickAt = (await tick.boundingBox()).y;
    await typeInto(page.getByLabel("Create a master password"), PASSWORD);
    await typeInto(page.getByLabel("Confirm master password"), PASSWORD.slice(0, 5));
    await page.getByText("Passwords don't match.").waitFor();
    assert.equal((await tick.boundingBox()).y, tickAt, "the box stays where it was");
    await shot(page, "setup-mismatch", { fullPage: false });
    await page.getByLabel("Confirm master password").fill("");
    await page.getByLabel("Create a master password").fill("");
    await page.setViewportSize(MIN_WINDOW);

    await typeInto(page.getByLabel("Create a master password"), PASSWORD);
    await typeInto(page.getByLabel("Confirm master password"), PASSWORD);
    assert.equal(await create.isDisabled(), true, "disabled until the box is ticked");
    await page.getByRole("checkbox").click();
    // The form is pressed from the foot of the screen; the dashboard starts at
    // its top, with the welcome guide in view.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await page.evaluate(() => window.scrollY) > 0, "the setup screen is scrolled down");
    await create.click();
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    const guide = page.getByRole("heading", { name: "Welcome to Larkspindle" });
    await guide.waitFor();
    const box = await guide.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= MIN_WINDOW.height, "the welcome guide is above the fold");
    await shot(page, "after-setup", { fullPage: false });
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("locks, counts down after repeated wrong passwords, then unlocks", async () => {
    const page = await openPage();
    // The vault stays open across a reload.
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.getByRole("button", { name: "Lock" }).click();
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    const field = page.getByLabel("Master password", { exact: true });
    const unlock = page.locator("form").getByRole("button");

    const wrong = async (text) => {
      await field.fill("");
      await typeInto(field, text);
      await page.keyboard.press("Enter");
      await page.getByRole("alert").filter({ hasText: "Incorrect master password." }).waitFor();
      await page.waitForFunction(() => !document.querySelector("form button")?.textContent?.startsWith("Unlocking"));
    };
    await wrong("not my password 1");
    await wrong("not my password 2");
    assert.equal(await unlock.textContent(), "Unlock", "no countdown for the first two");
    await wrong("not my password 3");
    // The third carries a one-second wait; the fourth, after it, two seconds.
    await page.waitForFunction(() => document.querySelector("form button")?.textContent === "Unlock");
    await wrong("not my password 4");
    assert.match(await unlock.textContent(), /^Try again in [12]s$/);
    assert.equal(await field.isDisabled(), true);
    assert.equal(await unlock.isDisabled(), true);
    for (const theme of ["light", "dark"]) {
      await chooseTheme(page, theme);
      await shot(page, `countdown-${theme}`);
    }
    await chooseTheme(page, "light");
    await page.waitForFunction(() => document.querySelector("form button")?.textContent === "Unlock");
    assert.equal(await field.isDisabled(), false);

    for (const theme of ["light", "dark"]) {
      await chooseTheme(page, theme);
      assert.deepEqual(await seriousViolations(page), [], `lock screen with an error, ${theme} theme`);
      await shot(page, `lock-error-${theme}`);
    }

    await field.fill("");
    await typeInto(field, PASSWORD);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it("the lock screen as it first appears passes the scan in both themes", async () => {
    assert.equal((await lark.call("lock")).outcome, "ok");
    const page = await openPage();
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    for (const theme of ["light", "dark"]) {
      await chooseTheme(page, theme);
      assert.deepEqual(await seriousViolations(page), [], `lock screen, ${theme} theme`);
      await shot(page, `lock-${theme}`);
    }
    await page.close();
  });
});

describe("preferences", () => {
  it("theme and text size survive a reload; the stored size is applied through the window's zoom", async () => {
    const page = await lark.newPage();
    await page.setViewportSize(MIN_WINDOW);
    const zooms = [];
    // The test server has no web view to zoom: record what the page asks for.
    await page.route("**/__invoke/plugin%3Awebview%7Cset_webview_zoom", async (route) => {
      zooms.push(JSON.parse(route.request().postData() ?? "{}").value);
      await route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: "null" });
    });
    await page.goto(`${lark.base}/`);
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    assert.deepEqual(zooms, [], "no zoom call at 100 %");
    await chooseTheme(page, "dark");
    await page.getByRole("button", { name: "Large text (125%)" }).click();
    await eventually(() => zooms.length === 1, "the zoom is set once");
    assert.deepEqual(zooms, [1.25]);

    await page.reload();
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    assert.equal(await page.getByRole("button", { name: "Large text (125%)" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("group", { name: "Theme" }).getByRole("button", { name: "Dark" }).getAttribute("aria-pressed"), "true");
    await eventually(() => zooms.length === 2, "the zoom is set again");
    assert.deepEqual(zooms, [1.25, 1.25], "the stored size is applied again at start");

    // Back to the defaults for whatever runs next in this profile.
    await page.getByRole("button", { name: "Normal text (100%)" }).click();
    await chooseTheme(page, "light");
    await page.close();
  });
});
