// The main window with the real native side: the header search opens a
// document, Ctrl+K locks, a keyboard reorder of the dashboard survives a
// reload, the backup reminder goes away after a backup; accessibility scans of
// the main window and the palette in both themes at the window's minimum size.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { useLoopback } from "./harness.mjs";
import { MIN_WINDOW, openMainWindow, reloadInTheme, seriousViolations, shot, shotsBoth } from "./shots.mjs";
import { announced, eventually, noteScrolling, pendingTimersRun, scrollingDone, transitionsDone } from "./waits.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";

const openMain = () => openMainWindow(lark);

async function setTheme(page, theme) {
  await reloadInTheme(page, theme);
}

const cardOrder = (page) => page.locator("[data-card]").evaluateAll((els) => els.map((e) => e.getAttribute("data-card")));

describe("main window", () => {
  it("opens on a vault with documents", async () => {
    assert.equal((await lark.call("setup", { password: PASSWORD })).outcome, "ok");
    // An empty vault greets with the welcome guide and the checklist.
    const page = await openMain();
    await page.getByRole("heading", { name: "Welcome to Larkspindle" }).waitFor();
    await page.getByRole("button", { name: "Show steps" }).click();
    await page.getByRole("heading", { name: "Getting started · 0/5" }).waitFor();
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.getByRole("button", { name: "Show steps" }).click();
      assert.deepEqual(await seriousViolations(page), [], `empty vault, ${theme} theme`);
      await shot(page, `main-empty-${theme}`);
    }
    await setTheme(page, "light");
    await page.close();
    const soon = new Date(Date.now() + 2 * 86_400_000).toISOString().slice(0, 10);
    assert.equal((await lark.call("create_deadline", { new: { title: "Send the NOD", dueDate: soon, kind: "due" } })).outcome, "ok");
    for (const [title, category, docDate] of [
      ["DD-214 Member 4", "DD-214 / Separation Docs", "2012-06-30"],
      ["Rating decision 2024", "VA Decision Letters", "2024-10-02"],
      ["Nexus letter, knee", "Nexus Letters / DBQs", null],
    ]) {
      assert.equal((await lark.call("create_document", { new: { title, category, docDate } })).outcome, "ok");
    }
  });

  it("is scanned in both themes, with the palette open too", async () => {
    const page = await openMain();
    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.getByText("You haven't backed up your vault yet.").waitFor();
      await page.getByText(/Coming up: Send the NOD due in 2 days/).waitFor();
      assert.deepEqual(await seriousViolations(page), [], `main window, ${theme} theme`);
      await shot(page, `main-${theme}`);
      await page.getByRole("button", { name: "Edit page" }).click();
      await page.getByRole("heading", { name: "Cards" }).waitFor();
      assert.deepEqual(await seriousViolations(page), [], `layout editor, ${theme} theme`);
      await shot(page, `main-editing-${theme}`);
      await page.getByRole("button", { name: "Done" }).click();
      await page.keyboard.press("Control+k");
      const input = page.getByRole("combobox", { name: "Go to a section, or search your documents" });
      await input.pressSequentially("rating");
      await page.getByRole("option", { name: /Rating decision 2024/ }).waitFor();
      assert.deepEqual(await seriousViolations(page), [], `palette, ${theme} theme`);
      await shot(page, `palette-${theme}`);
      await page.keyboard.press("Escape");
      const search = page.getByRole("combobox", { name: "Search documents" });
      await search.pressSequentially("letter");
      await page.getByRole("option", { name: /Nexus letter, knee/ }).waitFor();
      assert.deepEqual(await seriousViolations(page), [], `header search, ${theme} theme`);
      await shot(page, `search-${theme}`);
      await search.fill("");
    }
    await setTheme(page, "light");
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("searches from the header and opens the chosen document with the keyboard", async () => {
    const page = await openMain();
    const search = page.getByRole("combobox", { name: "Search documents" });
    await search.click();
    await search.pressSequentially("dd-214");
    await page.getByRole("option", { name: /DD-214 Member 4/ }).waitFor();
    await page.getByText("1 match.").waitFor({ state: "attached" });
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("dialog", { name: "DD-214 Member 4" });
    await drawer.waitFor();
    assert.match(await drawer.textContent(), /DD-214 \/ Separation Docs/);
    // Pinning it reaches the native side and shows on the featured card.
    // The favourite star and the dashboard pin have names of their own.
    assert.equal(await drawer.getByRole("button", { name: "Mark favorite" }).getAttribute("title"), "Mark favorite");
    await shotsBoth(page, "drawer-favorite-and-pin");
    await drawer.getByRole("button", { name: /Feature on dashboard/ }).click();
    await drawer.getByRole("button", { name: /Unpin from dashboard/ }).waitFor();
    await page.keyboard.press("Escape");
    await page.locator('[data-card="featured"]').getByText("DD-214 Member 4").waitFor();
    await page.close();
  });

  it("keeps the wheel inside a side panel or a dialog that has reached its end", async () => {
    const page = await openMain();
    await page.locator('[data-card="featured"]').getByText("DD-214 Member 4").waitFor();
    const top = 150;
    await page.evaluate((y) => window.scrollTo(0, y), top);
    await page.waitForFunction((y) => window.scrollY === y, top);
    // The scrolling part of the open dialog: its position, and the most it can have.
    const scrolled = (dialog) =>
      dialog.evaluate((el) => {
        const body = [...el.querySelectorAll("*")].find((e) => getComputedStyle(e).overflowY === "auto");
        return { at: body.scrollTop, end: body.scrollHeight - body.clientHeight };
      });
    for (const [open, name] of [
      [() => page.getByRole("button", { name: "Settings", exact: true }).click(), "Settings"],
      [() => page.getByRole("button", { name: "Export files", exact: true }).click(), "Export files"],
    ]) {
      await open();
      const dialog = page.getByRole("dialog", { name });
      await dialog.waitFor();
      const box = await dialog.boundingBox();
      // Down to the dialog's end, then on past it; then over the backdrop.
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await eventually(async () => {
        await page.mouse.wheel(0, 400);
        const s = await scrolled(dialog);
        return s.at >= s.end - 1;
      }, `${name} scrolled to its end`);
      await page.mouse.wheel(0, 400);
      await page.mouse.move(4, 300);
      await page.mouse.wheel(0, 400);
      // Then back up inside the dialog: once that shows, the wheels before it have been handled.
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const { end } = await scrolled(dialog);
      if (end > 0) {
        await page.mouse.wheel(0, -100);
        await eventually(async () => (await scrolled(dialog)).at < end - 1, `${name} scrolled back up`);
      }
      assert.equal(await page.evaluate(() => window.scrollY), top, `the dashboard behind ${name} stayed put`);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    // With nothing open, the same wheel scrolls the dashboard.
    await page.mouse.wheel(0, 100);
    await page.waitForFunction((y) => window.scrollY > y, top);
    await page.close();
  });

  it("locks from the palette with Ctrl+K", async () => {
    const page = await openMain();
    await page.keyboard.press("Control+k");
    await page.getByRole("combobox", { name: "Go to a section, or search your documents" }).pressSequentially("lock");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Larkspindle is locked" }).waitFor();
    await page.getByLabel("Master password", { exact: true }).fill(PASSWORD);
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.close();
  });

  it("keeps a keyboard reorder of the dashboard across a reload", async () => {
    const page = await openMain();
    await noteScrolling(page);
    const before = await cardOrder(page);
    assert.deepEqual(before.slice(0, 3), ["featured", "documents", "deadlines"]);
    await page.getByRole("button", { name: "Edit page" }).click();
    const handle = page.getByRole("button", { name: "Drag Claims & dates to reorder" });
    // Picked up with the keyboard and moved over a card of another size, the
    // card is drawn at its own size, inside the window's width, with its top on
    // screen; then put back with Escape.
    const card = page.locator('[data-card="deadlines"]');
    for (const size of [{ width: 1280, height: 800 }, MIN_WINDOW]) {
      await page.setViewportSize(size);
      await handle.focus();
      await page.keyboard.press("Space");
      await announced(page, "Picked up Claims & dates. Use the arrow keys to move it, Space or Enter to drop it, Escape to cancel.");
      await pendingTimersRun(page);
      await page.keyboard.press("ArrowUp");
      await announced(page, "Claims & dates moved to position 2 of 7.");
      // The page scrolls smoothly under the moved card, which follows by a
      // transition: both have to end before it is measured.
      await scrollingDone(page);
      await transitionsDone(page);
      const drawn = await card.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { w: r.width, h: r.height, ownW: el.offsetWidth, ownH: el.offsetHeight, left: r.left, right: r.right, top: r.top, vw: document.documentElement.clientWidth, vh: innerHeight };
      });
      const at = `${size.width}×${size.height}: ${JSON.stringify(drawn)}`;
      assert.ok(Math.abs(drawn.w - drawn.ownW) < 1 && Math.abs(drawn.h - drawn.ownH) < 1, `drawn at its own size, ${at}`);
      assert.ok(drawn.left >= -0.5 && drawn.right <= drawn.vw + 0.5, `inside the window's width, ${at}`);
      assert.ok(drawn.top >= -0.5 && drawn.top < drawn.vh, `its top on screen, ${at}`);
      for (const theme of ["light", "dark"]) {
        await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
        await shot(page, `layout-keyboard-drag-${size.width}-${theme}`, { fullPage: false });
      }
      await page.evaluate(() => document.documentElement.classList.remove("dark"));
      await pendingTimersRun(page);
      await page.keyboard.press("Escape");
      await announced(page, "Moving Claims & dates was cancelled. It is back at position 3 of 7.");
    }
    await handle.focus();
    // Each key waits until the one before it has been announced, and the
    // keyboard sensor, which listens for the next key from a zero-delay
    // timer, is listening.
    await page.keyboard.press("Space");
    // Picked up: says so and how to move it (not that it is over itself).
    await announced(page, "Picked up Claims & dates. Use the arrow keys to move it, Space or Enter to drop it, Escape to cancel.");
    await pendingTimersRun(page);
    await page.keyboard.press("ArrowUp");
    await announced(page, "Claims & dates moved to position 2 of 7.");
    await pendingTimersRun(page);
    await page.keyboard.press("ArrowUp");
    await announced(page, "Claims & dates moved to position 1 of 7.");
    await pendingTimersRun(page);
    await page.keyboard.press("Space");
    await announced(page, "Claims & dates was dropped at position 1 of 7.");
    await page.waitForFunction(() => document.querySelector("[data-card]")?.getAttribute("data-card") === "deadlines");
    // Hide one card and make another small, then reload.
    await page.getByRole("button", { name: "Hide Get your records" }).click();
    await page.getByRole("button", { name: "Set Appointments to Small (third width)" }).click();
    await page.reload();
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    const after = await cardOrder(page);
    assert.deepEqual(after.slice(0, 3), ["deadlines", "featured", "documents"]);
    assert.equal(after.includes("getRecords"), false);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("tamrick.dashboard.layout.v1")));
    assert.equal(stored.find((e) => e.id === "appointments").size, "small");
    await page.close();
  });

  it("the backup reminder goes away after a backup", async () => {
    const page = await openMain();
    const dest = join(lark.scratch, "from-banner.larkspindle");
    await page.route("**/__invoke/plugin%3Adialog%7Csave", (route) =>
      route.fulfill({ status: 200, headers: { "Content-Type": "application/json", "X-Lark-Outcome": "ok" }, body: JSON.stringify(dest) }),
    );
    await page.getByText("You haven't backed up your vault yet.").waitFor();
    await page.getByRole("button", { name: "Back up now" }).click();
    await page.getByText(`Backup saved to ${dest}. Copy it somewhere safe.`).waitFor();
    await shot(page, "backup-saved");
    await page.reload();
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    // The checklist has read the new backup time, so the reminder's inputs are known too.
    await page.getByText(/Getting started · 2\/5/).waitFor();
    assert.equal(await page.getByText("You haven't backed up your vault yet.").count(), 0);
    await page.close();
  });
});
