// The documents card with the real native side: two files dropped on the
// window go through the import dialog with suggestions read from their first
// page (real text recognition), land in the table, and are then deleted in
// bulk; the table, the selection and the import dialog are scanned in both
// themes at the window's minimum size.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { textImage } from "./fixtures.mjs";
import { useLoopback } from "./harness.mjs";
import { eventually } from "./waits.mjs";
import { MIN_WINDOW, openMainWindow, reloadInTheme, seriousViolations, shot, shotOf, shotsBoth } from "./shots.mjs";

const lark = useLoopback();
const PASSWORD = "Correct-Horse-Battery-42";

/** What the window sends while files are dragged in and dropped. */
const fileDrag = (page, name, paths) => page.evaluate(([n, p]) => window.__larkEvent(n, { paths: p }), [name, paths]);

const table = (page) => page.locator('[data-card="documents"]');

/** The scroll position of a dialog's scrolling body, after moving it to its end when `to` is "end". */
const dialogScroll = (dialog, to = null) =>
  dialog.evaluate((el, end) => {
    const body = [...el.querySelectorAll("*")].find((e) => getComputedStyle(e).overflowY === "auto");
    if (end) body.scrollTop = body.scrollHeight;
    return body.scrollTop;
  }, to === "end");

describe("documents", () => {
  it("imports two dropped files with suggested fields", async () => {
    assert.equal((await lark.call("setup", { password: PASSWORD })).outcome, "ok");
    const page = await openMainWindow(lark);
    await table(page).getByText("Your vault is empty").waitFor();
    const decision = join(lark.scratch, "decision.png");
    const buddy = join(lark.scratch, "buddy letter.png");
    writeFileSync(decision, await textImage(page, ["Department of Veterans Affairs", "Rating Decision", "October 2, 2024"]));
    writeFileSync(buddy, await textImage(page, ["Buddy Statement", "Signed 03/07/2021"]));

    await fileDrag(page, "drag://enter", []);
    await page.getByText("Drop to import").waitFor();
    await shot(page, "documents-drop-overlay", { fullPage: false });
    await fileDrag(page, "drag://drop", [decision, buddy, decision]);
    assert.equal(await page.getByText("Drop to import").count(), 0);

    let dialog = page.getByRole("dialog", { name: "Import file 1 of 2" });
    await dialog.getByText("decision.png").waitFor();
    await dialog.getByText(/This looks like VA Decision Letters, dated /).waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Title" }).inputValue(), "decision");
    assert.deepEqual(await seriousViolations(page), [], "import dialog");
    await shot(page, "documents-import-suggestion");
    await shotOf(dialog, "documents-import-dialog");
    await dialog.getByRole("button", { name: "Use" }).click();
    // The field shows a date set from outside after its next render.
    const dated = dialog.getByLabel("Date on document");
    await eventually(async () => (await dated.inputValue()) === "10/02/2024", "the suggested date fills the field");
    await dialog.getByRole("textbox", { name: "Tags" }).fill("rating, 2024");
    // Enter in the title with the form scrolled to its foot: the next file
    // starts at the top, its name in view.
    await dialog.getByRole("textbox", { name: "Title" }).focus();
    assert.ok((await dialogScroll(dialog, "end")) > 0, "the form is scrolled down");
    await page.keyboard.press("Enter");

    dialog = page.getByRole("dialog", { name: "Import file 2 of 2" });
    await dialog.getByText("buddy letter.png").waitFor();
    assert.equal(await dialogScroll(dialog), 0);
    await dialog.getByText(/This looks like Buddy\/Lay Statements, dated /).waitFor();
    await dialog.getByRole("button", { name: "Use" }).click();
    // The background reading of the imports is held at its text recognition
    // until the banner has been looked at: it says the reading is under way.
    const held = [];
    const hold = (route) => held.push(route);
    await page.route("**/__invoke/ocr_page", hold);
    await dialog.getByRole("button", { name: "Import", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText(/^Reading [12] documents? so (it|they) can be searched…$/).waitFor();
    assert.equal(await page.getByText(/text-searchable yet/).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Make searchable" }).count(), 0);
    await shotsBoth(page, "documents-being-read");
    for (const route of held.splice(0)) await route.continue();
    await page.unroute("**/__invoke/ocr_page", hold);
    for (const route of held.splice(0)) await route.continue();

    await table(page).getByRole("row", { name: /buddy letter/ }).waitFor();
    const listed = (await lark.call("list_documents", { filter: { sort: "title" } })).value;
    assert.deepEqual(
      listed.map((d) => [d.title, d.category, d.docDate, d.tags, d.originalFilename]),
      [
        ["buddy letter", "Buddy/Lay Statements", "2021-03-07", [], "buddy letter.png"],
        ["decision", "VA Decision Letters", "2024-10-02", ["2024", "rating"], "decision.png"],
      ],
    );
    // A first page with a date and no category phrase: the suggestion says "a document".
    const receipt = join(lark.scratch, "receipt.png");
    writeFileSync(receipt, await textImage(page, ["Pharmacy receipt", "March 14, 2019"]));
    await fileDrag(page, "drag://drop", [receipt]);
    dialog = page.getByRole("dialog", { name: "Import document" });
    const march14 = await page.evaluate(() => new Date(2019, 2, 14).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }));
    await dialog.getByText(`This looks like a document dated ${march14}.`).waitFor();
    await shotsBoth(page, "documents-import-date-only");
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });

  it("is scanned in both themes with a selection", async () => {
    for (const [title, category, docDate] of [
      ["DD-214 Member 4", "DD-214 / Separation Docs", "2012-06-30"],
      ["Nexus letter, knee", "Nexus Letters / DBQs", null],
    ]) {
      assert.equal((await lark.call("create_document", { new: { title, category, docDate, tags: ["knee"] } })).outcome, "ok");
    }
    const page = await openMainWindow(lark);
    for (const theme of ["light", "dark"]) {
      await reloadInTheme(page, theme);
      const card = table(page);
      await card.getByRole("row", { name: /Nexus letter, knee/ }).waitFor();
      await card.getByRole("checkbox", { name: "Select DD-214 Member 4" }).check();
      await card.getByText("1 selected").waitFor();
      // The card's top just below the sticky header.
      await card.evaluate((el) => window.scrollTo(0, el.getBoundingClientRect().top + window.scrollY - document.querySelector("header").offsetHeight - 8));
      assert.deepEqual(await seriousViolations(page), [], `documents table, ${theme} theme`);
      await shot(page, `documents-${theme}`, { fullPage: false });
    }
    await shotsBoth(page, "documents-selection-bar");
    await reloadInTheme(page, "light");
    await page.close();
  });

  it("selects with the keyboard and Shift, and deletes in bulk", async () => {
    const page = await openMainWindow(lark);
    const card = table(page);
    // The list is loaded before the sort is asked for, so the click is not lost in its arrival.
    await card.getByRole("row", { name: /buddy letter/ }).waitFor();
    await card.getByRole("button", { name: "Title" }).click(); // title, A to Z
    const rows = card.getByRole("row");
    const titles = async () => (await card.locator('[role="row"]:not([aria-rowindex="1"]) [role="cell"]:nth-child(3) > button').allTextContents()).map((t) => t.trim());
    const sorted = ["buddy letter", "DD-214 Member 4", "decision", "Nexus letter, knee"];
    // The rows are drawn before the sort is applied: wait for the sorted order.
    await eventually(async () => JSON.stringify(await titles()) === JSON.stringify(sorted), "the rows sorted by title");
    // The first tick brings the selection bar without moving any row: a second
    // tick aimed at a row lands on that row.
    // (Measured from the card's top: the click may scroll the page to the box.)
    const rowTops = () =>
      card.evaluate((el) => [...el.querySelectorAll('[role="row"][data-doc-id]')].map((r) => Math.round(r.getBoundingClientRect().top - el.getBoundingClientRect().top)));
    const before = await rowTops();
    // A box click sets the anchor; Shift+click on a title extends the range.
    await card.getByRole("checkbox", { name: "Select buddy letter" }).click();
    await card.getByText("1 selected").waitFor();
    assert.deepEqual(await rowTops(), before, "the rows stay where they were when the bar appears");
    await card.getByRole("button", { name: "decision", exact: true }).click({ modifiers: ["Shift"] });
    await card.getByText("3 selected").waitFor();
    assert.equal(await rows.count(), 5);
    // Delete asks first; the confirmation names the count and the documents.
    await page.keyboard.press("Delete");
    const confirm = page.getByRole("alertdialog", { name: "Delete 3 documents?" });
    await confirm.getByText("They will be permanently removed from the vault.", { exact: false }).waitFor();
    assert.deepEqual(await confirm.getByRole("list", { name: "Documents to delete" }).getByRole("listitem").allTextContents(), sorted.slice(0, 3));
    await shotsBoth(page, "documents-delete-confirm");
    await confirm.getByRole("button", { name: "Delete" }).click();
    await card.getByText("Deleted 3 documents").waitFor();
    const left = (await lark.call("list_documents", { filter: {} })).value.map((d) => d.title);
    assert.deepEqual(left, ["Nexus letter, knee"]);
    await card.getByRole("row", { name: /Nexus letter/ }).waitFor();
    assert.equal(await card.getByText(/selected$/).count(), 0);
    // The selection bar went with the selection: the keyboard's place is the row after the deleted ones.
    await page.waitForFunction(() => document.activeElement?.textContent === "Nexus letter, knee");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.focusKey?.startsWith("doc-")), true);
    await page.close();
  });

  it("keeps every title readable above its tags, and every category name, at every window size", async () => {
    const long = [
      ["Buddy statement from Sgt. Alvarez about the 2009 convoy accident and the knee injury afterwards", "Buddy/Lay Statements", ["knee", "convoy-accident", "lay-evidence"]],
      ["VA Form 21-0781 statement in support of claim for service connection for PTSD", "Personal Statements", ["ptsd", "stressor-statement", "service-connection"]],
      ["Private nexus opinion, Dr. Okafor, lumbar spine degenerative disc disease", "Nexus Letters / DBQs", ["back", "nexus", "private-medical-opinion"]],
    ];
    for (const [title, category, tags] of long) {
      const made = await lark.call("create_document", { new: { title, category, extraCategories: ["Service Treatment Records"], tags, docDate: "2021-05-04" } });
      assert.equal(made.outcome, "ok");
    }
    const page = await openMainWindow(lark);
    for (const size of [MIN_WINDOW, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      for (const theme of ["light", "dark"]) {
        await reloadInTheme(page, theme);
        const card = table(page);
        await card.getByRole("row", { name: /Sgt\. Alvarez/ }).waitFor();
        await card.evaluate((el) => window.scrollTo(0, el.getBoundingClientRect().top + window.scrollY - document.querySelector("header").offsetHeight - 8));
        // Each title shows at least 120 px of its text, or all of it when shorter.
        const titles = await card.locator('[role="row"]:not([aria-rowindex="1"]) [role="cell"]:nth-child(3) > button').evaluateAll((buttons) =>
          buttons.map((b) => ({ title: b.textContent.trim(), shown: b.getBoundingClientRect().width, full: b.scrollWidth })),
        );
        assert.equal(titles.length, 4);
        for (const t of titles) assert.ok(t.shown >= Math.min(120, t.full) - 0.5, `${size.width}×${size.height} ${theme}: "${t.title}" shows ${t.shown} of ${t.full} px`);
        // The tags keep their own line under the title: all three chips show.
        const chips = card.getByRole("row", { name: /Sgt\. Alvarez/ }).getByText(/^#/);
        assert.equal(await chips.count(), 3);
        for (const chip of await chips.all()) assert.ok(await chip.isVisible(), `${size.width}×${size.height} ${theme}: a tag chip shows`);
        // Every category name in the sidebar can be read whole.
        const cut = await card.getByRole("navigation", { name: "Document filters" }).locator("button > span:first-child").evaluateAll((spans) =>
          spans.filter((s) => s.scrollWidth > s.clientWidth + 0.5 || s.getBoundingClientRect().width > s.parentElement.getBoundingClientRect().width).map((s) => s.textContent),
        );
        assert.deepEqual(cut, [], `${size.width}×${size.height} ${theme}: category names cut off`);
        assert.deepEqual(await seriousViolations(page), [], `documents table, ${size.width}×${size.height}, ${theme} theme`);
        await shotOf(card, `documents-titles-${size.width}-${theme}`);
      }
    }
    await reloadInTheme(page, "light");
    assert.deepEqual(page.problems, [], "no script or content-policy errors");
    await page.close();
  });
});
